/*
 * Declares the table of SQLite function pointers, listed once in TORVANE_SQLITE_FUNCTIONS without
 * their sqlite3_ prefix. TSqliteApi expands the list into members typed from <sqlite3.h>.
 * TORVANE_DEFINE_TABLE in uSqliteApi.cpp expands it again, looking each one up as "sqlite3_" +
 * name in libsqlite3.so.0. Sqlite() builds the table under a lock on its first call and returns
 * that same table afterwards. A missing library or function throws ELibraryUnavailable and leaves
 * no table, and the next call tries again.
 */
#pragma once
// SQLite's functions the history and the sandbox's store call, opened on first
// use (uSharedLibrary.h). <sqlite3.h> is here for its types and constants only.
#include <sqlite3.h>

// Each function by its name without "sqlite3_"; a call is Sqlite().step(stmt).
#define TORVANE_SQLITE_FUNCTIONS(X)                                                                \
    X(bind_blob64)                                                                                 \
    X(bind_int64)                                                                                  \
    X(bind_null)                                                                                   \
    X(bind_text64)                                                                                 \
    X(busy_timeout)                                                                                \
    X(changes)                                                                                     \
    X(clear_bindings)                                                                              \
    X(close_v2)                                                                                    \
    X(column_blob)                                                                                 \
    X(column_bytes)                                                                                \
    X(column_int64)                                                                                \
    X(column_type)                                                                                 \
    X(create_function_v2)                                                                          \
    X(db_readonly)                                                                                 \
    X(errmsg)                                                                                      \
    X(errstr)                                                                                      \
    X(exec)                                                                                        \
    X(finalize)                                                                                    \
    X(free)                                                                                        \
    X(last_insert_rowid)                                                                           \
    X(open_v2)                                                                                     \
    X(prepare_v2)                                                                                  \
    X(reset)                                                                                       \
    X(result_int)                                                                                  \
    X(step)                                                                                        \
    X(user_data)                                                                                   \
    X(value_bytes)                                                                                 \
    X(value_text)

// A TSqliteApi made directly holds only nulls; the one Sqlite() returns has every member found,
// since TTableOf throws before a partial table is kept.
struct TSqliteApi {
// X(step) gives a member step of type int (*)(sqlite3_stmt*). X(free) gives a member named free,
// so Sqlite().free(p) calls sqlite3_free and never the C library's free.
#define TORVANE_SQLITE_POINTER(name) decltype(&::sqlite3_##name) name = nullptr;
    // One member per listed name; a name missing from the included <sqlite3.h> fails to compile
    // here, before any lookup at run time.
    TORVANE_SQLITE_FUNCTIONS(TORVANE_SQLITE_POINTER)
#undef TORVANE_SQLITE_POINTER
};

// libsqlite3.so.0; throws ELibraryUnavailable when the library or a function is missing.
const TSqliteApi& Sqlite();
