// The store's operations for the operator console: what it lists and the
// actions an operator takes with a click, for the account it has selected.
#include "uSandboxStore.h"

#include "uSandboxForm.h"

#include <algorithm>
#include <map>

namespace {

// The sends and incoming messages a conversation view looks back on.
constexpr std::int64_t kConversationWindow = 500;

// Turns a protocol text into a send id; a text that does not parse, or parses to zero or less
// (such as "0" or "-3"), is refused with the same error as an unknown send, so callers only ever
// hold a positive id.
std::int64_t ProtocolId(const std::string& protocol) {
    const auto id = ParseProtocol(protocol);
    if (!id || *id <= 0)
        throw ESandboxCommandError("no send has the protocol '" + protocol + "'");
    return *id;
}

} // namespace

// Reads the selected account's line, credits and prepaid flag under the store mutex; a single
// SELECT needs no transaction. An unknown line throws ESandboxUnknownAccount, and the stored
// control integer counts as on when nonzero.
TSandboxStore::TConsoleAccount TSandboxStore::ConsoleAccount(const std::string& line) {
    std::lock_guard lock(mutex_);
    auto query = db_.prepare("SELECT line, purchased, used, control FROM account WHERE line = ?");
    query.bind(1, line);
    if (!query.step())
        throw ESandboxUnknownAccount("the sandbox has no line " + line);
    return {query.column_text(0), query.column_int(1), query.column_int(2),
            query.column_int(3) != 0};
}

// Lists the newest `limit` sends of the line's account, newest first. It settles first with the
// shared clock for every account, then with the account's own clock for that account alone, so
// sends due by the account's time already show as sent; settling and reading share one
// transaction.
std::vector<TSandboxStore::TConsoleSend> TSandboxStore::ConsoleSends(std::size_t limit,
                                                                     const std::string& line) {
    std::vector<TConsoleSend> sends;
    std::lock_guard lock(mutex_);
    TSqliteTransaction tx(db_);
    const std::int64_t account_id = LineAccountId(line);
    // Taken before settling; the same instant decides delivery and, below, whether a question has
    // expired.
    const std::int64_t now = AccountNow(account_id);
    Settle(options_.clock());
    Settle(now, account_id);
    {
        // The LEFT JOIN adds the destination's list description when the destiny is a list entry
        // of the same account, else an empty name; the file size is the byte length of the stored
        // content, 0 when there is none.
        auto query = db_.prepare(
            "SELECT s.id, s.kind, s.destiny, COALESCE(l.descricao, ''), s.reference, s.text,"
            " s.created_at, s.sent, COALESCE(s.sent_at, 0), COALESCE(s.file_type, ''),"
            " COALESCE(s.file_name, ''), COALESCE(length(CAST(s.file_content AS BLOB)), 0),"
            " COALESCE(s.question_options, ''), s.answer, s.expires_at"
            " FROM send s LEFT JOIN list_entry l ON l.account_id = s.account_id AND l.id = "
            "s.destiny"
            " WHERE s.account_id = ? ORDER BY s.id DESC LIMIT ?");
        // A limit of 0 gives no rows.
        query.bind(1, account_id).bind(2, static_cast<std::int64_t>(limit));
        while (query.step()) {
            TConsoleSend send;
            send.protocol = std::to_string(query.column_int(0));
            send.kind = query.column_text(1);
            send.destiny = query.column_text(2);
            send.destiny_name = query.column_text(3);
            send.reference = query.column_text(4);
            send.text = query.column_text(5);
            send.created_datehour = FormatLocalDateTime(query.column_int(6));
            send.sent = query.column_int(7) != 0;
            // A pending send keeps an empty delivery time; its coalesced 0 is never formatted.
            if (send.sent)
                send.sent_datehour = FormatLocalDateTime(query.column_int(8));
            send.file_type = query.column_text(9);
            send.file_name = query.column_text(10);
            send.file_size = query.column_int(11);
            if (send.kind == "question") {
                // Options that do not parse give an empty list rather than an error, and
                // answer_correct is then judged against that empty list.
                send.options = ParseQuestionOptions(query.column_text(12))
                                   .value_or(std::vector<std::string>{});
                send.answered = !query.column_is_null(13);
                if (send.answered) {
                    send.answer = query.column_text(13);
                    send.answer_correct = AnswerMatchesOptions(send.answer, send.options);
                }
                const std::int64_t expires_at = query.column_int(14);
                // Only a sent, unanswered question can be expired, and it is expired from its
                // deadline on: with expires_at 1000, now 999 is open and now 1000 is expired.
                send.expired = send.sent && !send.answered && now >= expires_at;
                // The deadline is shown only while an answer can still arrive.
                if (send.sent && !send.answered && !send.expired)
                    send.expires_datehour = FormatLocalDateTime(expires_at);
            }
            sends.push_back(std::move(send));
        }
    }
    tx.commit();
    return sends;
}

