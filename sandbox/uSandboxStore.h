#pragma once
// The sandbox's state and rules, in parts over one database (uSandboxDatabase.h):
// the nine services' rules, the test accounts with their clocks and faults, the
// operator's commands, and the views of the console and the admin API. Every
// member takes the database's lock, so the transport's worker threads and the
// operator commands may call any of them at any time.
#include "uSandboxDatabase.h"
#include "uSandboxErrors.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Destinations that answer questions by themselves, once the question is sent.
inline constexpr const char* kAnswersFirstOption = "5511900000001";
inline constexpr const char* kAnswersWrongly = "5511900000002";
inline constexpr const char* kNeverAnswers = "5511900000003";
// Destinations that never receive what is sent to them: every send to the first
// fails delivery at once, every send to the second stays pending for ever.
inline constexpr const char* kFailsDelivery = "5511900000004";
inline constexpr const char* kNeverDelivered = "5511900000005";

// Bounds of what one send may store: each text in UTF-8 bytes, a file's content decoded.
inline constexpr std::size_t kMaxTextBytes = 64 * 1024;
inline constexpr std::size_t kMaxStreamBytes = 16 * 1024 * 1024;

template <class T> struct TOutcome {
    TSandboxErrors errors; // empty on success
    T value{};
    bool ok() const { return errors.empty(); }
};

struct TAccountRef {
    std::string line;
    std::string key;
};

struct TMessageSend {
    TAccountRef account;
    std::string app;
    std::string destiny;
    std::string reference;
    std::string text;
};

struct TFileSend {
    TAccountRef account;
    std::string app;
    std::string destiny;
    std::string reference;
    std::string text;
    std::string type;
    std::string base64; // as received, line breaks already dropped
    std::string filename;
};

struct TQuestionSend {
    TAccountRef account;
    std::string app;
    std::string destiny;
    std::string reference;
    std::string text;
    std::string options;
};

struct TMessageState {
    std::string destiny;
    std::string reference;
    bool sent = false;
    bool failed = false;       // never to be sent (a destination that fails delivery)
    std::string sent_datehour; // empty while not sent
};

struct TQuestionState {
    TMessageState message;
    bool answered = false;
    bool answer_correct = false;
    bool expired = false;
    std::string response;
};

struct TCredits {
    std::int64_t activation_day = 0; // days since 1899-12-30
    bool control = true;
    std::int64_t purchased = 0;
    std::int64_t used = 0;
    std::int64_t remaining() const { return purchased - used; }
};

struct TIncomingMessage {
    std::string id;
    std::string datehour;
    std::string message;
};

struct TConversation {
    std::string phone;
    std::vector<TIncomingMessage> messages;
};

struct TListEntry {
    std::string id;
    std::string descricao;
};

enum class EListKind { Group, Broadcast };

// An account as the admin side sees it; `key` is known only when it is made.
struct TSandboxAccount {
    std::string line;
    std::string key;
    std::int64_t purchased = 0;
    std::int64_t used = 0;
    bool control = true;
    std::int64_t now = 0;            // the account's own clock
    std::int64_t clock_offset = 0;   // how far it runs ahead of the machine's
    std::int64_t pending_faults = 0; // calls still to be faulted
    bool sample = false;
    std::int64_t remaining() const { return purchased - used; }
};

enum class EFaultKind { Status, Error, Delay, Drop };

// When a fault acts: before the call is processed (nothing is stored, no
// credit used) or after it (the call is processed as usual, then its answer is
// replaced, delayed or dropped).
enum class EFaultWhen { Before, After };

// A kind's default: a delay acts after the call, the others before it.
inline EFaultWhen DefaultFaultWhen(EFaultKind kind) {
    return kind == EFaultKind::Delay ? EFaultWhen::After : EFaultWhen::Before;
}

// What the next `count` calls of `service` ("*" for any) get instead of, or
// besides, their answer. `value` is the status, the error code or the delay in ms;
// `retry_after` (seconds, only with status 429 or 503) goes out as Retry-After.
struct TFault {
    std::string service;
    std::int64_t count = 1;
    EFaultKind kind = EFaultKind::Status;
    std::int64_t value = 0;
    std::optional<EFaultWhen> when = std::nullopt; // none: the kind's default
    std::optional<std::int64_t> retry_after = std::nullopt;
    EFaultWhen When() const { return when.value_or(DefaultFaultWhen(kind)); }
};

// Whether listing the new conversations marks them read.
enum class EConversationRead { Take, Peek };

