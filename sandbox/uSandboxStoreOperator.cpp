// The operator's commands: from the command line (a person writes, a question
// is answered, the database is reset) and the console's clicks.
#include "uSandboxStore.h"

#include "uSandboxForm.h"

namespace {

// Turns a protocol text into a positive send id, refusing texts that do not parse and ids of zero
// or less as unknown sends.
std::int64_t ProtocolId(const std::string& protocol) {
    const auto id = ParseProtocol(protocol);
    if (!id || *id <= 0)
        throw ESandboxCommandError("no send has the protocol '" + protocol + "'");
    return *id;
}

} // namespace

// Records a message that a phone sends to the line's account and returns its new id. The text is
// checked before locking: a sender of 8 to 15 digits, a text that is not blank, no longer than
// kMaxTextBytes and valid UTF-8. The time is the account's own clock, and no sends are settled
// here.
std::string TSandboxOperator::AddIncoming(const std::string& from, const std::string& text,
                                          const std::string& line) {
    if (!IsPhone(from))
        throw ESandboxCommandError("the sender must be a phone number of 8 to 15 digits, not '" +
                                   from + "'");
    if (IsBlank(text))
        throw ESandboxCommandError("the message text is empty");
    if (text.size() > kMaxTextBytes)
        throw ESandboxCommandError("the message text is longer than " +
                                   std::to_string(kMaxTextBytes) + " bytes");
    if (!IsValidUtf8(text))
        throw ESandboxCommandError("the message text is not valid UTF-8");
    std::lock_guard lock(FDatabase.Mutex());
    TSqliteTransaction tx(FDatabase.Db());
    std::int64_t account_id = 0;
    {
        // An unknown line throws before anything is inserted.
        auto account = FDatabase.Db().prepare("SELECT id FROM account WHERE line = ?");
        account.bind(1, line);
        if (!account.step())
            throw ESandboxUnknownAccount("the sandbox has no line " + line);
        account_id = account.column_int(0);
    }
    const std::string id =
        InsertIncoming(account_id, from, FormatLocalDateTime(AccountNow(account_id)), text);
    tx.commit();
    return id;
}

// Applies the same rules as incoming message texts and throws on the first rule the text breaks.
void TSandboxOperator::CheckAnswerText(const std::string& text) {
    if (IsBlank(text))
        throw ESandboxCommandError("the answer text is empty");
    if (text.size() > kMaxTextBytes)
        throw ESandboxCommandError("the answer text is longer than " +
                                   std::to_string(kMaxTextBytes) + " bytes");
    if (!IsValidUtf8(text))
        throw ESandboxCommandError("the answer text is not valid UTF-8");
}

// Settles the shared clock, then the question's account by its own clock, which also gives the
// instant of the answer. After the checks, it stores the answer with that time and adds it as an
// incoming message from the destination, so it also shows in the conversation.
void TSandboxOperator::AnswerQuestion(const std::string& protocol, const std::string& text) {
    CheckAnswerText(text);
    std::lock_guard lock(FDatabase.Mutex());
    TSqliteTransaction tx(FDatabase.Db());
    Settle(FDatabase.Now());
    const auto id = ParseProtocol(protocol);
    std::int64_t account_id = 0;
    std::int64_t now = 0;
    std::string destiny;
    {
        // The question's own account decides what "now" is.
        auto owner = FDatabase.Db().prepare("SELECT account_id FROM send WHERE id = ?");
        // Because of the `id &&` test, a protocol that does not parse never runs the lookup, and
        // now stays 0.
        owner.bind(1, id.value_or(-1));
        if (id && owner.step()) {
            now = AccountNow(owner.column_int(0));
            Settle(now, owner.column_int(0));
        }
    }
    {
        auto query = FDatabase.Db().prepare(
            "SELECT account_id, destiny, sent, expires_at,"
            " answer IS NOT NULL FROM send WHERE id = ? AND kind = 'question'");
        query.bind(1, id.value_or(-1));
        // A protocol that does not parse, an unknown id and a send that is not a question all get
        // this same error.
        if (!id || !query.step())
            throw ESandboxCommandError("no question has the protocol '" + protocol + "'");
        if (query.column_int(2) == 0)
            throw ESandboxCommandError("question " + protocol +
                                       " has not been sent yet; try again after the send delay");
        if (query.column_int(4) != 0)
            throw ESandboxCommandError("question " + protocol + " is already answered");
        // The deadline is compared with the account's time; an answer at exactly expires_at is
        // refused.
        if (now >= query.column_int(3))
            throw ESandboxCommandError("question " + protocol + " has expired");
        account_id = query.column_int(0);
        destiny = query.column_text(1);
    }
    FDatabase.Db()
        .prepare("UPDATE send SET answer = ?, answered_at = ? WHERE id = ?")
        .bind(1, text)
        .bind(2, now)
        .bind(3, *id)
        .run();
    InsertIncoming(account_id, destiny, FormatLocalDateTime(now), text);
    tx.commit();
}

// Empties the five tables in one transaction, sends and messages before accounts, then Seed
// refills the database before the commit.
void TSandboxOperator::Reset() {
    std::lock_guard lock(FDatabase.Mutex());
    TSqliteTransaction tx(FDatabase.Db());
    FDatabase.Db().exec(
        "DELETE FROM send; DELETE FROM incoming; DELETE FROM list_entry; DELETE FROM fault;"
        " DELETE FROM account;");
    FDatabase.Seed();
    tx.commit();
}

