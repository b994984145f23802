#pragma once
// The sandbox's state and rules: accounts and credits, the sends with their
// delivery and question state, the incoming messages, the groups and broadcast
// lists. One SQLite connection behind one mutex, so the transport's two worker
// threads (its one I/O thread only reads and writes the sockets) and the
// operator commands may call any member at any time.
#include "uSandboxClock.h"
#include "uSandboxDb.h"
#include "uSandboxErrors.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The seeded account (the window's sample settings).
inline constexpr const char* kSeedLine = "5511940001234";
inline constexpr const char* kSeedAccessKey = "Kq7mTz2pLw9xRb4nHc6D";
inline constexpr std::int64_t kSeedPurchasedCredits = 1000;

// Destinations that answer questions by themselves, once the question is sent.
inline constexpr const char* kAnswersFirstOption = "5511900000001";
inline constexpr const char* kAnswersWrongly = "5511900000002";
inline constexpr const char* kNeverAnswers = "5511900000003";

// Bounds of what one send may store: each text in UTF-8 bytes, a file's content decoded.
inline constexpr std::size_t kMaxTextBytes = 64 * 1024;
inline constexpr std::size_t kMaxStreamBytes = 16 * 1024 * 1024;

// How many accounts a test suite may make (the sample is not counted).
inline constexpr std::int64_t kDefaultMaxAccounts = 10'000;

struct TSandboxStoreOptions {
    std::string path = ":memory:";
    std::int64_t max_accounts = kDefaultMaxAccounts;
    std::int64_t send_delay_seconds = 5;
    std::int64_t question_ttl_seconds = 300;
    std::int64_t seed_credits = kSeedPurchasedCredits;
    TSandboxClock clock = SystemClockSeconds;
};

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

// What the next `count` calls of `service` ("*" for any) get instead of, or
// besides, their answer. `value` is the status, the error code or the delay in ms.
struct TFault {
    std::string service;
    std::int64_t count = 1;
    EFaultKind kind = EFaultKind::Status;
    std::int64_t value = 0;
};

// Whether listing the new conversations marks them read.
enum class EConversationRead { Take, Peek };

class TSandboxStore {
public:
    explicit TSandboxStore(TSandboxStoreOptions options);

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

    // Operator side. Failures throw ESandboxCommandError with an English text.
    std::string AddIncoming(const std::string& from, const std::string& text,
                            const std::string& line = kSeedLine);
    void AnswerQuestion(const std::string& protocol, const std::string& text);
    void Reset();

    std::int64_t CountSends();

    // ---- Accounts for test suites (uSandboxStoreAccounts.cpp) ----
    // An unknown line throws ESandboxUnknownAccount; a refused value ESandboxCommandError;
    // an account more than max_accounts allows ESandboxAccountLimit.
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

    // ---- Operator console (uSandboxStoreConsole.cpp) ----
    // What the browser console shows and does, for the seeded line. Actions
    // throw ESandboxCommandError with an English text when they cannot apply.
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
    // At most `limit` lines of accounts other than the sample's that start with
    // `prefix` (digits), in line order; with no prefix the oldest accounts. What
    // the console's account selector offers.
    TConsoleAccountLines ConsoleAccountLines(const std::string& prefix, std::size_t limit);
    // Each for the account of `line` (ESandboxUnknownAccount when there is none).
    TConsoleAccount ConsoleAccount(const std::string& line = kSeedLine);
    // Newest first, at most `limit`; pending sends whose delay ran out are settled first.
    std::vector<TConsoleSend> ConsoleSends(std::size_t limit, const std::string& line = kSeedLine);
    // Every destination written to or heard from, the most recently active first.
    std::vector<TConsolePhone> ConsoleConversations(const std::string& line = kSeedLine);
    std::optional<TConsoleFile> ConsoleFile(const std::string& protocol);
    // Delivers a pending send at once (a question's wait for its answer starts now).
    void DeliverNow(const std::string& protocol);
    // The destination answers; a question not delivered yet is delivered first.
    void AnswerNow(const std::string& protocol, const std::string& text);
    // The question's wait ends now unanswered; delivered first when pending.
    void ExpireNow(const std::string& protocol);
    void SetRemainingCredits(std::int64_t remaining, const std::string& line = kSeedLine);
    void SetPrepaidControl(bool on, const std::string& line = kSeedLine);

private:
    // Delivers send `id` at `now` if it is still pending; the caller holds the lock
    // and a transaction.
    void DeliverLocked(std::int64_t id, std::int64_t now);
    // Settles what is due and answers the clock of send `id`'s account (the
    // machine's when there is no such send); the caller holds the lock.
    std::int64_t SettleForSend(std::int64_t id);
    // ---- end of the operator console ----

private:
    struct TSendRow;
    // Refuses an answer text no question can take (blank, too long, not UTF-8).
    static void CheckAnswerText(const std::string& text);
    std::optional<std::int64_t> AccountId(const TAccountRef& account);
    // The account's clock: the machine's plus how far it was advanced.
    std::int64_t AccountNow(std::int64_t account_id);
    std::int64_t LineAccountId(const std::string& line);
    void SeedLists(std::int64_t account_id);
    void Migrate(std::int64_t from_version);
    bool IsKnownDestination(std::int64_t account_id, const std::string& destiny);
    TOutcome<std::string> Store(const TAccountRef& account, TSendRow& row, TSandboxErrors problems);
    void RefuseReadOnly();
    void CreateSchema();
    void Seed();
    // Settles every account's due sends, or only those of `account_id`.
    void Settle(std::int64_t now, std::optional<std::int64_t> account_id = std::nullopt);
    std::string InsertIncoming(std::int64_t account_id, const std::string& phone,
                               const std::string& datehour, const std::string& text);

    TSandboxStoreOptions options_;
    std::mutex mutex_;
    TSqliteConnection db_;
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
