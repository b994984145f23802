// The database object: opening, schema, migrations and the first state.
#include "uSandboxDatabase.h"

#include <string>

namespace {

// Protocols are the numbers of the send table; AUTOINCREMENT never hands a
// number out twice in one database, not even after a reset.
constexpr std::int64_t kFirstProtocol = 100000;

// 2019-08-01 as a day count since 1899-12-30.
constexpr std::int64_t kSeedActivationDay = 43678;

constexpr int kSchemaVersion = 3;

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

// What a database of the second version lacks: failed deliveries, and faults
// that act after the call or carry a Retry-After. A column already there (a
// file that went back a version by hand) is left as it is.
const char* const kSchemaV3Columns[][3] = {
    {"send", "failed", "INTEGER NOT NULL DEFAULT 0"},
    {"fault", "after_call", "INTEGER NOT NULL DEFAULT 0"},
    {"fault", "retry_after", "INTEGER"},
};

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

std::int64_t UserVersion(TSqliteConnection& db) {
    auto query = db.prepare("PRAGMA user_version");
    query.step();
    return query.column_int(0);
}

bool HasColumn(TSqliteConnection& db, const std::string& table, const std::string& column) {
    auto query = db.prepare("SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    query.bind(1, table).bind(2, column);
    return query.step();
}

} // namespace

TSandboxDatabase::TSandboxDatabase(TSandboxStoreOptions options)
    : FOptions(std::move(options)), FDb(FOptions.path) {
    if (!FOptions.clock)
        FOptions.clock = SystemClockSeconds;
    if (FOptions.path != ":memory:") {
        RefuseReadOnly();
        FDb.exec("PRAGMA journal_mode=WAL");
        // The automatic checkpoints bring the log back to its start; this keeps the
        // file itself from staying at the size of the largest burst.
        FDb.exec("PRAGMA journal_size_limit=" + std::to_string(16 * 1024 * 1024));
    }
    std::lock_guard lock(FMutex);
    // Read inside the transaction: an operator command may open the same file
    // at the same moment, and only one of them fills or brings it up to date.
    TSqliteTransaction tx(FDb);
    const std::int64_t version = UserVersion(FDb);
    if (version == 0) {
        CreateSchema();
        Seed();
        Migrate(1);
    } else if (version > 0 && version < kSchemaVersion) {
        Migrate(version);
    } else if (version != kSchemaVersion) {
        throw ESandboxDbError("database " + FOptions.path +
                              " was written by another version of the sandbox");
    }
    tx.commit();
}

// A database that cannot be written would let the sandbox listen and then fail
// every send; it is refused before anything is served. Writing the schema
// version as it is proves the file, its log and its folder writable.
void TSandboxDatabase::RefuseReadOnly() {
    const auto refuse = [this](const std::string& why) {
        return ESandboxDbError("database " + FOptions.path + " cannot be written: " + why);
    };
    if (FDb.read_only())
        throw refuse("it is read-only");
    try {
        FDb.exec("PRAGMA user_version = " + std::to_string(UserVersion(FDb)));
    } catch (const ESandboxDbError& e) {
        throw refuse(e.what());
    }
}

void TSandboxDatabase::CreateSchema() {
    FDb.exec(kSchema);
    FDb.prepare("INSERT INTO sqlite_sequence (name, seq) VALUES ('send', ?)")
        .bind(1, kFirstProtocol - 1)
        .run();
    FDb.exec("PRAGMA user_version = 1");
}

void TSandboxDatabase::Migrate(std::int64_t fromVersion) {
    if (fromVersion < 2)
        FDb.exec(kSchemaV2);
    if (fromVersion < 3)
        for (const auto& [table, column, type] : kSchemaV3Columns)
            if (!HasColumn(FDb, table, column))
                FDb.exec(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " +
                         type);
    // Delays always acted after the call.
    if (fromVersion < 3)
        FDb.exec("UPDATE fault SET after_call = 1 WHERE kind = 'delay'");
    FDb.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
}

void TSandboxDatabase::Seed() {
    FDb.prepare("INSERT INTO account (line, access_key, purchased, used, control, activation_day)"
                " VALUES (?, ?, ?, 0, 1, ?)")
        .bind(1, kSeedLine)
        .bind(2, kSeedAccessKey)
        .bind(3, FOptions.seed_credits)
        .bind(4, kSeedActivationDay)
        .run();
    const std::int64_t account = FDb.last_insert_rowid();
    SeedLists(account);

    // Three unread conversations; their order of arrival decides the order of the listing.
    struct IncomingSeed {
        const char* id;
        const char* phone;
        const char* datehour;
        const char* message;
    };
    const IncomingSeed incoming[] = {
        {"21", "5511940001234", "2019-08-08T19:09:52", "Oi"},
        {"18", "5511930004321", "2019-08-08T15:17:01", "Oi"},
        {"19", "5511930004321", "2019-08-08T18:18:18", "Boa tarde"},
        {"20", "551140002222", "2019-08-08T19:09:52", "Oi"},
        {"22", "551140002222", "2019-08-08T19:09:58", "Boa noite"},
    };
    auto insert = FDb.prepare("INSERT INTO incoming (account_id, id, phone, datehour, message)"
                              " VALUES (?, ?, ?, ?, ?)");
    for (const auto& message : incoming) {
        TSqliteUse use(insert);
        insert.bind(1, account)
            .bind(2, message.id)
            .bind(3, message.phone)
            .bind(4, message.datehour)
            .bind(5, message.message)
            .run();
    }
}

void TSandboxDatabase::SeedLists(std::int64_t accountId) {
    struct ListSeed {
        const char* kind;
        const char* id;
        const char* descricao;
    };
    const ListSeed lists[] = {{"group", "1001", "Equipe de Vendas"},
                              {"group", "1002", "Suporte Técnico"},
                              {"broadcast", "2001", "Clientes Ouro"},
                              {"broadcast", "2002", "Promoções da Semana"}};
    std::int64_t position = 0;
    auto insert = FDb.prepare("INSERT INTO list_entry (account_id, kind, id, descricao, position)"
                              " VALUES (?, ?, ?, ?, ?)");
    for (const auto& list : lists) {
        TSqliteUse use(insert);
        insert.bind(1, accountId)
            .bind(2, list.kind)
            .bind(3, list.id)
            .bind(4, list.descricao)
            .bind(5, position++)
            .run();
    }
}
