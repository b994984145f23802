// The views of an account: what the operator console lists for the account it
// has selected, and what the admin API lists of an account's sends.
#include "uSandboxStore.h"

#include "uSandboxForm.h"

#include <algorithm>
#include <map>

namespace {

// The sends and incoming messages a conversation view looks back on.
constexpr std::int64_t kConversationWindow = 500;

} // namespace

// Finds the account by line without checking a key; an unknown line throws ESandboxUnknownAccount
// rather than returning an error.
TConsoleAccount TSandboxViews::ConsoleAccount(const std::string& line) {
    std::lock_guard lock(FDatabase.Mutex());
    auto query =
        FDatabase.Db().prepare("SELECT line, purchased, used, control FROM account WHERE line = ?");
    query.bind(1, line);
    if (!query.step())
        throw ESandboxUnknownAccount("the sandbox has no line " + line);
    return {query.column_text(0), query.column_int(1), query.column_int(2),
            query.column_int(3) != 0};
}

namespace {

// A send from a row of the query in AccountSends(), read against the account's clock.
TConsoleSend SendOfRow(const TSqliteStatement& query, std::int64_t now) {
    // Column indexes follow the SELECT in AccountSends; index 15 is failed.
    TConsoleSend send;
    send.protocol = std::to_string(query.column_int(0));
    send.kind = query.column_text(1);
    send.destiny = query.column_text(2);
    send.destiny_name = query.column_text(3);
    send.reference = query.column_text(4);
    send.text = query.column_text(5);
    send.created_datehour = FormatLocalDateTime(query.column_int(6));
    send.sent = query.column_int(7) != 0;
    if (send.sent)
        send.sent_datehour = FormatLocalDateTime(query.column_int(8));
    send.file_type = query.column_text(9);
    send.file_name = query.column_text(10);
    // The byte length of the stored content, 0 when the send has none.
    send.file_size = query.column_int(11);
    send.failed = query.column_int(15) != 0;
    if (send.kind == "question") {
        // Options that do not parse become an empty list, and the answer is then matched against
        // that list.
        send.options =
            ParseQuestionOptions(query.column_text(12)).value_or(std::vector<std::string>{});
        send.answered = !query.column_is_null(13);
        if (send.answered) {
            send.answer = query.column_text(13);
            send.answer_correct = AnswerMatchesOptions(send.answer, send.options);
        }
        const std::int64_t expires_at = query.column_int(14);
        send.expired = send.sent && !send.answered && now >= expires_at;
        // An expiry time is shown only while the question still awaits an answer.
        if (send.sent && !send.answered && !send.expired)
            send.expires_datehour = FormatLocalDateTime(expires_at);
    }
    return send;
}

} // namespace

std::vector<TConsoleSend> TSandboxViews::ConsoleSends(std::size_t limit, const std::string& line) {
    // AccountSends takes its arguments in the other order; this drops the more flag.
    return AccountSends(line, limit).sends;
}

TConsoleSends TSandboxViews::AccountSends(const std::string& line, std::size_t limit) {
    TConsoleSends out;
    std::lock_guard lock(FDatabase.Mutex());
    TSqliteTransaction tx(FDatabase.Db());
    const std::int64_t accountId = LineAccountId(line);
    const std::int64_t now = AccountNow(accountId);
    // The database is settled at its own clock and then this account at the account's clock,
    // before anything is read.
    Settle(FDatabase.Now());
    Settle(now, accountId);
    {
        // One more than asked tells whether older sends were left out.
        auto query = FDatabase.Db().prepare(
            "SELECT s.id, s.kind, s.destiny, COALESCE(l.descricao, ''), s.reference, s.text,"
            " s.created_at, s.sent, COALESCE(s.sent_at, 0), COALESCE(s.file_type, ''),"
            " COALESCE(s.file_name, ''), COALESCE(length(CAST(s.file_content AS BLOB)), 0),"
            " COALESCE(s.question_options, ''), s.answer, s.expires_at, s.failed"
            " FROM send s LEFT JOIN list_entry l ON l.account_id = s.account_id"
            " AND l.id = s.destiny WHERE s.account_id = ? ORDER BY s.id DESC LIMIT ?");
        // limit 50 asks for 51 rows; if 51 arrive, the last, which is the oldest under DESC, is
        // dropped and more is set.
        query.bind(1, accountId).bind(2, static_cast<std::int64_t>(limit) + 1);
        while (query.step())
            out.sends.push_back(SendOfRow(query, now));
    }
    tx.commit();
    if (out.sends.size() > limit) {
        out.more = true;
        out.sends.pop_back();
    }
    return out;
}

