/*
 * Validates outgoing sends of a sandbox account (messages, files and questions), stores them, and
 * reads back their state, the account's credits, its unread incoming conversations and its group
 * or broadcast lists. Each Send method builds a TSendRow and a list of field problems, then hands
 * both to Store. Store checks sizes first, then, under the database mutex and inside one
 * transaction, resolves the account, checks the destination, the problems and the credits, inserts
 * the row and counts one credit used. Only that path reaches tx.commit(); every early return
 * leaves before it. QuestionState and TakeNewConversations Settle the account at its own clock
 * before reading, and MessageState is QuestionState with its not-a-question error dropped.
 */
#include "uSandboxStore.h"

#include "uSandboxForm.h"

#include <algorithm>

// One row of the send table as Store writes it; kind is "message", "file" or "question" as set by
// the Send methods, and an absent optional is bound as NULL.
struct TSandboxServices::TSendRow {
    std::string kind;
    std::string app;
    std::string destiny;
    std::string reference;
    std::string text;
    std::optional<std::string> file_type;
    std::optional<std::string> file_name;
    std::optional<std::string> file_content;
    std::optional<std::string> question_options;
};

// Resolves the account and, when AccountId yields nothing, appends InvalidAccount, so callers only
// need to return their outcome on an empty result.
std::optional<std::int64_t> TSandboxServices::AccountIdOr(const TAccountRef& account,
                                                          TSandboxErrors& errors) {
    auto id = AccountId(account);
    if (!id)
        errors.push_back(sandbox_errors::InvalidAccount());
    return id;
}

// A phone number passes without a lookup; any other destiny must be the id of one of this
// account's list entries, and step() returning a row is the match.
bool TSandboxServices::IsKnownDestination(std::int64_t account_id, const std::string& destiny) {
    if (IsPhone(destiny))
        return true;
    auto& query = FDatabase.Db().cached("SELECT 1 FROM list_entry WHERE account_id = ? AND id = ?");
    TSqliteUse use(query);
    query.bind(1, account_id).bind(2, destiny);
    return query.step();
}

// Whoever calls (the services check the same bounds before), nothing larger is stored.
TSandboxErrors TSandboxServices::TooLong(const TSendRow& row) {
    // Maps an absent optional to nullptr so the loop below skips it.
    const auto optional = [](const std::optional<std::string>& value) {
        return value ? &*value : nullptr;
    };
    // Sizes are bytes, not characters. Every text field is held to kMaxTextBytes and only the file
    // content to kMaxStreamBytes; each oversized field is reported, not just the first.
    const std::pair<const char*, const std::string*> texts[] = {
        {"app", &row.app},
        {"destiny", &row.destiny},
        {"reference", &row.reference},
        {"text", &row.text},
        {"type", optional(row.file_type)},
        {"filename", optional(row.file_name)},
        {"question", optional(row.question_options)}};
    TSandboxErrors tooLong;
    for (const auto& [key, value] : texts)
        if (value && value->size() > kMaxTextBytes)
            tooLong.push_back(sandbox_errors::FieldTooLong(key));
    if (row.file_content && row.file_content->size() > kMaxStreamBytes)
        tooLong.push_back(sandbox_errors::StreamTooLarge());
    return tooLong;
}

bool TSandboxServices::CreditsExhausted(std::int64_t accountId) {
    // Finished before the commit: a statement still open then keeps a read
    // snapshot, and no checkpoint can bring the WAL back to its start.
    auto credits =
        FDatabase.Db().prepare("SELECT purchased, used, control FROM account WHERE id = ?");
    credits.bind(1, accountId);
    credits.step();
    // Only accounts with a nonzero control column are limited: purchased 10, used 10, control 1 is
    // exhausted, while control 0 never is.
    return credits.column_int(2) != 0 && credits.column_int(1) >= credits.column_int(0);
}