// Counts the sends of every account.
std::int64_t TSandboxOperator::CountSends() {
    std::lock_guard lock(FDatabase.Mutex());
    auto query = FDatabase.Db().prepare("SELECT COUNT(*) FROM send");
    query.step();
    return query.column_int(0);
}
// Unlike the console's version, a send that failed delivery is refused before the delivered check.
void TSandboxOperator::DeliverNow(const std::string& protocol) {
    const std::int64_t id = ProtocolId(protocol);
    std::lock_guard lock(FDatabase.Mutex());
    TSqliteTransaction tx(FDatabase.Db());
    const std::int64_t now = SettleForSend(id);
    {
        auto query = FDatabase.Db().prepare("SELECT sent, failed FROM send WHERE id = ?");
        query.bind(1, id);
        if (!query.step())
            throw ESandboxCommandError("no send has the protocol '" + protocol + "'");
        if (query.column_int(1) != 0)
            throw ESandboxCommandError("send " + protocol + " failed delivery");
        if (query.column_int(0) != 0)
            throw ESandboxCommandError("send " + protocol + " is already delivered");
    }
    DeliverLocked(id, now);
    tx.commit();
}

namespace {

// The state of one question send that the question commands check.
struct TQuestionRow {
    bool sent = false;
    bool answered = false;
    std::int64_t expires_at = 0;
};

// Besides unknown ids and sends that are not questions, this also refuses a question that failed
// delivery, so neither answering nor expiring can touch it.
TQuestionRow ReadQuestion(TSqliteConnection& db, std::int64_t id, const std::string& protocol) {
    auto query =
        db.prepare("SELECT kind, sent, answer IS NOT NULL, expires_at, failed FROM send WHERE id = ?");
    query.bind(1, id);
    if (!query.step())
        throw ESandboxCommandError("no send has the protocol '" + protocol + "'");
    if (query.column_text(0) != "question")
        throw ESandboxCommandError("send " + protocol + " is not a question");
    if (query.column_int(4) != 0)
        throw ESandboxCommandError("question " + protocol + " failed delivery");
    return {query.column_int(1) != 0, query.column_int(2) != 0, query.column_int(3)};
}

} // namespace

// Delivers a pending question and commits, ending that lock before AnswerQuestion takes its own. A
// delivery stays even if the answer is then refused.
void TSandboxOperator::AnswerNow(const std::string& protocol, const std::string& text) {
    const std::int64_t id = ProtocolId(protocol);
    // Checked before the delivery, so that a refused answer leaves the question as it was.
    CheckAnswerText(text);
    {
        std::lock_guard lock(FDatabase.Mutex());
        TSqliteTransaction tx(FDatabase.Db());
        const std::int64_t now = SettleForSend(id);
        if (!ReadQuestion(FDatabase.Db(), id, protocol).sent)
            DeliverLocked(id, now);
        tx.commit();
    }
    AnswerQuestion(protocol, text);
}

// Sets the question's deadline to the account's current time, which makes it expired at once; a
// pending question is delivered first, and a failed one is refused when it is read.
void TSandboxOperator::ExpireNow(const std::string& protocol) {
    const std::int64_t id = ProtocolId(protocol);
    std::lock_guard lock(FDatabase.Mutex());
    TSqliteTransaction tx(FDatabase.Db());
    const std::int64_t now = SettleForSend(id);
    TQuestionRow question = ReadQuestion(FDatabase.Db(), id, protocol);
    if (!question.sent) {
        DeliverLocked(id, now);
        // A destination that answers by itself has done so on delivery.
        question = ReadQuestion(FDatabase.Db(), id, protocol);
    }
    if (question.answered)
        throw ESandboxCommandError("question " + protocol + " is already answered");
    if (now >= question.expires_at)
        throw ESandboxCommandError("question " + protocol + " has expired already");
    FDatabase.Db()
        .prepare("UPDATE send SET expires_at = ? WHERE id = ?")
        .bind(1, now)
        .bind(2, id)
        .run();
    tx.commit();
}

// Sets purchased to used plus remaining, so the account has exactly `remaining` credits left;
// remaining must lie from 0 to 1000000000.
void TSandboxOperator::SetRemainingCredits(std::int64_t remaining, const std::string& line) {
    if (remaining < 0 || remaining > 1'000'000'000)
        throw ESandboxCommandError("the remaining credits must be a whole number from 0 to "
                                   "1000000000");
    std::lock_guard lock(FDatabase.Mutex());
    TSqliteTransaction tx(FDatabase.Db());
    FDatabase.Db()
        .prepare("UPDATE account SET purchased = used + ? WHERE line = ?")
        .bind(1, remaining)
        .bind(2, line)
        .run();
    if (FDatabase.Db().changes() == 0)
        throw ESandboxUnknownAccount("the sandbox has no line " + line);
    tx.commit();
}

// Stores the flag as 1 or 0; an unknown line changes no row and throws.
void TSandboxOperator::SetPrepaidControl(bool on, const std::string& line) {
    std::lock_guard lock(FDatabase.Mutex());
    TSqliteTransaction tx(FDatabase.Db());
    FDatabase.Db()
        .prepare("UPDATE account SET control = ? WHERE line = ?")
        .bind(1, on ? 1 : 0)
        .bind(2, line)
        .run();
    if (FDatabase.Db().changes() == 0)
        throw ESandboxUnknownAccount("the sandbox has no line " + line);
    tx.commit();
}