// Groups the account's last kConversationWindow sends and, separately, its last
// kConversationWindow incoming messages by phone, so a conversation view holds up to twice the
// window; the std::map keys phones by number.
std::vector<TSandboxStore::TConsolePhone>
TSandboxStore::ConsoleConversations(const std::string& line) {
    std::map<std::string, TConsolePhone> phones;
    std::lock_guard lock(mutex_);
    TSqliteTransaction tx(db_);
    const std::int64_t account_id = LineAccountId(line);
    Settle(options_.clock());
    Settle(AccountNow(account_id), account_id);
    {
        // The inner query picks the newest sends by id and the outer one turns them back to oldest
        // first.
        auto sends = db_.prepare(
            "SELECT * FROM (SELECT s.id, s.destiny, COALESCE(l.descricao, ''), s.created_at,"
            " s.text, COALESCE(s.file_name, ''), s.sent FROM send s"
            " LEFT JOIN list_entry l ON l.account_id = s.account_id AND l.id = s.destiny"
            " WHERE s.account_id = ? ORDER BY s.id DESC LIMIT ?) ORDER BY id");
        sends.bind(1, account_id).bind(2, kConversationWindow);
        while (sends.step()) {
            // operator[] creates the phone the first time its number appears; later rows write the
            // same number and name again.
            auto& phone = phones[sends.column_text(1)];
            phone.destiny = sends.column_text(1);
            // The name comes only from sends, so a phone known only from incoming messages gets no
            // name here.
            phone.name = sends.column_text(2);
            TConsoleBubble bubble;
            bubble.outgoing = true;
            bubble.protocol = std::to_string(sends.column_int(0));
            bubble.datehour = FormatLocalDateTime(sends.column_int(3));
            bubble.text = sends.column_text(4);
            bubble.file_name = sends.column_text(5);
            bubble.sent = sends.column_int(6) != 0;
            phone.bubbles.push_back(std::move(bubble));
        }
        auto incoming =
            db_.prepare("SELECT * FROM (SELECT seq, phone, datehour, message, read FROM incoming"
                        " WHERE account_id = ? ORDER BY seq DESC LIMIT ?) ORDER BY seq");
        incoming.bind(1, account_id).bind(2, kConversationWindow);
        while (incoming.step()) {
            auto& phone = phones[incoming.column_text(1)];
            phone.destiny = incoming.column_text(1);
            TConsoleBubble bubble;
            // Incoming times are stored already formatted by InsertIncoming, so they are copied as
            // text, while send times are formatted from integers.
            bubble.datehour = incoming.column_text(2);
            bubble.text = incoming.column_text(3);
            bubble.read = incoming.column_int(4) != 0;
            phone.bubbles.push_back(std::move(bubble));
        }
    }
    tx.commit();

    std::vector<TConsolePhone> result;
    // Send bubbles were added before incoming ones, so the stable sort shows a send before a
    // message that carries the same time text.
    for (auto& [destiny, phone] : phones) {
        // Date-time texts of one zone-less form order like the instants they name.
        std::stable_sort(phone.bubbles.begin(), phone.bubbles.end(),
                         [](const auto& a, const auto& b) { return a.datehour < b.datehour; });
        result.push_back(std::move(phone));
    }
    // Every phone in the map got at least one bubble, so back() has an element; phones go
    // newest-first by their latest bubble, and ties keep the map's order by number.
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        return a.bubbles.back().datehour > b.bubbles.back().datehour;
    });
    return result;
}

