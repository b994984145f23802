// What the parts of the store share: accounts by line and key, their clocks,
// and the delivery of the sends whose delay ran out.
#include "uSandboxStore.h"

#include "uSandboxForm.h"

#include <algorithm>

namespace {

// A text that the options do not accept, for the destination that answers wrongly.
std::string WrongAnswer(const std::vector<std::string>& options) {
    for (const char* candidate : {"Não sei", "Talvez", "Nenhuma das opções"})
        if (!AnswerMatchesOptions(candidate, options))
            return candidate;
    return "Não sei, talvez";
}

} // namespace

bool TSandboxPart::IsPhone(const std::string& text) {
    return text.size() >= 8 && text.size() <= 15 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::int64_t> TSandboxPart::AccountId(const TAccountRef& account) {
    auto& query = FDatabase.Db().cached("SELECT id, access_key FROM account WHERE line = ?");
    TSqliteUse use(query);
    query.bind(1, account.line);
    if (!query.step())
        return std::nullopt;
    if (!AccessKeyMatches(query.column_text(1), account.key))
        return std::nullopt;
    return query.column_int(0);
}

std::int64_t TSandboxPart::AccountNow(std::int64_t account_id) {
    auto& query = FDatabase.Db().cached("SELECT clock_offset FROM account WHERE id = ?");
    TSqliteUse use(query);
    query.bind(1, account_id);
    return FDatabase.Now() + (query.step() ? query.column_int(0) : 0);
}

std::int64_t TSandboxPart::LineAccountId(const std::string& line) {
    auto query = FDatabase.Db().prepare("SELECT id FROM account WHERE line = ?");
    query.bind(1, line);
    if (!query.step())
        throw ESandboxUnknownAccount("the sandbox has no line " + line);
    return query.column_int(0);
}

std::string TSandboxPart::InsertIncoming(std::int64_t account_id, const std::string& phone,
                                         const std::string& datehour, const std::string& text) {
    auto next =
        FDatabase.Db().prepare("SELECT COALESCE(MAX(CAST(id AS INTEGER)), 0) + 1 FROM incoming");
    next.step();
    const std::string id = std::to_string(next.column_int(0));
    FDatabase.Db()
        .prepare("INSERT INTO incoming (account_id, id, phone, datehour, message)"
                 " VALUES (?, ?, ?, ?, ?)")
        .bind(1, account_id)
        .bind(2, id)
        .bind(3, phone)
        .bind(4, datehour)
        .bind(5, text)
        .run();
    return id;
}

// Moves every send whose delay has run out to "sent" (for good: the flag is
// stored, so a clock that goes back never unsends), and lets the answering
// destinations answer their questions at that moment.
void TSandboxPart::Settle(std::int64_t now, std::optional<std::int64_t> account_id) {
    struct Due {
        std::int64_t id;
        std::int64_t account_id;
        std::int64_t due_at;
        std::string kind;
        std::string destiny;
        std::string options;
    };
    std::vector<Due> due;
    // Ordered as the pending index is, so the lookup never walks the whole table.
    {
        auto query = FDatabase.Db().prepare(
            account_id ? "SELECT id, account_id, due_at, kind, destiny,"
                         " COALESCE(question_options, '') FROM send"
                         " WHERE sent = 0 AND account_id = ?2 AND due_at <= ?1"
                         " ORDER BY due_at, id"
                       : "SELECT id, account_id, due_at, kind, destiny,"
                         " COALESCE(question_options, '') FROM send"
                         " WHERE sent = 0 AND due_at <= ?1 ORDER BY due_at, id");
        query.bind(1, now);
        if (account_id)
            query.bind(2, *account_id);
        while (query.step())
            due.push_back({query.column_int(0), query.column_int(1), query.column_int(2),
                           query.column_text(3), query.column_text(4), query.column_text(5)});
    }
    for (const auto& row : due) {
        FDatabase.Db()
            .prepare("UPDATE send SET sent = 1, sent_at = due_at WHERE id = ?")
            .bind(1, row.id)
            .run();
        if (row.kind != "question")
            continue;
        const auto options = ParseQuestionOptions(row.options).value_or(std::vector<std::string>{});
        std::string answer;
        if (row.destiny == kAnswersFirstOption && !options.empty())
            answer = options.front();
        else if (row.destiny == kAnswersWrongly)
            answer = WrongAnswer(options);
        else
            continue;
        FDatabase.Db()
            .prepare("UPDATE send SET answer = ?, answered_at = ? WHERE id = ?")
            .bind(1, answer)
            .bind(2, row.due_at)
            .bind(3, row.id)
            .run();
        InsertIncoming(row.account_id, row.destiny, FormatLocalDateTime(row.due_at), answer);
    }
}

std::int64_t TSandboxPart::SettleForSend(std::int64_t id) {
    Settle(FDatabase.Now());
    auto owner = FDatabase.Db().prepare("SELECT account_id FROM send WHERE id = ?");
    owner.bind(1, id);
    if (!owner.step())
        return FDatabase.Now();
    const std::int64_t account_id = owner.column_int(0);
    const std::int64_t now = AccountNow(account_id);
    Settle(now, account_id);
    return now;
}

void TSandboxPart::DeliverLocked(std::int64_t id, std::int64_t now) {
    // The question's wait for its answer is kept as long, counted from the delivery.
    FDatabase.Db()
        .prepare("UPDATE send SET expires_at = expires_at - (due_at - ?1), due_at = ?1"
                 " WHERE id = ?2 AND sent = 0")
        .bind(1, now)
        .bind(2, id)
        .run();
    // `now` is that account's clock, which may run ahead of the others'.
    auto owner = FDatabase.Db().prepare("SELECT account_id FROM send WHERE id = ?");
    owner.bind(1, id);
    if (owner.step())
        Settle(now, owner.column_int(0));
}