// What the console and the admin API list of an account's sends.
struct TConsoleAccount {
    std::string line;
    std::int64_t purchased = 0;
    std::int64_t used = 0;
    bool control = true; // the prepaid control
    std::int64_t remaining() const { return purchased - used; }
};
struct TConsoleSend {
    std::string protocol;
    std::string kind; // "message", "file" or "question"
    std::string destiny;
    std::string destiny_name; // the group's or broadcast list's name, else empty
    std::string reference;
    std::string text;
    std::string created_datehour;
    bool sent = false;
    bool failed = false;       // never to be sent (its destination fails delivery)
    std::string sent_datehour; // empty while pending
    // Files.
    std::string file_type;
    std::string file_name;
    std::int64_t file_size = 0;
    // Questions.
    std::vector<std::string> options;
    bool answered = false;
    bool answer_correct = false;
    bool expired = false;
    std::string answer;
    std::string expires_datehour; // when a sent, unanswered question expires
};
struct TConsoleBubble {
    bool outgoing = false; // the line wrote it (a send), else the destination did
    std::string protocol;  // of a send; empty for incoming messages
    std::string datehour;
    std::string text;
    std::string file_name; // of a file send
    bool sent = false;     // sends: delivered to the phone
    bool read = false;     // incoming: already returned by the new-conversations service
};
struct TConsolePhone {
    std::string destiny;
    std::string name;                    // the group's or broadcast list's name, else empty
    std::vector<TConsoleBubble> bubbles; // oldest first
};
struct TConsoleFile {
    std::string type;
    std::string name;
    std::string content;
};

struct TConsoleAccountLines {
    std::vector<std::string> lines; // the sample's not among them
    bool more = false;              // further lines match
    std::int64_t total = 0;         // every account, the sample's too
};

// The sends of one account, newest first, and whether older ones were left out.
struct TConsoleSends {
    std::vector<TConsoleSend> sends;
    bool more = false;
};

class TSandboxDatabase;

// What every part of the store shares: who an account is, its clock, and the
// delivery of what is due. Each caller holds the database's lock (and, where
// it writes, a transaction).
class TSandboxPart {
protected:
    explicit TSandboxPart(TSandboxDatabase& database) : FDatabase(database) {}

    static bool IsPhone(const std::string& text);
    std::optional<std::int64_t> AccountId(const TAccountRef& account);
    // The account's clock: the machine's plus how far it was advanced.
    std::int64_t AccountNow(std::int64_t accountId);
    // Throws ESandboxUnknownAccount.
    std::int64_t LineAccountId(const std::string& line);
    // Settles every account's due sends, or only those of `accountId`.
    void Settle(std::int64_t now, std::optional<std::int64_t> accountId = std::nullopt);
    // Settles what is due and answers the clock of send `id`'s account (the
    // machine's when there is no such send).
    std::int64_t SettleForSend(std::int64_t id);
    // Delivers send `id` at `now` if it is still pending.
    void DeliverLocked(std::int64_t id, std::int64_t now);
    std::string InsertIncoming(std::int64_t accountId, const std::string& phone,
                               const std::string& datehour, const std::string& text);

    TSandboxDatabase& FDatabase;
};

// The nine services' rules: sends, their state, credits, conversations, lists.
class TSandboxServices : protected TSandboxPart {
public:
    explicit TSandboxServices(TSandboxDatabase& database) : TSandboxPart(database) {}

    TOutcome<std::string> SendMessage(const TMessageSend& send);
    TOutcome<std::string> SendFile(const TFileSend& send);
    TOutcome<std::string> SendQuestion(const TQuestionSend& send);

    TOutcome<TMessageState> MessageState(const TAccountRef& account, const std::string& protocol);
    TOutcome<TQuestionState> QuestionState(const TAccountRef& account, const std::string& protocol);
    TOutcome<TCredits> Credits(const TAccountRef& account);
    // The unread incoming messages grouped by phone; with Take they are marked read.
    TOutcome<std::vector<TConversation>>
    TakeNewConversations(const TAccountRef& account,
                         EConversationRead read = EConversationRead::Take);
    TOutcome<std::vector<TListEntry>> Lists(const TAccountRef& account, EListKind kind);

private:
    struct TSendRow;
    // The account's id; none, with the service's error added, for a wrong line or key.
    std::optional<std::int64_t> AccountIdOr(const TAccountRef& account, TSandboxErrors& errors);
    bool IsKnownDestination(std::int64_t accountId, const std::string& destiny);
    TOutcome<std::string> Store(const TAccountRef& account, TSendRow& row, TSandboxErrors problems);
    // The bounds every stored text keeps, whoever calls.
    static TSandboxErrors TooLong(const TSendRow& row);
    bool CreditsExhausted(std::int64_t accountId);
    // The send stored, due when its destination would receive it; its protocol.
    std::int64_t InsertSend(std::int64_t accountId, const TSendRow& row);
};

// Accounts for test suites, their clocks and their scheduled faults
// (uSandboxStoreAccounts.cpp). An unknown line throws ESandboxUnknownAccount; a
// refused value ESandboxCommandError; an account more than max_accounts allows
// ESandboxAccountLimit.
class TSandboxAccounts : protected TSandboxPart {
public:
    explicit TSandboxAccounts(TSandboxDatabase& database) : TSandboxPart(database) {}

