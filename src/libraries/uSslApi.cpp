#include "libraries/uSslApi.h"

#include "libraries/uSharedLibrary.h"

namespace {

struct TSslLibrary : TSslApi {
    TSslLibrary() {
        TSharedLibrary library("libssl.so.3");
#define TORVANE_SSL_RESOLVE(name) library.Resolve(#name, name);
        TORVANE_SSL_FUNCTIONS(TORVANE_SSL_RESOLVE)
#undef TORVANE_SSL_RESOLVE
        library.Keep();
    }
};

TLazyTable<TSslLibrary> Library;

} // namespace

const TSslApi& Ssl() {
    return Library.Get();
}
