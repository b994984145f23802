#include "libraries/uCurlApi.h"

#include "libraries/uSharedLibrary.h"

#include <string>

namespace {

// The table, with libcurl's global set-up run under the table's lock before
// any thread can reach a function, and its tear-down when the program ends.
struct TCurlLibrary : TCurlApi {
    TCurlLibrary() {
        TSharedLibrary library("libcurl.so.4");
#define TORVANE_CURL_RESOLVE(name) library.Resolve("curl_" #name, name);
        TORVANE_CURL_FUNCTIONS(TORVANE_CURL_RESOLVE)
#undef TORVANE_CURL_RESOLVE
        const CURLcode rc = global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK)
            throw ELibraryUnavailable(std::string("Falha ao iniciar a biblioteca HTTP: ") +
                                      easy_strerror(rc));
        library.Keep();
    }
    ~TCurlLibrary() {
        global_cleanup();
    }
    TCurlLibrary(const TCurlLibrary&) = delete;
    TCurlLibrary& operator=(const TCurlLibrary&) = delete;
};

TLazyTable<TCurlLibrary> Library;

} // namespace

const TCurlApi& Curl() {
    return Library.Get();
}
