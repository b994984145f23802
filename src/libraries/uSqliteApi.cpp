/*
 * Defines Sqlite(), resolving each listed SQLite function from libsqlite3.so.0 on first call.
 */
#include "libraries/uSqliteApi.h"

#include "libraries/uSharedLibrary.h"

TORVANE_DEFINE_TABLE(TSqliteApi, Sqlite, "libsqlite3.so.0", "sqlite3_", TORVANE_SQLITE_FUNCTIONS)
