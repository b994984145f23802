/*
 * Wraps SQLite by routing every call through the Sqlite() function table and turning each non-OK
 * result into ESqliteError via Fail or Check, which add the connection's current message.
 * Statements own their sqlite3_stmt; they bind by index, step row by row and reset for reuse. The
 * connection owns the handle and a cache of statements keyed by SQL text. TSqliteTransaction pairs
 * BEGIN IMMEDIATE with COMMIT, or with ROLLBACK on destruction.
 */
#include "storage/uSqlite.h"

#include "libraries/uSqliteApi.h"

#include <utility>

namespace {

// A null db means open_v2 gave no handle, so there is no handle to ask for a message.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
    throw ESqliteError(what + ": " + (db ? Sqlite().errmsg(db) : "out of memory"));
}

void Check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK)
        Fail(db, what);
}

// A NULL value gives a null pointer and reads as an empty view. Bytes are read after the text,
// because the text conversion can change the byte count.
std::string_view TextOf(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(Sqlite().value_text(value));
    if (text == nullptr)
        return {};
    return {text, static_cast<std::size_t>(Sqlite().value_bytes(value))};
}

using TTest = std::function<bool(std::string_view, std::string_view)>;

void RunTest(sqlite3_context* context, int, sqlite3_value** args) {
    const auto* test = static_cast<const TTest*>(Sqlite().user_data(context));
    const std::string_view a = TextOf(args[0]);
    Sqlite().result_int(context, (*test)(a, TextOf(args[1])) ? 1 : 0);
}

} // namespace

void TSqliteStatement::Finalizer::operator()(sqlite3_stmt* stmt) const {
    Sqlite().finalize(stmt);
}

// prepare_v2 may leave a handle even when it fails, so the handle is finalized before throwing;
// finalizing null does nothing.
TSqliteStatement::TSqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    sqlite3_stmt* raw = nullptr;
    if (Sqlite().prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        Sqlite().finalize(raw);
        Fail(db, "cannot prepare statement");
    }
    stmt_.reset(raw);
}

TSqliteStatement& TSqliteStatement::bind(int index, std::int64_t value) {
    Check(db_, Sqlite().bind_int64(stmt_.get(), index, value), "cannot bind parameter");
    return *this;
}

// An empty view may have a null data pointer, which SQLite would bind as NULL. The "" literal
// keeps it an empty text. SQLITE_STATIC means the caller's bytes must outlive the run.
TSqliteStatement& TSqliteStatement::bind(int index, std::string_view text) {
    Check(db_,
          Sqlite().bind_text64(stmt_.get(), index, text.empty() ? "" : text.data(), text.size(),
                               SQLITE_STATIC, SQLITE_UTF8),
          "cannot bind parameter");
    return *this;
}

TSqliteStatement& TSqliteStatement::bind_copy(int index, std::string_view text) {
    Check(db_,
          Sqlite().bind_text64(stmt_.get(), index, text.empty() ? "" : text.data(), text.size(),
                               SQLITE_TRANSIENT, SQLITE_UTF8),
          "cannot bind parameter");
    return *this;
}

TSqliteStatement& TSqliteStatement::bind_blob(int index, std::string_view bytes) {
    Check(db_,
          Sqlite().bind_blob64(stmt_.get(), index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                               SQLITE_STATIC),
          "cannot bind parameter");
    return *this;
}

TSqliteStatement& TSqliteStatement::bind_null(int index) {
    Check(db_, Sqlite().bind_null(stmt_.get(), index), "cannot bind parameter");
    return *this;
}