std::vector<TConsolePhone> TSandboxViews::ConsoleConversations(const std::string& line) {
    // Keyed by destiny; the first sight of a destiny creates its entry, so every entry holds at
    // least one bubble.
    std::map<std::string, TConsolePhone> phones;
    std::lock_guard lock(FDatabase.Mutex());
    TSqliteTransaction tx(FDatabase.Db());
    const std::int64_t account_id = LineAccountId(line);
    Settle(FDatabase.Now());
    Settle(AccountNow(account_id), account_id);
    {
        // The inner query takes the newest kConversationWindow sends and the outer one puts them
        // back in ascending id order.
        auto sends = FDatabase.Db().prepare(
            "SELECT * FROM (SELECT s.id, s.destiny, COALESCE(l.descricao, ''), s.created_at,"
            " s.text, COALESCE(s.file_name, ''), s.sent FROM send s"
            " LEFT JOIN list_entry l ON l.account_id = s.account_id AND l.id = s.destiny"
            " WHERE s.account_id = ? ORDER BY s.id DESC LIMIT ?) ORDER BY id");
        sends.bind(1, account_id).bind(2, kConversationWindow);
        while (sends.step()) {
            auto& phone = phones[sends.column_text(1)];
            phone.destiny = sends.column_text(1);
            // The name comes from the list entry and is empty for a phone; incoming rows below
            // never set it.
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
        auto incoming = FDatabase.Db().prepare(
            "SELECT * FROM (SELECT seq, phone, datehour, message, read FROM incoming"
            " WHERE account_id = ? ORDER BY seq DESC LIMIT ?) ORDER BY seq");
        incoming.bind(1, account_id).bind(2, kConversationWindow);
        while (incoming.step()) {
            auto& phone = phones[incoming.column_text(1)];
            phone.destiny = incoming.column_text(1);
            TConsoleBubble bubble;
            // Incoming date-times are used as stored, while sends format created_at. The sort
            // below compares both as text.
            bubble.datehour = incoming.column_text(2);
            bubble.text = incoming.column_text(3);
            bubble.read = incoming.column_int(4) != 0;
            phone.bubbles.push_back(std::move(bubble));
        }
    }
    tx.commit();

    std::vector<TConsolePhone> result;
    for (auto& [destiny, phone] : phones) {
        // Date-time texts of one zone-less form order like the instants they name.
        std::stable_sort(phone.bubbles.begin(), phone.bubbles.end(),
                         [](const auto& a, const auto& b) { return a.datehour < b.datehour; });
        result.push_back(std::move(phone));
    }
    // The conversation with the latest last bubble comes first; back() is safe because every entry
    // has a bubble.
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        return a.bubbles.back().datehour > b.bubbles.back().datehour;
    });
    return result;
}

// Returns nothing for an unparseable protocol, a send that is not a file, or a file without stored
// content.
std::optional<TConsoleFile> TSandboxViews::ConsoleFile(const std::string& protocol) {
    const auto id = ParseProtocol(protocol);
    if (!id)
        return std::nullopt;
    std::lock_guard lock(FDatabase.Mutex());
    auto query = FDatabase.Db().prepare(
        "SELECT file_type, file_name, file_content FROM send WHERE id = ? AND kind = "
        "'file' AND file_content IS NOT NULL");
    query.bind(1, *id);
    if (!query.step())
        return std::nullopt;
    return TConsoleFile{query.column_text(0), query.column_text(1), query.column_text(2)};
}

TConsoleAccountLines TSandboxViews::ConsoleAccountLines(const std::string& prefix,
                                                        std::size_t limit) {
    TConsoleAccountLines out;
    std::lock_guard lock(FDatabase.Mutex());
    // Counts every account row, including kSeedLine, which the list below leaves out.
    auto total = FDatabase.Db().prepare("SELECT COUNT(*) FROM account");
    out.total = total.step() ? total.column_int(0) : 0;
    // One more than asked tells whether more match. A search walks the index of
    // lines from the prefix on (':' follows the digits), never the whole table.
    auto query = FDatabase.Db().prepare(
        prefix.empty() ? "SELECT line FROM account WHERE line <> ?1 ORDER BY id LIMIT ?4"
                       : "SELECT line FROM account WHERE line <> ?1 AND line >= ?2"
                         " AND line < ?3 ORDER BY line LIMIT ?4");
    // ?1 and ?4 are bound in both forms; ?2 and ?3 exist only in the prefix query.
    query.bind(1, kSeedLine).bind(4, static_cast<std::int64_t>(limit) + 1);
    if (!prefix.empty())
        query.bind(2, prefix).bind(3, prefix + ":");
    while (query.step())
        out.lines.push_back(query.column_text(0));
    if (out.lines.size() > limit) {
        out.more = true;
        out.lines.pop_back();
    }
    return out;
}
