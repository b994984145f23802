#include "libraries/uSqliteApi.h"

#include "libraries/uSharedLibrary.h"

namespace {

struct TSqliteLibrary : TSqliteApi {
    TSqliteLibrary() {
        TSharedLibrary library("libsqlite3.so.0");
#define TORVANE_SQLITE_RESOLVE(name) library.Resolve("sqlite3_" #name, name);
        TORVANE_SQLITE_FUNCTIONS(TORVANE_SQLITE_RESOLVE)
#undef TORVANE_SQLITE_RESOLVE
        library.Keep();
    }
};

TLazyTable<TSqliteLibrary> Library;

} // namespace

const TSqliteApi& Sqlite() {
    return Library.Get();
}
