// The tables of src/libraries: every function each one lists is found in the
// library installed, and a missing library or function is an exception that
// names it, never an abort.
#include "libraries/uCryptoApi.h"
#include "libraries/uCurlApi.h"
#include "libraries/uSharedLibrary.h"
#include "libraries/uSqliteApi.h"
#include "libraries/uSslApi.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

void (*Unused)() = nullptr;

struct TMissing {
    const char* soname;
    const char* symbol; // nullptr: the library itself is missing
    std::vector<std::string> named;
};

TEST(Libraries, AMissingLibraryOrFunctionIsAnExceptionNamingIt) {
    const TMissing cases[] = {
        {"libtorvane-nowhere.so.9", nullptr, {"libtorvane-nowhere.so.9"}},
        {"libsqlite3.so.0",
         "sqlite3_torvane_nowhere",
         {"libsqlite3.so.0", "sqlite3_torvane_nowhere"}},
        {"libcurl.so.4", "curl_torvane_nowhere", {"libcurl.so.4", "curl_torvane_nowhere"}},
    };
    for (const TMissing& c : cases) {
        SCOPED_TRACE(c.soname);
        std::string message;
        try {
            TSharedLibrary library(c.soname);
            if (c.symbol != nullptr)
                library.Resolve(c.symbol, Unused);
        } catch (const ELibraryUnavailable& e) {
            message = e.what();
        } catch (...) {
            ADD_FAILURE() << "not an ELibraryUnavailable";
        }
        ASSERT_FALSE(message.empty()) << "no failure";
        for (const std::string& name : c.named)
            EXPECT_NE(message.find(name), std::string::npos) << message;
    }
}

// A table whose construction fails is tried again on its next use, and one
// that was built is the same table for every thread.
struct TFlaky {
    static inline int Attempts = 0;
    int attempt;
    TFlaky() : attempt(++Attempts) {
        if (attempt == 1)
            throw ELibraryUnavailable("first attempt");
    }
};

TEST(Libraries, ATableIsBuiltOnceAfterAFailedAttempt) {
    TLazyTable<TFlaky> table;
    EXPECT_THROW(table.Get(), ELibraryUnavailable);
    std::vector<const TFlaky*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &table.Get(); });
    for (std::thread& t : threads)
        t.join();
    for (const TFlaky* s : seen)
        EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(seen[0]->attempt, 2);
    EXPECT_EQ(TFlaky::Attempts, 2);
}

TEST(Libraries, EveryListedFunctionIsFoundAndCallable) {
    // Each table throws, naming the function, if the installed library lacks one.
    ASSERT_NO_THROW(Curl());
    ASSERT_NO_THROW(Sqlite());
    ASSERT_NO_THROW(Crypto());
    ASSERT_NO_THROW(Ssl());
    EXPECT_STREQ(Curl().easy_strerror(CURLE_OK), "No error");
    EXPECT_STREQ(Sqlite().errstr(SQLITE_OK), "not an error");
    unsigned char out[8] = {};
    EXPECT_EQ(Crypto().EVP_EncodeBlock(out, reinterpret_cast<const unsigned char*>("ab"), 2), 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(out), "YWI=");
    EXPECT_NE(Ssl().SSL_CTX_get_cert_store, nullptr);
}

} // namespace
