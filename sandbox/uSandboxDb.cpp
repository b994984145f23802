/*
 * Wraps the SQLite C API in three owning types. The connection opens a file for reading and
 * writing, creates it when needed and serializes threads. The statement prepares, binds, steps and
 * reads columns. The transaction begins at once and rolls back unless it is committed. Each
 * failing call throws ESandboxDbError with SQLite's own message, so callers never check return
 * codes. Statements keep the raw connection handle only to read that message.
 */
#include "uSandboxDb.h"

#include <sqlite3.h>

namespace {

// A null handle means SQLite could not allocate a connection, so there is no handle to ask for a
// message. [[noreturn]] lets step() end without a return.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
    throw ESandboxDbError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

void TSqliteStatement::Finalizer::operator()(sqlite3_stmt* stmt) const {
    sqlite3_finalize(stmt);
}

// Only the first statement of `sql` is compiled: the tail pointer is ignored, so any text after it
// is never run. On failure `raw` may still hold a partial statement, so it is finalized before
// throwing.
TSqliteStatement::TSqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(raw);
        Fail(db, "cannot prepare statement");
    }
    stmt_.reset(raw);
}

// Indexes start at 1, as in SQLite. Returning *this lets binds chain, as in .bind(1, a).bind(2,
// b).
TSqliteStatement& TSqliteStatement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK)
        Fail(db_, "cannot bind parameter");
    return *this;
}

TSqliteStatement& TSqliteStatement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's buffer may go away.
    if (sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK)
        Fail(db_, "cannot bind parameter");
    return *this;
}

TSqliteStatement& TSqliteStatement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_.get(), index) != SQLITE_OK)
        Fail(db_, "cannot bind parameter");
    return *this;
}

// SQLITE_BUSY after the busy timeout, constraint violations and every other code throw. A caller
// only ever sees a row (true) or the end (false).
bool TSqliteStatement::step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    Fail(db_, "statement failed");
}

// Steps to the end and discards any rows; used for INSERT and UPDATE statements.
void TSqliteStatement::run() {
    while (step()) {
    }
}

std::int64_t TSqliteStatement::column_int(int index) const {
    return sqlite3_column_int64(stmt_.get(), index);
}

// SQL NULL comes back as an empty string, so column_is_null is what tells NULL from "". The text
// is fetched before its byte count, the order SQLite needs for the size to match the converted
// text.
std::string TSqliteStatement::column_text(int index) const {
    const auto* text = sqlite3_column_text(stmt_.get(), index);
    const int size = sqlite3_column_bytes(stmt_.get(), index);
    if (text == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

bool TSqliteStatement::column_is_null(int index) const {
    return sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL;
}

void TSqliteConnection::Closer::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

// The handle is owned before rc is checked. When opening fails, the exception unwinds db_ and
// Closer still closes it. The busy timeout makes a locked file wait up to five seconds before
// steps report SQLITE_BUSY.
TSqliteConnection::TSqliteConnection(const std::string& path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK)
        Fail(raw, "cannot open database " + path);
    sqlite3_busy_timeout(raw, 5000);
}

// Unlike the statement constructor, sqlite3_exec runs every statement in the text. The copy
// supplies the terminating NUL that it needs.
void TSqliteConnection::exec(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string what = message ? message : "unknown error";
        sqlite3_free(message);
        throw ESandboxDbError("database error: " + what);
    }
}

std::int64_t TSqliteConnection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_.get());
}

bool TSqliteConnection::read_only() const {
    return sqlite3_db_readonly(db_.get(), "main") == 1;
}

std::int64_t TSqliteConnection::changes() const {
    return sqlite3_changes(db_.get());
}

// IMMEDIATE takes the write lock at the start. Two writers then wait here, within the busy
// timeout, rather than failing later when one tries to upgrade its lock.
TSqliteTransaction::TSqliteTransaction(TSqliteConnection& db) : db_(db) {
    db_.exec("BEGIN IMMEDIATE");
}

TSqliteTransaction::~TSqliteTransaction() {
    if (!done_) {
        try {
            db_.exec("ROLLBACK");
        } catch (...) {
            // Nothing more can be done from a destructor; SQLite rolls back on close anyway.
        }
    }
}

// done_ is set only after COMMIT succeeds. If COMMIT throws, the destructor still tries a
// ROLLBACK.
void TSqliteTransaction::commit() {
    db_.exec("COMMIT");
    done_ = true;
}