// Fail does not return, so no value is needed after it.
bool TSqliteStatement::step() {
    const int rc = Sqlite().step(stmt_.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    Fail(db_, "statement failed");
}

void TSqliteStatement::run() {
    while (step()) {
    }
}

// reset's result is not checked, so an earlier failed step is not thrown again here, and
// TSqliteUse's destructor never throws.
void TSqliteStatement::reset() {
    Sqlite().reset(stmt_.get());
    Sqlite().clear_bindings(stmt_.get());
}

std::int64_t TSqliteStatement::column_int(int index) const {
    return Sqlite().column_int64(stmt_.get(), index);
}

std::string TSqliteStatement::column_text(int index) const {
    // Blob first: it reads a blob's bytes as they are and text alike.
    const void* data = Sqlite().column_blob(stmt_.get(), index);
    // The size is taken after column_blob, the call that fixes the value's byte form.
    const int size = Sqlite().column_bytes(stmt_.get(), index);
    if (data == nullptr)
        return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

bool TSqliteStatement::column_is_null(int index) const {
    return Sqlite().column_type(stmt_.get(), index) == SQLITE_NULL;
}

// A statement is prepared only on the first miss. The returned reference stays valid because
// unordered_map does not move its elements when it rehashes.
TSqliteStatement& TSqliteConnection::cached(const std::string& sql) {
    auto found = cached_.find(sql);
    if (found == cached_.end())
        found = cached_.emplace(sql, prepare(sql)).first;
    return found->second;
}

void TSqliteConnection::Closer::operator()(sqlite3* db) const {
    Sqlite().close_v2(db);
}

// db_ takes the handle even when opening fails, so it is closed when Fail throws. Without
// follow_link, SQLITE_OPEN_NOFOLLOW refuses a path that is a symbolic link.
TSqliteConnection::TSqliteConnection(const std::string& path, TSqliteOpen how) {
    sqlite3* raw = nullptr;
    const int rc =
        Sqlite().open_v2(path.c_str(), &raw,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX |
                             (how.follow_link ? 0 : SQLITE_OPEN_NOFOLLOW),
                         nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK)
        Fail(raw, "cannot open database " + path);
    Sqlite().busy_timeout(raw, how.busy_timeout_ms);
}

void TSqliteConnection::exec(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    const int rc = Sqlite().exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // Uses exec's own message when there is one, else the generic text for the code.
        std::string what = message ? message : Sqlite().errstr(rc);
        Sqlite().free(message);
        throw ESqliteError("database error: " + what);
    }
}

std::int64_t TSqliteConnection::last_insert_rowid() const {
    return Sqlite().last_insert_rowid(db_.get());
}

bool TSqliteConnection::read_only() const {
    return Sqlite().db_readonly(db_.get(), "main") == 1;
}

std::int64_t TSqliteConnection::changes() const {
    return Sqlite().changes(db_.get());
}

// LIMIT 0 means the probe is only prepared, never stepped. Preparing fails when the table or the
// column does not exist.
bool TSqliteConnection::has_column(std::string_view table, std::string_view column) {
    // Names cannot be bound; they come from the program's own constants only.
    const std::string probe =
        "SELECT " + std::string(column) + " FROM " + std::string(table) + " LIMIT 0";
    sqlite3_stmt* raw = nullptr;
    const int rc = Sqlite().prepare_v2(db_.get(), probe.c_str(), -1, &raw, nullptr);
    Sqlite().finalize(raw);
    return rc == SQLITE_OK;
}

void TSqliteConnection::define_test(const char* name,
                                    std::function<bool(std::string_view, std::string_view)> test) {
    auto* held = new TTest(std::move(test)); // owned by SQLite from here: freed by the destructor
    Check(db_.get(),
          Sqlite().create_function_v2(db_.get(), name, 2, SQLITE_UTF8, held, &RunTest, nullptr,
                                      nullptr, [](void* p) { delete static_cast<TTest*>(p); }),
          "cannot define function");
}

// IMMEDIATE takes the write lock at once, waiting up to the busy timeout, rather than at the first
// write.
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

// done_ is set only after COMMIT succeeds, so a failed commit still rolls back in the destructor.
void TSqliteTransaction::commit() {
    db_.exec("COMMIT");
    done_ = true;
}