// A protocol that does not parse gives nullopt instead of an error; only sends of kind 'file' that
// hold content are found.
std::optional<TSandboxStore::TConsoleFile> TSandboxStore::ConsoleFile(const std::string& protocol) {
    const auto id = ParseProtocol(protocol);
    if (!id)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    auto query =
        db_.prepare("SELECT file_type, file_name, file_content FROM send WHERE id = ? AND kind = "
                    "'file' AND file_content IS NOT NULL");
    query.bind(1, *id);
    if (!query.step())
        return std::nullopt;
    return TConsoleFile{query.column_text(0), query.column_text(1), query.column_text(2)};
}

// Settles every account by the shared clock, then the send's owner by its own clock, and returns
// that account's time; when no send has the id, the shared clock is returned. Callers hold the
// mutex and a transaction.
std::int64_t TSandboxStore::SettleForSend(std::int64_t id) {
    Settle(options_.clock());
    auto owner = db_.prepare("SELECT account_id FROM send WHERE id = ?");
    owner.bind(1, id);
    if (!owner.step())
        return options_.clock();
    const std::int64_t account_id = owner.column_int(0);
    const std::int64_t now = AccountNow(account_id);
    Settle(now, account_id);
    return now;
}

// Worked example: due_at 100, expires_at 400 and now 60 give expires_at 360 and due_at 60, so the
// 300 of waiting is kept. The following Settle for the owner then finds the send due and marks it
// sent; an already sent send matches no row and is left alone.
void TSandboxStore::DeliverLocked(std::int64_t id, std::int64_t now) {
    // The question's wait for its answer is kept as long, counted from the delivery.
    db_.prepare("UPDATE send SET expires_at = expires_at - (due_at - ?1), due_at = ?1"
                " WHERE id = ?2 AND sent = 0")
        .bind(1, now)
        .bind(2, id)
        .run();
    // `now` is that account's clock, which may run ahead of the others'.
    auto owner = db_.prepare("SELECT account_id FROM send WHERE id = ?");
    owner.bind(1, id);
    if (owner.step())
        Settle(now, owner.column_int(0));
}

// Forces a pending send out at its account's time. Settling first means a send whose delay already
// ran out is reported as delivered instead of being delivered again.
void TSandboxStore::DeliverNow(const std::string& protocol) {
    const std::int64_t id = ProtocolId(protocol);
    std::lock_guard lock(mutex_);
    TSqliteTransaction tx(db_);
    const std::int64_t now = SettleForSend(id);
    {
        auto query = db_.prepare("SELECT sent FROM send WHERE id = ?");
        query.bind(1, id);
        if (!query.step())
            throw ESandboxCommandError("no send has the protocol '" + protocol + "'");
        if (query.column_int(0) != 0)
            throw ESandboxCommandError("send " + protocol + " is already delivered");
    }
    DeliverLocked(id, now);
    tx.commit();
}

namespace {

// The state of one question send that the console's question commands check.
struct TQuestionRow {
    bool sent = false;
    bool answered = false;
    std::int64_t expires_at = 0;
};

// Throws for an unknown id and for a send that is not a question, so callers only see rows of
// questions.
TQuestionRow ReadQuestion(TSqliteConnection& db, std::int64_t id, const std::string& protocol) {
    auto query =
        db.prepare("SELECT kind, sent, answer IS NOT NULL, expires_at FROM send WHERE id = ?");
    query.bind(1, id);
    if (!query.step())
        throw ESandboxCommandError("no send has the protocol '" + protocol + "'");
    if (query.column_text(0) != "question")
        throw ESandboxCommandError("send " + protocol + " is not a question");
    return {query.column_int(1) != 0, query.column_int(2) != 0, query.column_int(3)};
}

} // namespace

// Delivers a pending question and commits, then ends that lock and transaction before
// AnswerQuestion, which opens its own. A delivery stays committed even if the answer is then
// refused, for example when a destination that answers by itself already did so on delivery.
void TSandboxStore::AnswerNow(const std::string& protocol, const std::string& text) {
    const std::int64_t id = ProtocolId(protocol);
    // Checked before the delivery, so that a refused answer leaves the question as it was.
    CheckAnswerText(text);
    {
        std::lock_guard lock(mutex_);
        TSqliteTransaction tx(db_);
        const std::int64_t now = SettleForSend(id);
        if (!ReadQuestion(db_, id, protocol).sent)
            DeliverLocked(id, now);
        tx.commit();
    }
    AnswerQuestion(protocol, text);
}

