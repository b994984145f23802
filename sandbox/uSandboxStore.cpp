/*
 * Keeps the sandbox's accounts, lists, sends and incoming messages in one SQLite database and
 * answers the services and operator commands from it. The constructor opens the file, refuses it
 * if it cannot be written, and creates, seeds or migrates the schema inside one transaction. Send
 * calls check their fields, then take mutex_ and a transaction in Store(), which charges a credit
 * and returns the new row id as the protocol. Reads of state and conversations first call Settle()
 * at the account's own clock, so sends whose delay has passed become sent, and automatic answers
 * appear, before anything is reported. Operator calls (AddIncoming, AnswerQuestion, Reset) share
 * the same lock and transaction pattern.
 */
#include "uSandboxStore.h"

#include "uSandboxForm.h"

#include <algorithm>

namespace {

// Protocols are the numbers of the send table; AUTOINCREMENT never hands a
// number out twice in one database, not even after a reset.
constexpr std::int64_t kFirstProtocol = 100000;

// 2019-08-01 as a day count since 1899-12-30.
constexpr std::int64_t kSeedActivationDay = 43678;

constexpr int kSchemaVersion = 2;

// What a database of the first version lacks: the accounts' own clocks, the
// scheduled faults, and a pending index per account for clocks that differ.
const char* const kSchemaV2 = R"sql(
ALTER TABLE account ADD COLUMN clock_offset INTEGER NOT NULL DEFAULT 0;
CREATE TABLE fault (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  service TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('status', 'error', 'delay', 'drop')),
  value INTEGER NOT NULL,
  remaining INTEGER NOT NULL
);
CREATE INDEX fault_account ON fault (account_id, id);
CREATE INDEX send_account_pending ON send (account_id, due_at) WHERE sent = 0;
)sql";

// The first version of the schema; a new database gets it and then kSchemaV2 through Migrate(1),
// so both paths end with the same tables.
const char* const kSchema = R"sql(
CREATE TABLE account (
  id INTEGER PRIMARY KEY,
  line TEXT NOT NULL UNIQUE,
  access_key TEXT NOT NULL,
  purchased INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0,
  control INTEGER NOT NULL DEFAULT 1,
  activation_day INTEGER NOT NULL
);
CREATE TABLE list_entry (
  account_id INTEGER NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('group', 'broadcast')),
  id TEXT NOT NULL,
  descricao TEXT NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (account_id, id)
);
CREATE TABLE send (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('message', 'file', 'question')),
  app TEXT NOT NULL,
  destiny TEXT NOT NULL,
  reference TEXT NOT NULL,
  text TEXT NOT NULL,
  file_type TEXT,
  file_name TEXT,
  file_content BLOB,
  question_options TEXT,
  created_at INTEGER NOT NULL,
  due_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  sent INTEGER NOT NULL DEFAULT 0,
  sent_at INTEGER,
  answer TEXT,
  answered_at INTEGER
);
CREATE INDEX send_pending ON send (due_at) WHERE sent = 0;
CREATE TABLE incoming (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  id TEXT NOT NULL,
  phone TEXT NOT NULL,
  datehour TEXT NOT NULL,
  message TEXT NOT NULL,
  read INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX incoming_unread ON incoming (account_id) WHERE read = 0;
)sql";

// Only 8 to 15 ASCII digits count: "5511940001234" passes, while "+5511940001234" or "1234567"
// does not.
bool IsPhone(const std::string& text) {
    return text.size() >= 8 && text.size() <= 15 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the schema version SQLite keeps in the file header; a file that has never had a schema
// written reads 0.
std::int64_t UserVersion(TSqliteConnection& db) {
    auto query = db.prepare("PRAGMA user_version");
    query.step();
    return query.column_int(0);
}

// A text that the options do not accept, for the destination that answers wrongly.
std::string WrongAnswer(const std::vector<std::string>& options) {
    // Takes the first candidate that the options reject; with options "Sim" and "Não" that is "Não
    // sei".
    for (const char* candidate : {"Não sei", "Talvez", "Nenhuma das opções"})
        if (!AnswerMatchesOptions(candidate, options))
            return candidate;
    // Reached only when the options accept all three candidates.
    return "Não sei, talvez";
}

} // namespace

