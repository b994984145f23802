#pragma once
// The one thin layer over the SQLite C API, shared by the request history and
// the sandbox: a connection, statements prepared once and run many times, and
// every failure turned into ESqliteError in one place. Every value reaches SQL
// through a bound parameter.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

class ESqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSqliteStatement {
public:
    TSqliteStatement(sqlite3* db, std::string_view sql);

    // Text and blobs are bound without a copy: the bytes must stay in place
    // until the statement has run (a file's Base64 would otherwise be copied
    // once more). A temporary string is the exception, copied so that it may go.
    TSqliteStatement& bind(int index, std::int64_t value);
    TSqliteStatement& bind(int index, std::string_view text);
    template <class T>
    requires std::same_as<T, std::string> TSqliteStatement& bind(int index, T&& text) {
        return bind_copy(index, text);
    }
    TSqliteStatement& bind_blob(int index, std::string_view bytes); // empty: a zero-length blob
    TSqliteStatement& bind_null(int index);

    // Advances to the next row; false when the statement is done.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    // Makes it ready for another use: rows left unread, bindings cleared, and
    // no read transaction held open.
    void reset();

    std::int64_t column_int(int index) const;
    std::string column_text(int index) const; // text or blob bytes alike
    bool column_is_null(int index) const;

private:
    TSqliteStatement& bind_copy(int index, std::string_view text);
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// Resets a statement that is used again and again when the scope ends, rows
// read or not, whatever threw.
class TSqliteUse {
public:
    explicit TSqliteUse(TSqliteStatement& statement) : statement_(statement) {}
    ~TSqliteUse() { statement_.reset(); }
    TSqliteUse(const TSqliteUse&) = delete;
    TSqliteUse& operator=(const TSqliteUse&) = delete;

private:
    TSqliteStatement& statement_;
};

struct TSqliteOpen {
    int busy_timeout_ms = 5000;
    bool follow_link = true; // false: a path that is a symbolic link is refused
};

class TSqliteConnection {
public:
    // path ":memory:" gives a private in-memory database.
    explicit TSqliteConnection(const std::string& path, TSqliteOpen how = {});

    void exec(std::string_view sql);
    TSqliteStatement prepare(std::string_view sql) { return TSqliteStatement(db_.get(), sql); }
    // The statement for `sql`, prepared on its first use and kept for the
    // connection's life: for the statements run on every request. Use it under
    // a TSqliteUse, and never while another use of the same text is open.
    TSqliteStatement& cached(const std::string& sql);
    std::int64_t last_insert_rowid() const;
    std::int64_t changes() const;
    // True when SQLite could open the file for reading only (it does so
    // silently when the file or its folder is write-protected).
    bool read_only() const;
    // Whether `table` has `column`.
    bool has_column(std::string_view table, std::string_view column);
    // Defines name(a, b) for this connection's SQL: 1 when `test` holds for
    // the two values as text (NULL reads as empty), else 0.
    void define_test(const char* name,
                     std::function<bool(std::string_view, std::string_view)> test);

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Closer> db_;
    // Declared after db_, so that the statements are finalized before it closes.
    std::unordered_map<std::string, TSqliteStatement> cached_;
};

// BEGIN IMMEDIATE on construction, ROLLBACK on destruction unless commit() ran:
// a failure anywhere inside leaves the database as it was.
class TSqliteTransaction {
public:
    explicit TSqliteTransaction(TSqliteConnection& db);
    ~TSqliteTransaction();
    TSqliteTransaction(const TSqliteTransaction&) = delete;
    TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;
    void commit();

private:
    TSqliteConnection& db_;
    bool done_ = false;
};