// Ends a question's wait at the account's current time, delivering it first if pending. Since a
// question counts as expired once now reaches expires_at, setting expires_at to now expires it at
// once.
void TSandboxStore::ExpireNow(const std::string& protocol) {
    const std::int64_t id = ProtocolId(protocol);
    std::lock_guard lock(mutex_);
    TSqliteTransaction tx(db_);
    const std::int64_t now = SettleForSend(id);
    TQuestionRow question = ReadQuestion(db_, id, protocol);
    if (!question.sent) {
        DeliverLocked(id, now);
        // A destination that answers by itself has done so on delivery.
        question = ReadQuestion(db_, id, protocol);
    }
    if (question.answered)
        throw ESandboxCommandError("question " + protocol + " is already answered");
    // An open question always has now below expires_at, so this refuses one that is already past
    // its deadline.
    if (now >= question.expires_at)
        throw ESandboxCommandError("question " + protocol + " has expired already");
    db_.prepare("UPDATE send SET expires_at = ? WHERE id = ?").bind(1, now).bind(2, id).run();
    tx.commit();
}

// Remaining credits are purchased minus used, so purchased is set to used plus remaining: used 30
// and remaining 70 give purchased 100. The value must lie from 0 to 1000000000.
void TSandboxStore::SetRemainingCredits(std::int64_t remaining, const std::string& line) {
    if (remaining < 0 || remaining > 1'000'000'000)
        throw ESandboxCommandError("the remaining credits must be a whole number from 0 to "
                                   "1000000000");
    std::lock_guard lock(mutex_);
    TSqliteTransaction tx(db_);
    db_.prepare("UPDATE account SET purchased = used + ? WHERE line = ?")
        .bind(1, remaining)
        .bind(2, line)
        .run();
    // changes() counts the rows of the last UPDATE; zero means no account has that line.
    if (db_.changes() == 0)
        throw ESandboxUnknownAccount("the sandbox has no line " + line);
    tx.commit();
}

// Stores the prepaid flag as 1 or 0, the form ConsoleAccount reads back.
void TSandboxStore::SetPrepaidControl(bool on, const std::string& line) {
    std::lock_guard lock(mutex_);
    TSqliteTransaction tx(db_);
    db_.prepare("UPDATE account SET control = ? WHERE line = ?")
        .bind(1, on ? 1 : 0)
        .bind(2, line)
        .run();
    if (db_.changes() == 0)
        throw ESandboxUnknownAccount("the sandbox has no line " + line);
    tx.commit();
}

// The total counts every account, the seed line included, while the listed lines leave kSeedLine
// out. With no prefix, accounts come in id order; with one, lines run from the prefix up to the
// prefix plus ':' in text order, so prefix "5511" finds "551199887766" but not "5512".
TSandboxStore::TConsoleAccountLines TSandboxStore::ConsoleAccountLines(const std::string& prefix,
                                                                       std::size_t limit) {
    TConsoleAccountLines out;
    std::lock_guard lock(mutex_);
    auto total = db_.prepare("SELECT COUNT(*) FROM account");
    out.total = total.step() ? total.column_int(0) : 0;
    // One more than asked tells whether more match. A search walks the index of
    // lines from the prefix on (':' follows the digits), never the whole table.
    auto query = db_.prepare(prefix.empty()
                                 ? "SELECT line FROM account WHERE line <> ?1 ORDER BY id LIMIT ?4"
                                 : "SELECT line FROM account WHERE line <> ?1 AND line >= ?2"
                                   " AND line < ?3 ORDER BY line LIMIT ?4");
    // A limit of 0 binds 1, so any match only sets `more`.
    query.bind(1, kSeedLine).bind(4, static_cast<std::int64_t>(limit) + 1);
    if (!prefix.empty())
        query.bind(2, prefix).bind(3, prefix + ":");
    while (query.step())
        out.lines.push_back(query.column_text(0));
    // The extra row only signals that more lines match, so it is dropped.
    if (out.lines.size() > limit) {
        out.more = true;
        out.lines.pop_back();
    }
    return out;
}