// The columns of one send as the send methods fill them; the optional fields become NULL in the
// row when absent.
struct TSandboxStore::TSendRow {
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

// Construction either leaves a database at kSchemaVersion or throws; nothing is served from a
// half-built file.
TSandboxStore::TSandboxStore(TSandboxStoreOptions options)
    : options_(std::move(options)), db_(options_.path) {
    // A clock given in the options replaces the system clock, so a test can drive due and expiry
    // times.
    if (!options_.clock)
        options_.clock = SystemClockSeconds;
    // An in-memory database has no file to check and no write-ahead log.
    if (options_.path != ":memory:") {
        RefuseReadOnly();
        db_.exec("PRAGMA journal_mode=WAL");
        // The automatic checkpoints bring the log back to its start; this keeps the
        // file itself from staying at the size of the largest burst.
        db_.exec("PRAGMA journal_size_limit=" + std::to_string(16 * 1024 * 1024));
    }
    // The lock keeps other threads using this store out while the schema is read and written.
    std::lock_guard lock(mutex_);
    // Read inside the transaction: an operator command may open the same file
    // at the same moment, and only one of them fills or brings it up to date.
    TSqliteTransaction tx(db_);
    // Read inside the transaction, so the create or migrate decision holds for the whole write.
    const std::int64_t version = UserVersion(db_);
    // A fresh file is created at version 1, seeded, then migrated to the current version by the
    // same path an older file takes.
    if (version == 0) {
        CreateSchema();
        Seed();
        Migrate(1);
    } else if (version > 0 && version < kSchemaVersion) {
        // For example, a version 1 file gets the clock offset column, the fault table and the two
        // indexes.
        Migrate(version);
    } else if (version != kSchemaVersion) {
        // Negative versions and versions above kSchemaVersion both end here.
        throw ESandboxDbError("database " + options_.path +
                              " was written by another version of the sandbox");
    }
    // Schema, seed and version become visible together or not at all.
    tx.commit();
}

// A database that cannot be written would let the sandbox listen and then fail
// every send; it is refused before anything is served. Writing the schema
// version as it is proves the file, its log and its folder writable.
void TSandboxStore::RefuseReadOnly() {
    // Both failures carry the path and the reason in one ESandboxDbError.
    const auto refuse = [this](const std::string& why) {
        return ESandboxDbError("database " + options_.path + " cannot be written: " + why);
    };
    if (db_.read_only())
        throw refuse("it is read-only");
    try {
        // Writes the version it just read, so the file keeps its content and only its writability
        // is tested.
        db_.exec("PRAGMA user_version = " + std::to_string(UserVersion(db_)));
    } catch (const ESandboxDbError& e) {
        // The database error is rethrown with the path attached.
        throw refuse(e.what());
    }
}

// Called only on an empty database, inside the constructor's transaction.
void TSandboxStore::CreateSchema() {
    db_.exec(kSchema);
    // Sets the sequence so the first AUTOINCREMENT send id is kFirstProtocol: 99999 stored means
    // 100000 next.
    db_.prepare("INSERT INTO sqlite_sequence (name, seq) VALUES ('send', ?)")
        .bind(1, kFirstProtocol - 1)
        .run();
    // Marks version 1 so Migrate() applies the second step.
    db_.exec("PRAGMA user_version = 1");
}

// Each step applies only to files older than it; a version 2 file only gets the version rewritten.
void TSandboxStore::Migrate(std::int64_t from_version) {
    if (from_version < 2)
        db_.exec(kSchemaV2);
    db_.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
}

// Fills the one seed account with its lists and incoming messages; runs at creation and after
// Reset(), inside the caller's transaction.
void TSandboxStore::Seed() {
    db_.prepare("INSERT INTO account (line, access_key, purchased, used, control, activation_day)"
                " VALUES (?, ?, ?, 0, 1, ?)")
        .bind(1, kSeedLine)
        .bind(2, kSeedAccessKey)
        .bind(3, options_.seed_credits)
        .bind(4, kSeedActivationDay)
        .run();
    // The id SQLite assigned to the account just inserted; lists and messages are tied to it.
    const std::int64_t account = db_.last_insert_rowid();
    SeedLists(account);

    // Three unread conversations; their order of arrival decides the order of the listing.
    struct IncomingSeed {
        const char* id;
        const char* phone;
        const char* datehour;
        const char* message;
    };
    // The seq column follows this array order, so the listing gives 5511940001234 first (seq 1),
    // then 5511930004321 (seq 2 and 3), then 551140002222 (seq 4 and 5).
    const IncomingSeed incoming[] = {
        {"21", "5511940001234", "2019-08-08T19:09:52", "Oi"},
        {"18", "5511930004321", "2019-08-08T15:17:01", "Oi"},
        {"19", "5511930004321", "2019-08-08T18:18:18", "Boa tarde"},
        {"20", "551140002222", "2019-08-08T19:09:52", "Oi"},
        {"22", "551140002222", "2019-08-08T19:09:58", "Boa noite"},
    };
    // One prepared statement reused for every row.
    auto insert = db_.prepare("INSERT INTO incoming (account_id, id, phone, datehour, message)"
                              " VALUES (?, ?, ?, ?, ?)");
    for (const auto& message : incoming) {
        // One TSqliteUse per pass, so each row's bindings run as their own use of the single
        // statement.
        TSqliteUse use(insert);
        insert.bind(1, account)
            .bind(2, message.id)
            .bind(3, message.phone)
            .bind(4, message.datehour)
            .bind(5, message.message)
            .run();
    }
}

// Two groups and two broadcast lists; their ids are the non-phone destinations
// IsKnownDestination() accepts.
void TSandboxStore::SeedLists(std::int64_t account) {
    struct ListSeed {
        const char* kind;
        const char* id;
        const char* descricao;
    };
    const ListSeed lists[] = {{"group", "1001", "Equipe de Vendas"},
                              {"group", "1002", "Suporte Técnico"},
                              {"broadcast", "2001", "Clientes Ouro"},
                              {"broadcast", "2002", "Promoções da Semana"}};
    // Counts up from 0 in array order; Lists() sorts by it.
    std::int64_t position = 0;
    auto insert = db_.prepare("INSERT INTO list_entry (account_id, kind, id, descricao, position)"
                              " VALUES (?, ?, ?, ?, ?)");
    for (const auto& list : lists) {
        TSqliteUse use(insert);
        insert.bind(1, account)
            .bind(2, list.kind)
            .bind(3, list.id)
            .bind(4, list.descricao)
            .bind(5, position++)
            .run();
    }
}

// Resolves a line and access key to the account id; an unknown line and a wrong key both give
// nullopt, so callers cannot tell them apart.
std::optional<std::int64_t> TSandboxStore::AccountId(const TAccountRef& account) {
    // Cached statement, reused across calls; callers hold mutex_.
    auto& query = db_.cached("SELECT id, access_key FROM account WHERE line = ?");
    TSqliteUse use(query);
    query.bind(1, account.line);
    if (!query.step())
        return std::nullopt;
    if (!AccessKeyMatches(query.column_text(1), account.key))
        return std::nullopt;
    return query.column_int(0);
}

// The account's clock is the store clock plus its clock_offset; with offset 3600 and clock 1000 it
// reads 4600. An unknown id gets offset 0.
std::int64_t TSandboxStore::AccountNow(std::int64_t account_id) {
    auto& query = db_.cached("SELECT clock_offset FROM account WHERE id = ?");
    TSqliteUse use(query);
    query.bind(1, account_id);
    return options_.clock() + (query.step() ? query.column_int(0) : 0);
}

bool TSandboxStore::IsKnownDestination(std::int64_t account_id, const std::string& destiny) {
    // Any well-formed phone number is accepted without a lookup; other destinations must be one of
    // this account's list ids.
    if (IsPhone(destiny))
        return true;
    auto& query = db_.cached("SELECT 1 FROM list_entry WHERE account_id = ? AND id = ?");
    TSqliteUse use(query);
    query.bind(1, account_id).bind(2, destiny);
    return query.step();
}

// Shared end of the three send kinds: checks sizes, account, destination and credits, then inserts
// the row and charges one credit. Errors come back in outcome.errors and leave the database
// unchanged.
TOutcome<std::string> TSandboxStore::Store(const TAccountRef& account, TSendRow& row,
                                           TSandboxErrors problems) {
    TOutcome<std::string> outcome;
    // Whoever calls (the services check the same bounds before), nothing larger is stored.
    const auto optional = [](const std::optional<std::string>& value) {
        return value ? &*value : nullptr;
    };
    const std::pair<const char*, const std::string*> texts[] = {
        {"app", &row.app},
        {"destiny", &row.destiny},
        {"reference", &row.reference},
        {"text", &row.text},
        {"type", optional(row.file_type)},
        {"filename", optional(row.file_name)},
        {"question", optional(row.question_options)}};
    TSandboxErrors too_long;
    for (const auto& [key, value] : texts)
        if (value && value->size() > kMaxTextBytes)
            too_long.push_back(sandbox_errors::FieldTooLong(key));
    if (row.file_content && row.file_content->size() > kMaxStreamBytes)
        too_long.push_back(sandbox_errors::StreamTooLarge());
    // Too long fields are reported alone, before the account is looked up or any other problem is
    // returned.
    if (!too_long.empty()) {
        outcome.errors = std::move(too_long);
        return outcome;
    }
    std::lock_guard lock(mutex_);
    TSqliteTransaction tx(db_);
    const auto account_id = AccountId(account);
    // An unknown account is the only error reported, even if problems already holds others.
    if (!account_id) {
        outcome.errors.push_back(sandbox_errors::InvalidAccount());
        return outcome;
    }
    if (!IsKnownDestination(*account_id, row.destiny))
        problems.insert(problems.begin(), sandbox_errors::InvalidDestination());
    if (!problems.empty()) {
        outcome.errors = std::move(problems);
        return outcome;
    }
    bool exhausted = false;
    {
        // Finished before the commit: a statement still open then keeps a read
        // snapshot, and no checkpoint can bring the WAL back to its start.
        auto credits = db_.prepare("SELECT purchased, used, control FROM account WHERE id = ?");
        credits.bind(1, *account_id);
        credits.step();
        // Control 0 means no limit; otherwise purchased 10 and used 10 is exhausted, used 9 is
        // not.
        exhausted = credits.column_int(2) != 0 && credits.column_int(1) >= credits.column_int(0);
    }
    if (exhausted) {
        outcome.errors.push_back(sandbox_errors::NoCredits());
        return outcome;
    }

    // Times come from the account's clock, so accounts with different offsets schedule
    // independently.
    const std::int64_t now = AccountNow(*account_id);
    // A negative delay counts as 0: the send is due at once and the next Settle() marks it sent.
    const std::int64_t due = now + std::max<std::int64_t>(0, options_.send_delay_seconds);
    {
        auto insert = db_.prepare("INSERT INTO send (account_id, kind, app, destiny, reference, "
                                  "text, file_type, file_name,"
                                  " file_content, question_options, created_at, due_at, expires_at)"
                                  " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, *account_id)
            .bind(2, row.kind)
            .bind(3, row.app)
            .bind(4, row.destiny)
            .bind(5, row.reference)
            .bind(6, row.text);
        // Absent optional fields are stored as NULL rather than empty text.
        const auto bind_optional = [&insert](int index, const std::optional<std::string>& value) {
            if (value)
                insert.bind(index, *value);
            else
                insert.bind_null(index);
        };
        bind_optional(7, row.file_type);
        bind_optional(8, row.file_name);
        bind_optional(9, row.file_content);
        bind_optional(10, row.question_options);
        // With now 1000, delay 5 and ttl 60, the row gets created 1000, due 1005 and expires 1065.
        insert.bind(11, now).bind(12, due).bind(
            13, due + std::max<std::int64_t>(0, options_.question_ttl_seconds));
        insert.run();
    }
    // The AUTOINCREMENT id of the row just inserted is the protocol handed back.
    const std::int64_t protocol = db_.last_insert_rowid();
    // The credit is charged in the same transaction as the insert, so a failed commit charges
    // nothing.
    db_.prepare("UPDATE account SET used = used + 1 WHERE id = ?").bind(1, *account_id).run();
    tx.commit();
    outcome.value = std::to_string(protocol);
    return outcome;
}

TOutcome<std::string> TSandboxStore::SendMessage(const TMessageSend& send) {
    // A message needs non-blank text; everything else is checked in Store().
    TSendRow row{"message", send.app, send.destiny, send.reference, send.text, {}, {}, {}, {}};
    TSandboxErrors problems;
    if (IsBlank(send.text))
        problems.push_back(sandbox_errors::MissingText());
    return Store(send.account, row, std::move(problems));
}

TOutcome<std::string> TSandboxStore::SendFile(const TFileSend& send) {
    // The type is checked alone, and the content checked against it only when the type is known,
    // so an unknown type yields one error rather than two.
    TSendRow row{"file",         send.app,  send.destiny,
                 send.reference, send.text, send.type,
                 send.filename,  {},        {}};
    // The accompanying text of a file is optional: the document is the message.
    TSandboxErrors problems;
    const bool known_type = IsKnownFileType(send.type);
    if (!known_type)
        problems.push_back(sandbox_errors::InvalidFileType());
    // Content checks stop at the first failure: missing, then undecodable, then not matching the
    // type.
    if (send.base64.empty()) {
        problems.push_back(sandbox_errors::MissingFileContent());
    } else if (auto content = DecodeBase64(send.base64); !content) {
        problems.push_back(sandbox_errors::InvalidBase64());
    } else if (known_type && !ContentMatchesType(*content, send.type)) {
        problems.push_back(sandbox_errors::ContentDoesNotMatchType(send.type));
    } else {
        // Only content that passed every check is stored, as the decoded bytes.
        row.file_content = std::move(*content);
    }
    if (IsBlank(send.filename))
        problems.push_back(sandbox_errors::MissingFileName());
    return Store(send.account, row, std::move(problems));
}

TOutcome<std::string> TSandboxStore::SendQuestion(const TQuestionSend& send) {
    // The options text is stored as given; it is parsed again when answers are judged.
    TSendRow row{"question", send.app, send.destiny, send.reference, send.text,
                 {},         {},       {},           send.options};
    TSandboxErrors problems;
    if (IsBlank(send.text))
        problems.push_back(sandbox_errors::MissingText());
    // Options that do not parse are refused here, before Store().
    if (!ParseQuestionOptions(send.options))
        problems.push_back(sandbox_errors::InvalidQuestionOptions());
    return Store(send.account, row, std::move(problems));
}

// Gives the next incoming id: one more than the largest numeric id across all accounts, so the
// seed's 18 to 22 lead to 23. Callers hold mutex_ and an open transaction.
std::string TSandboxStore::InsertIncoming(std::int64_t account_id, const std::string& phone,
                                          const std::string& datehour, const std::string& text) {
    auto next = db_.prepare("SELECT COALESCE(MAX(CAST(id AS INTEGER)), 0) + 1 FROM incoming");
    next.step();
    const std::string id = std::to_string(next.column_int(0));
    db_.prepare("INSERT INTO incoming (account_id, id, phone, datehour, message)"
                " VALUES (?, ?, ?, ?, ?)")
        .bind(1, account_id)
        .bind(2, id)
        .bind(3, phone)
        .bind(4, datehour)
        .bind(5, text)
        .run();
    // The id as text, the form the incoming rows hold.
    return id;
}

// Moves every send whose delay has run out to "sent" (for good: the flag is
// stored, so a clock that goes back never unsends), and lets the answering
// destinations answer their questions at that moment.
void TSandboxStore::Settle(std::int64_t now, std::optional<std::int64_t> account_id) {
    // Copy of one due row, so the query can be finished before any row is updated.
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
        // With an account, only that account's rows; without, every account's rows due at now.
        auto query =
            db_.prepare(account_id ? "SELECT id, account_id, due_at, kind, destiny,"
                                     " COALESCE(question_options, '') FROM send"
                                     " WHERE sent = 0 AND account_id = ?2 AND due_at <= ?1"
                                     " ORDER BY due_at, id"
                                   : "SELECT id, account_id, due_at, kind, destiny,"
                                     " COALESCE(question_options, '') FROM send"
                                     " WHERE sent = 0 AND due_at <= ?1 ORDER BY due_at, id");
        query.bind(1, now);
        // ?2 exists only in the per-account text, so it is bound only then.
        if (account_id)
            query.bind(2, *account_id);
        while (query.step())
            due.push_back({query.column_int(0), query.column_int(1), query.column_int(2),
                           query.column_text(3), query.column_text(4), query.column_text(5)});
    }
    for (const auto& row : due) {
        // sent_at is the scheduled time, not now, so a late Settle() still reports the time the
        // send fell due.
        db_.prepare("UPDATE send SET sent = 1, sent_at = due_at WHERE id = ?")
            .bind(1, row.id)
            .run();
        if (row.kind != "question")
            continue;
        // Options that do not parse count as none, which stops the first-option answer.
        const auto options = ParseQuestionOptions(row.options).value_or(std::vector<std::string>{});
        std::string answer;
        // Only the two answering destinations answer; a question to any other destination waits
        // for an operator answer.
        if (row.destiny == kAnswersFirstOption && !options.empty())
            answer = options.front();
        else if (row.destiny == kAnswersWrongly)
            answer = WrongAnswer(options);
        else
            continue;
        // The answer is dated at the send's due time, the same moment it was sent.
        db_.prepare("UPDATE send SET answer = ?, answered_at = ? WHERE id = ?")
            .bind(1, answer)
            .bind(2, row.due_at)
            .bind(3, row.id)
            .run();
        // The answer also arrives as an incoming message from the destination, dated with its
        // local time.
        InsertIncoming(row.account_id, row.destiny, FormatLocalDateTime(row.due_at), answer);
    }
}

// The send's state for any kind: QuestionState() is reused and its lone "not a question" error
// dropped, since a message or file has a state too.
TOutcome<TMessageState> TSandboxStore::MessageState(const TAccountRef& account,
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

// Settles the account at its own time, then reads the send; a protocol of another account or one
// that does not parse gives ProtocolNotFound.
TOutcome<TQuestionState> TSandboxStore::QuestionState(const TAccountRef& account,
                                                      const std::string& protocol) {
    TOutcome<TQuestionState> outcome;
    std::lock_guard lock(mutex_);
    TSqliteTransaction tx(db_);
    const auto account_id = AccountId(account);
    if (!account_id) {
        outcome.errors.push_back(sandbox_errors::InvalidAccount());
        return outcome;
    }
    const std::int64_t now = AccountNow(*account_id);
    // Without this, a send whose delay has passed would still read as unsent.
    Settle(now, *account_id);
    const auto id = ParseProtocol(protocol);
    auto& state = outcome.value;
    bool found = false;
    {
        // Read out and finished before the commit (see Store()).
        auto query = db_.prepare("SELECT kind, destiny, reference, sent, sent_at, expires_at,"
                                 " answer, COALESCE(question_options, '') FROM send"
                                 " WHERE id = ? AND account_id = ?");
        // A protocol that does not parse binds -1, which matches no row, and found stays false.
        query.bind(1, id.value_or(-1)).bind(2, *account_id);
        found = id && query.step();
        if (found) {
            state.message.destiny = query.column_text(1);
            state.message.reference = query.column_text(2);
            state.message.sent = query.column_int(3) != 0;
            if (state.message.sent)
                state.message.sent_datehour = FormatLocalDateTime(query.column_int(4));
            // An answer column that is not NULL, even empty, counts as answered.
            state.answered = !query.column_is_null(6);
            if (state.answered) {
                state.response = query.column_text(6);
                const auto options = ParseQuestionOptions(query.column_text(7));
                // Correct only when the stored options parse and accept the answer.
                state.answer_correct = options && AnswerMatchesOptions(state.response, *options);
            }
            // Only a sent, unanswered question can expire: with expires_at 1065, now 1065 is
            // expired and 1064 is not.
            state.expired = state.message.sent && !state.answered && now >= query.column_int(5);
            // The state is still filled in for other kinds; only the error tells the caller.
            if (query.column_text(0) != "question")
                outcome.errors.push_back(sandbox_errors::NotAQuestion());
        }
    }
    if (!found)
        outcome.errors.push_back(sandbox_errors::ProtocolNotFound());
    tx.commit();
    return outcome;
}

// Read-only lookup, with no transaction and no Settle(): credits change only when Store() charges
// one.
TOutcome<TCredits> TSandboxStore::Credits(const TAccountRef& account) {
    TOutcome<TCredits> outcome;
    std::lock_guard lock(mutex_);
    auto& query = db_.cached("SELECT access_key, activation_day, control, purchased, used"
                             " FROM account WHERE line = ?");
    TSqliteUse use(query);
    query.bind(1, account.line);
    // An unknown line and a wrong key give the same error, as in AccountId().
    if (!query.step() || !AccessKeyMatches(query.column_text(0), account.key)) {
        outcome.errors.push_back(sandbox_errors::InvalidAccount());
        return outcome;
    }
    outcome.value.activation_day = query.column_int(1);
    // false means the account has no credit limit (see Store()).
    outcome.value.control = query.column_int(2) != 0;
    outcome.value.purchased = query.column_int(3);
    outcome.value.used = query.column_int(4);
    return outcome;
}

// Returns the account's unread messages grouped by phone; Take marks them read in the same
// transaction, any other value leaves them unread.
TOutcome<std::vector<TConversation>> TSandboxStore::TakeNewConversations(const TAccountRef& account,
                                                                         EConversationRead read) {
    TOutcome<std::vector<TConversation>> outcome;
    std::lock_guard lock(mutex_);
    TSqliteTransaction tx(db_);
    const auto account_id = AccountId(account);
    if (!account_id) {
        outcome.errors.push_back(sandbox_errors::InvalidAccount());
        return outcome;
    }
    // Settling first lets automatic answers that fell due show up in this listing.
    Settle(AccountNow(*account_id), *account_id);
    // Conversations in the order their first unread message arrived; messages in arrival order.
    {
        auto query = db_.prepare(
            "SELECT i.phone, i.id, i.datehour, i.message FROM incoming i"
            " JOIN (SELECT phone, MIN(seq) AS first_seq FROM incoming"
            "       WHERE account_id = ?1 AND read = 0 GROUP BY phone) c ON c.phone = i.phone"
            " WHERE i.account_id = ?1 AND i.read = 0 ORDER BY c.first_seq, i.seq");
        query.bind(1, *account_id);
        auto& conversations = outcome.value;
        // Rows of one phone come consecutively from the ORDER BY, so a phone change starts a new
        // conversation.
        while (query.step()) {
            std::string phone = query.column_text(0);
            if (conversations.empty() || conversations.back().phone != phone)
                conversations.push_back({std::move(phone), {}});
            conversations.back().messages.push_back(
                {query.column_text(1), query.column_text(2), query.column_text(3)});
        }
    }
    // Marks every unread message of the account read, which matches exactly the rows just listed
    // inside this transaction.
    if (read == EConversationRead::Take)
        db_.prepare("UPDATE incoming SET read = 1 WHERE account_id = ? AND read = 0")
            .bind(1, *account_id)
            .run();
    tx.commit();
    return outcome;
}

// Read-only, ordered by the position given at seeding; an account with no lists of the kind gives
// an empty vector.
TOutcome<std::vector<TListEntry>> TSandboxStore::Lists(const TAccountRef& account, EListKind kind) {
    TOutcome<std::vector<TListEntry>> outcome;
    std::lock_guard lock(mutex_);
    const auto account_id = AccountId(account);
    if (!account_id) {
        outcome.errors.push_back(sandbox_errors::InvalidAccount());
        return outcome;
    }
    auto query = db_.prepare("SELECT id, descricao FROM list_entry"
                             " WHERE account_id = ? AND kind = ? ORDER BY position");
    query.bind(1, *account_id).bind(2, kind == EListKind::Group ? "group" : "broadcast");
    while (query.step())
        outcome.value.push_back({query.column_text(0), query.column_text(1)});
    return outcome;
}

// Operator command: adds one incoming message to the account of a line, checked by line only,
// without its access key, and returns its id. Bad input throws before the lock is taken.
std::string TSandboxStore::AddIncoming(const std::string& from, const std::string& text,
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
    std::lock_guard lock(mutex_);
    TSqliteTransaction tx(db_);
    std::int64_t account_id = 0;
    {
        auto account = db_.prepare("SELECT id FROM account WHERE line = ?");
        account.bind(1, line);
        // An unknown line is its own exception type, distinct from bad input.
        if (!account.step())
            throw ESandboxUnknownAccount("the sandbox has no line " + line);
        account_id = account.column_int(0);
    }
    // Dated with the account's own clock, like its sends.
    const std::string id =
        InsertIncoming(account_id, from, FormatLocalDateTime(AccountNow(account_id)), text);
    tx.commit();
    return id;
}

// The same rules as AddIncoming() applies to message text.
void TSandboxStore::CheckAnswerText(const std::string& text) {
    if (IsBlank(text))
        throw ESandboxCommandError("the answer text is empty");
    if (text.size() > kMaxTextBytes)
        throw ESandboxCommandError("the answer text is longer than " +
                                   std::to_string(kMaxTextBytes) + " bytes");
    if (!IsValidUtf8(text))
        throw ESandboxCommandError("the answer text is not valid UTF-8");
}

// Operator command: answers a sent, unanswered, unexpired question at its account's time,
// recording the answer on the send and as an incoming message from the destination.
void TSandboxStore::AnswerQuestion(const std::string& protocol, const std::string& text) {
    CheckAnswerText(text);
    std::lock_guard lock(mutex_);
    TSqliteTransaction tx(db_);
    // Settles every account at the store clock before the owning account is settled at its own
    // time.
    Settle(options_.clock());
    const auto id = ParseProtocol(protocol);
    std::int64_t account_id = 0;
    std::int64_t now = 0;
    std::string destiny;
    {
        // The question's own account decides what "now" is.
        auto owner = db_.prepare("SELECT account_id FROM send WHERE id = ?");
        owner.bind(1, id.value_or(-1));
        if (id && owner.step()) {
            // now stays 0 when the protocol is unknown; the next query then throws.
            now = AccountNow(owner.column_int(0));
            Settle(now, owner.column_int(0));
        }
    }
    {
        auto query =
            db_.prepare("SELECT account_id, destiny, sent, expires_at,"
                        " answer IS NOT NULL FROM send WHERE id = ? AND kind = 'question'");
        query.bind(1, id.value_or(-1));
        // Only questions match: a message or file protocol reads as no question.
        if (!id || !query.step())
            throw ESandboxCommandError("no question has the protocol '" + protocol + "'");
        // The checks run in order: unknown, not yet sent, already answered, expired; the first
        // that applies is thrown.
        if (query.column_int(2) == 0)
            throw ESandboxCommandError("question " + protocol +
                                       " has not been sent yet; try again after the send delay");
        if (query.column_int(4) != 0)
            throw ESandboxCommandError("question " + protocol + " is already answered");
        // Uses the account's own time, the same test QuestionState() applies.
        if (now >= query.column_int(3))
            throw ESandboxCommandError("question " + protocol + " has expired");
        account_id = query.column_int(0);
        destiny = query.column_text(1);
    }
    // *id is set here: the query above threw when it was empty.
    db_.prepare("UPDATE send SET answer = ?, answered_at = ? WHERE id = ?")
        .bind(1, text)
        .bind(2, now)
        .bind(3, *id)
        .run();
    InsertIncoming(account_id, destiny, FormatLocalDateTime(now), text);
    tx.commit();
}

// Deletes every row of every table, faults included, and seeds again; sqlite_sequence is
// untouched, so protocols carry on from where they were.
void TSandboxStore::Reset() {
    std::lock_guard lock(mutex_);
    TSqliteTransaction tx(db_);
    db_.exec("DELETE FROM send; DELETE FROM incoming; DELETE FROM list_entry; DELETE FROM fault;"
             " DELETE FROM account;");
    Seed();
    tx.commit();
}

// Counts sends of every account, sent or not.
std::int64_t TSandboxStore::CountSends() {
    std::lock_guard lock(mutex_);
    auto query = db_.prepare("SELECT COUNT(*) FROM send");
    query.step();
    return query.column_int(0);
}
