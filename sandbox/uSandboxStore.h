#pragma once
// The sandbox's state and rules: accounts and credits, the sends with their
// delivery and question state, the incoming messages, the groups and broadcast
// lists. One SQLite connection behind one mutex, so httplib's worker threads
// and the operator commands may call any member at any time.
#include "uSandboxClock.h"
#include "uSandboxDb.h"
#include "uSandboxErrors.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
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

struct TSandboxStoreOptions {
    std::string path = ":memory:";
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
    std::string AddIncoming(const std::string& from, const std::string& text);
    void AnswerQuestion(const std::string& protocol, const std::string& text);
    void Reset();

    std::int64_t CountSends();

private:
    struct TSendRow;
    std::optional<std::int64_t> AccountId(const TAccountRef& account);
    bool IsKnownDestination(std::int64_t account_id, const std::string& destiny);
    TOutcome<std::string> Store(const TAccountRef& account, TSendRow& row, TSandboxErrors problems);
    void RefuseReadOnly();
    void CreateSchema();
    void Seed();
    void Settle(std::int64_t now);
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