std::int64_t TSandboxServices::InsertSend(std::int64_t accountId, const TSendRow& row) {
    // Times come from the account's own clock, not the database clock.
    const std::int64_t now = AccountNow(accountId);
    // The destinations that never receive: their sends are due past any clock.
    const bool fails = row.destiny == kFailsDelivery;
    // kFailsDelivery counts as never delivered, and it alone also gets failed = 1.
    const bool never = fails || row.destiny == kNeverDelivered;
    // With now 1000 and send_delay_seconds 30, due is 1030; a negative delay is clamped, so -5
    // gives 1000. Never-delivered sends are due one second past LastClockSecond().
    const std::int64_t due =
        never ? LastClockSecond() + 1
              : now + std::max<std::int64_t>(0, FDatabase.Options().send_delay_seconds);
    auto insert = FDatabase.Db().prepare(
        "INSERT INTO send (account_id, kind, app, destiny, reference, "
        "text, file_type, file_name,"
        " file_content, question_options, created_at, due_at, expires_at, failed)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, accountId)
        .bind(2, row.kind)
        .bind(3, row.app)
        .bind(4, row.destiny)
        .bind(5, row.reference)
        .bind(6, row.text);
    const auto bindOptional = [&insert](int index, const std::optional<std::string>& value) {
        if (value)
            insert.bind(index, *value);
        else
            insert.bind_null(index);
    };
    bindOptional(7, row.file_type);
    bindOptional(8, row.file_name);
    bindOptional(9, row.file_content);
    bindOptional(10, row.question_options);
    // expires_at is due plus the question TTL, clamped at zero: due 1030 and ttl 600 give 1630. It
    // is written for every kind.
    insert.bind(11, now).bind(12, due).bind(
        13, due + std::max<std::int64_t>(0, FDatabase.Options().question_ttl_seconds));
    insert.bind(14, fails ? 1 : 0);
    insert.run();
    // The new rowid becomes the send's protocol.
    return FDatabase.Db().last_insert_rowid();
}

TOutcome<std::string> TSandboxServices::Store(const TAccountRef& account, TSendRow& row,
                                              TSandboxErrors problems) {
    TOutcome<std::string> outcome;
    // Size is checked before taking the lock, and an oversized row reports only its size errors;
    // the problems passed in are dropped.
    if (TSandboxErrors tooLong = TooLong(row); !tooLong.empty()) {
        outcome.errors = std::move(tooLong);
        return outcome;
    }
    // The mutex is taken before the transaction opens, so one thread at a time uses the
    // connection.
    std::lock_guard lock(FDatabase.Mutex());
    TSqliteTransaction tx(FDatabase.Db());
    const auto accountId = AccountIdOr(account, outcome.errors);
    if (!accountId)
        return outcome;
    if (!IsKnownDestination(*accountId, row.destiny))
        problems.insert(problems.begin(), sandbox_errors::InvalidDestination());
    if (!problems.empty()) {
        outcome.errors = std::move(problems);
        return outcome;
    }
    // Credits are checked only once everything else is valid, so NoCredits never comes together
    // with other errors.
    if (CreditsExhausted(*accountId)) {
        outcome.errors.push_back(sandbox_errors::NoCredits());
        return outcome;
    }
    // The insert and the used counter increment land in the same commit.
    const std::int64_t protocol = InsertSend(*accountId, row);
    FDatabase.Db()
        .prepare("UPDATE account SET used = used + 1 WHERE id = ?")
        .bind(1, *accountId)
        .run();
    tx.commit();
    // The protocol is the rowid as decimal text.
    outcome.value = std::to_string(protocol);
    return outcome;
}

TOutcome<std::string> TSandboxServices::SendMessage(const TMessageSend& send) {
    // No file or question fields, so those four columns are NULL.
    TSendRow row{"message", send.app, send.destiny, send.reference, send.text, {}, {}, {}, {}};
    TSandboxErrors problems;
    if (IsBlank(send.text))
        problems.push_back(sandbox_errors::MissingText());
    return Store(send.account, row, std::move(problems));
}

TOutcome<std::string> TSandboxServices::SendFile(const TFileSend& send) {
    TSendRow row{"file",         send.app,  send.destiny,
                 send.reference, send.text, send.type,
                 send.filename,  {},        {}};
    // The accompanying text of a file is optional: the document is the message.
    TSandboxErrors problems;
    // Kept so the content check below runs only for a known type; an unknown type reports
    // InvalidFileType alone.
    const bool known_type = IsKnownFileType(send.type);
    if (!known_type)
        problems.push_back(sandbox_errors::InvalidFileType());
    // Only the first failing content check is reported, and the decoded content is stored only
    // when all of them pass. When one fails, file_content stays empty and Store refuses anyway
    // because problems is not empty.
    if (send.base64.empty()) {
        problems.push_back(sandbox_errors::MissingFileContent());
    } else if (auto content = DecodeBase64(send.base64); !content) {
        problems.push_back(sandbox_errors::InvalidBase64());
    } else if (known_type && !ContentMatchesType(*content, send.type)) {
        problems.push_back(sandbox_errors::ContentDoesNotMatchType(send.type));
    } else {
        // kMaxStreamBytes in TooLong bounds the decoded bytes, not the base64 text.
        row.file_content = std::move(*content);
    }
    if (IsBlank(send.filename))
        problems.push_back(sandbox_errors::MissingFileName());
    return Store(send.account, row, std::move(problems));
}

TOutcome<std::string> TSandboxServices::SendQuestion(const TQuestionSend& send) {
    // The options are stored as given; ParseQuestionOptions only has to accept them.
    TSendRow row{"question", send.app, send.destiny, send.reference, send.text,
                 {},         {},       {},           send.options};
    TSandboxErrors problems;
    if (IsBlank(send.text))
        problems.push_back(sandbox_errors::MissingText());
    if (!ParseQuestionOptions(send.options))
        problems.push_back(sandbox_errors::InvalidQuestionOptions());
    return Store(send.account, row, std::move(problems));
}

TOutcome<TMessageState> TSandboxServices::MessageState(const TAccountRef& account,
                                                       const std::string& protocol) {
    auto question = QuestionState(account, protocol);
    TOutcome<TMessageState> outcome;
    outcome.value = std::move(question.value.message);
    // Every send is a message; only the question lookup refuses the other kinds.
    if (question.errors.size() == 1 &&
        question.errors.front().code == sandbox_errors::NotAQuestion().code)
        return outcome;
    outcome.errors = std::move(question.errors);
    return outcome;
}

TOutcome<TQuestionState> TSandboxServices::QuestionState(const TAccountRef& account,
                                                         const std::string& protocol) {
    TOutcome<TQuestionState> outcome;
    std::lock_guard lock(FDatabase.Mutex());
    TSqliteTransaction tx(FDatabase.Db());
    const auto account_id = AccountIdOr(account, outcome.errors);
    if (!account_id)
        return outcome;
    const std::int64_t now = AccountNow(*account_id);
    // Settling first makes the sent flag, answer and expiry reflect the account's clock at the
    // moment of reading.
    Settle(now, *account_id);
    const auto id = ParseProtocol(protocol);
    auto& state = outcome.value;
    bool found = false;
    {
        // Read out and finished before the commit (see Store()).
        auto query =
            FDatabase.Db().prepare("SELECT kind, destiny, reference, sent, sent_at, expires_at,"
                                   " answer, COALESCE(question_options, ''), failed FROM send"
                                   " WHERE id = ? AND account_id = ?");
        // An unparseable protocol binds -1, and the short-circuit in found never steps the query.
        query.bind(1, id.value_or(-1)).bind(2, *account_id);
        found = id && query.step();
        if (found) {
            state.message.destiny = query.column_text(1);
            state.message.reference = query.column_text(2);
            state.message.sent = query.column_int(3) != 0;
            state.message.failed = query.column_int(8) != 0;
            if (state.message.sent)
                state.message.sent_datehour = FormatLocalDateTime(query.column_int(4));
            state.answered = !query.column_is_null(6);
            if (state.answered) {
                state.response = query.column_text(6);
                const auto options = ParseQuestionOptions(query.column_text(7));
                // A stored option list that no longer parses counts the answer as incorrect.
                state.answer_correct = options && AnswerMatchesOptions(state.response, *options);
            }
            // Expiry needs a sent, unanswered question with now at or past expires_at: expires_at
            // 1630 and now 1630 is expired.
            state.expired = state.message.sent && !state.answered && now >= query.column_int(5);
            // A send of another kind still has its fields filled; MessageState relies on this.
            if (query.column_text(0) != "question")
                outcome.errors.push_back(sandbox_errors::NotAQuestion());
        }
    }
    if (!found)
        outcome.errors.push_back(sandbox_errors::ProtocolNotFound());
    // Committed even when nothing was found, so the work done by Settle is kept.
    tx.commit();
    return outcome;
}

// No transaction and no Settle; the account is found by line and its access key checked with
// AccessKeyMatches. An unknown line and a wrong key give the same InvalidAccount.
TOutcome<TCredits> TSandboxServices::Credits(const TAccountRef& account) {
    TOutcome<TCredits> outcome;
    std::lock_guard lock(FDatabase.Mutex());
    auto& query =
        FDatabase.Db().cached("SELECT access_key, activation_day, control, purchased, used"
                              " FROM account WHERE line = ?");
    TSqliteUse use(query);
    query.bind(1, account.line);
    if (!query.step() || !AccessKeyMatches(query.column_text(0), account.key)) {
        outcome.errors.push_back(sandbox_errors::InvalidAccount());
        return outcome;
    }
    outcome.value.activation_day = query.column_int(1);
    outcome.value.control = query.column_int(2) != 0;
    outcome.value.purchased = query.column_int(3);
    outcome.value.used = query.column_int(4);
    return outcome;
}

TOutcome<std::vector<TConversation>>
TSandboxServices::TakeNewConversations(const TAccountRef& account, EConversationRead read) {
    TOutcome<std::vector<TConversation>> outcome;
    std::lock_guard lock(FDatabase.Mutex());
    TSqliteTransaction tx(FDatabase.Db());
    const auto account_id = AccountIdOr(account, outcome.errors);
    if (!account_id)
        return outcome;
    Settle(AccountNow(*account_id), *account_id);
    // Conversations in the order their first unread message arrived; messages in arrival order.
    {
        // The join gives each phone its lowest unread seq, so each phone's messages arrive
        // together and the loop only compares with the last conversation. Unread seq 5 from A, 6
        // from B and 7 from A give A with 5 and 7, then B with 6.
        auto query = FDatabase.Db().prepare(
            "SELECT i.phone, i.id, i.datehour, i.message FROM incoming i"
            " JOIN (SELECT phone, MIN(seq) AS first_seq FROM incoming"
            "       WHERE account_id = ?1 AND read = 0 GROUP BY phone) c ON c.phone = i.phone"
            " WHERE i.account_id = ?1 AND i.read = 0 ORDER BY c.first_seq, i.seq");
        query.bind(1, *account_id);
        auto& conversations = outcome.value;
        while (query.step()) {
            std::string phone = query.column_text(0);
            if (conversations.empty() || conversations.back().phone != phone)
                conversations.push_back({std::move(phone), {}});
            conversations.back().messages.push_back(
                {query.column_text(1), query.column_text(2), query.column_text(3)});
        }
    }
    // Take marks the account's unread messages read in the same transaction; any other value only
    // peeks.
    if (read == EConversationRead::Take)
        FDatabase.Db()
            .prepare("UPDATE incoming SET read = 1 WHERE account_id = ? AND read = 0")
            .bind(1, *account_id)
            .run();
    tx.commit();
    return outcome;
}

TOutcome<std::vector<TListEntry>> TSandboxServices::Lists(const TAccountRef& account,
                                                          EListKind kind) {
    TOutcome<std::vector<TListEntry>> outcome;
    std::lock_guard lock(FDatabase.Mutex());
    const auto account_id = AccountIdOr(account, outcome.errors);
    if (!account_id)
        return outcome;
    auto query = FDatabase.Db().prepare("SELECT id, descricao FROM list_entry"
                                        " WHERE account_id = ? AND kind = ? ORDER BY position");
    // The kind column holds the text "group" or "broadcast", and entries come back in their
    // position order.
    query.bind(1, *account_id).bind(2, kind == EListKind::Group ? "group" : "broadcast");
    while (query.step())
        outcome.value.push_back({query.column_text(0), query.column_text(1)});
    return outcome;
}