    TSandboxAccount CreateAccount(std::optional<std::int64_t> credits, bool prepaid = true);
    // The sample account first, then in the order they were made.
    std::vector<TSandboxAccount> ListAccounts();
    TSandboxAccount FindAccount(const std::string& line);
    // Removes the account with everything it sent and received; the sample stays.
    void DeleteAccount(const std::string& line);
    // Moves the account's clock forward and lets what was due by then happen;
    // refused (ESandboxCommandError) past LastClockSecond().
    TSandboxAccount AdvanceClock(const std::string& line, std::int64_t seconds);
    void AddFault(const std::string& line, const TFault& fault);
    // In the order they apply; `count` is what is left of each.
    std::vector<TFault> Faults(const std::string& line);
    void ClearFaults(const std::string& line);
    // The fault the call of `service` by `line` gets, taken off its count; none for
    // a line no account has.
    std::optional<TFault> TakeFault(const std::string& line, std::string_view service);
};

// What the operator does, from the command line or with a click in the console
// (uSandboxStoreOperator.cpp). Failures throw ESandboxCommandError with an
// English text.
class TSandboxOperator : protected TSandboxPart {
public:
    explicit TSandboxOperator(TSandboxDatabase& database) : TSandboxPart(database) {}

    std::string AddIncoming(const std::string& from, const std::string& text,
                            const std::string& line = kSeedLine);
    void AnswerQuestion(const std::string& protocol, const std::string& text);
    void Reset();
    std::int64_t CountSends();
    // Delivers a pending send at once (a question's wait for its answer starts now).
    void DeliverNow(const std::string& protocol);
    // The destination answers; a question not delivered yet is delivered first.
    void AnswerNow(const std::string& protocol, const std::string& text);
    // The question's wait ends now unanswered; delivered first when pending.
    void ExpireNow(const std::string& protocol);
    void SetRemainingCredits(std::int64_t remaining, const std::string& line = kSeedLine);
    void SetPrepaidControl(bool on, const std::string& line = kSeedLine);

private:
    // Refuses an answer text no question can take (blank, too long, not UTF-8).
    static void CheckAnswerText(const std::string& text);
};

// What the console shows and the admin API lists of an account
// (uSandboxStoreViews.cpp); ESandboxUnknownAccount for a line no account has.
class TSandboxViews : protected TSandboxPart {
public:
    explicit TSandboxViews(TSandboxDatabase& database) : TSandboxPart(database) {}

    // At most `limit` lines of accounts other than the sample's that start with
    // `prefix` (digits), in line order; with no prefix the oldest accounts. What
    // the console's account selector offers.
    TConsoleAccountLines ConsoleAccountLines(const std::string& prefix, std::size_t limit);
    TConsoleAccount ConsoleAccount(const std::string& line = kSeedLine);
    // Newest first, at most `limit`; pending sends whose delay ran out are settled first.
    std::vector<TConsoleSend> ConsoleSends(std::size_t limit, const std::string& line = kSeedLine);
    // The same, telling whether older sends were left out.
    TConsoleSends AccountSends(const std::string& line, std::size_t limit);
    // Every destination written to or heard from, the most recently active first.
    std::vector<TConsolePhone> ConsoleConversations(const std::string& line = kSeedLine);
    std::optional<TConsoleFile> ConsoleFile(const std::string& protocol);
};

// The database with its parts: what the server, the console and the commands hold.
// (The database comes first among the bases, so that it is made before the parts.)
struct TSandboxDatabaseHolder {
    explicit TSandboxDatabaseHolder(TSandboxStoreOptions options) : FStorage(std::move(options)) {}
    TSandboxDatabase FStorage;
};

class TSandboxStore : private TSandboxDatabaseHolder,
                      public TSandboxServices,
                      public TSandboxAccounts,
                      public TSandboxOperator,
                      public TSandboxViews {
public:
    explicit TSandboxStore(TSandboxStoreOptions options)
        : TSandboxDatabaseHolder(std::move(options)), TSandboxServices(FStorage),
          TSandboxAccounts(FStorage), TSandboxOperator(FStorage), TSandboxViews(FStorage) {}

    TSandboxServices& Services() { return *this; }
    TSandboxAccounts& Accounts() { return *this; }
    TSandboxOperator& Operator() { return *this; }
    TSandboxViews& Views() { return *this; }
};

class ESandboxCommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ESandboxUnknownAccount : public ESandboxCommandError {
public:
    using ESandboxCommandError::ESandboxCommandError;
};

// The sandbox holds as many accounts as it was told to allow.
class ESandboxAccountLimit : public ESandboxCommandError {
public:
    using ESandboxCommandError::ESandboxCommandError;
};

// Whether a stored access key (in clear for the sample, else "sha256:" and its
// hash) is the one given.
bool AccessKeyMatches(std::string_view stored, std::string_view given);
