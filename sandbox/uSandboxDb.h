#pragma once
// A thin RAII layer over the SQLite C API: one connection, prepared statements
// with positional parameters. Every value reaches SQL through a bound parameter.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

class ESandboxDbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSqliteStatement {
public:
    TSqliteStatement(sqlite3* db, std::string_view sql);

    TSqliteStatement& bind(int index, std::int64_t value);
    TSqliteStatement& bind(int index, std::string_view value);
    TSqliteStatement& bind_null(int index);

    // Advances to the next row; false when the statement is done.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    std::int64_t column_int(int index) const;
    std::string column_text(int index) const;
    bool column_is_null(int index) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

class TSqliteConnection {
public:
    // path ":memory:" gives a private in-memory database.
    explicit TSqliteConnection(const std::string& path);

    void exec(std::string_view sql);
    TSqliteStatement prepare(std::string_view sql) { return TSqliteStatement(db_.get(), sql); }
    std::int64_t last_insert_rowid() const;
    std::int64_t changes() const;
    // True when SQLite could open the file for reading only (it does so
    // silently when the file or its folder is write-protected).
    bool read_only() const;

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Closer> db_;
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
