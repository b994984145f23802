// The window's program opens libcurl, OpenSSL and SQLite on their first use
// instead of at start. Linked as they are, the dynamic loader maps and
// relocates them and the two dozen libraries libcurl brings before the window
// can be drawn, for a call, a digest or the history that all come later.
//
// Every function of theirs that the program calls is defined here under its
// own name, forwarding to the library's function, which is looked up once. The
// definitions are hidden (this file is built with hidden visibility), so the
// libraries' calls among themselves never come back here. These objects are
// linked into the window's program ahead of the libraries and with
// --as-needed, so nothing leaves the libraries needed at start; the
// command-line client and the sandbox link them as usual. A function used
// anywhere in the program and missing here is taken from the library directly,
// which makes the library needed at start again: the build's check of the
// window's needed libraries says so.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sqlite3.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

static_assert(OPENSSL_VERSION_MAJOR == 3, "the names opened below are OpenSSL 3's");

namespace {

// A shared library opened the first time one of its functions is looked up.
class TDeferredLibrary {
public:
    constexpr explicit TDeferredLibrary(const char* SoName) : FSoName(SoName) {}

    template <typename TFunction> TFunction Function(const char* Name) {
        return reinterpret_cast<TFunction>(Symbol(Name));
    }

private:
    // A library the package depends on is missing or broken: the program
    // cannot go on, as when the loader fails at start.
    [[noreturn]] static void Fail() {
        std::fprintf(stderr, "torvane-demo: %s\n", dlerror());
        std::abort();
    }

    void* Symbol(const char* Name) {
        std::call_once(FOpened, [this] {
            FHandle = dlopen(FSoName, RTLD_NOW | RTLD_LOCAL);
            if (FHandle == nullptr)
                Fail();
        });
        void* Found = dlsym(FHandle, Name);
        if (Found == nullptr)
            Fail();
        return Found;
    }

    const char* FSoName;
    std::once_flag FOpened;
    void* FHandle = nullptr;
};

TDeferredLibrary Curl("libcurl.so.4");
TDeferredLibrary Ssl("libssl.so.3");
TDeferredLibrary Crypto("libcrypto.so.3");
TDeferredLibrary Sqlite("libsqlite3.so.0");

template <typename TFunction> struct TReturnOf;
template <typename TReturn, typename... TArgs> struct TReturnOf<TReturn (*)(TArgs...)> {
    using Type = TReturn;
};

} // namespace

// Defines NAME with the parameters PARAMS as the library declares it, calling
// the library's NAME with ARGS.
#define TORVANE_DEFERRED(LIBRARY, NAME, PARAMS, ARGS)                                              \
    extern "C" TReturnOf<decltype(&NAME)>::Type NAME PARAMS {                                      \
        static const auto Real = LIBRARY.Function<decltype(&NAME)>(#NAME);                         \
        return Real ARGS;                                                                          \
    }

TORVANE_DEFERRED(Curl, curl_global_init, (long flags), (flags))
TORVANE_DEFERRED(Curl, curl_global_cleanup, (), ())
TORVANE_DEFERRED(Curl, curl_easy_init, (), ())
TORVANE_DEFERRED(Curl, curl_easy_cleanup, (CURL * curl), (curl))
TORVANE_DEFERRED(Curl, curl_easy_strerror, (CURLcode code), (code))
TORVANE_DEFERRED(Curl, curl_free, (void* p), (p))
TORVANE_DEFERRED(Curl, curl_multi_init, (), ())
TORVANE_DEFERRED(Curl, curl_multi_cleanup, (CURLM * multi), (multi))
TORVANE_DEFERRED(Curl, curl_multi_add_handle, (CURLM * multi, CURL* easy), (multi, easy))
TORVANE_DEFERRED(Curl, curl_multi_remove_handle, (CURLM * multi, CURL* easy), (multi, easy))
TORVANE_DEFERRED(Curl, curl_multi_perform, (CURLM * multi, int* running), (multi, running))
TORVANE_DEFERRED(Curl, curl_multi_poll,
                 (CURLM * multi, curl_waitfd extra[], unsigned extraCount, int timeoutMs,
                  int* ready),
                 (multi, extra, extraCount, timeoutMs, ready))
TORVANE_DEFERRED(Curl, curl_multi_wakeup, (CURLM * multi), (multi))
TORVANE_DEFERRED(Curl, curl_multi_info_read, (CURLM * multi, int* queued), (multi, queued))
TORVANE_DEFERRED(Curl, curl_multi_strerror, (CURLMcode code), (code))
TORVANE_DEFERRED(Curl, curl_slist_append, (curl_slist * list, const char* data), (list, data))
TORVANE_DEFERRED(Curl, curl_slist_free_all, (curl_slist * list), (list))
TORVANE_DEFERRED(Curl, curl_url, (), ())
TORVANE_DEFERRED(Curl, curl_url_cleanup, (CURLU * url), (url))
TORVANE_DEFERRED(Curl, curl_url_get, (CURLU * url, CURLUPart what, char** part, unsigned flags),
                 (url, what, part, flags))
TORVANE_DEFERRED(Curl, curl_url_set,
                 (CURLU * url, CURLUPart what, const char* part, unsigned flags),
                 (url, what, part, flags))

// The two functions with a variable argument take exactly one value after the
// option, of the type the option's number range names (as libcurl reads it).
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    static const auto Real = Curl.Function<decltype(&curl_easy_setopt)>("curl_easy_setopt");
    va_list Value;
    va_start(Value, option);
    CURLcode Result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        Result = Real(curl, option, va_arg(Value, long));
    else if (option < CURLOPTTYPE_OFF_T)
        Result = Real(curl, option, va_arg(Value, void*)); // data and function pointers
    else if (option < CURLOPTTYPE_BLOB)
        Result = Real(curl, option, va_arg(Value, curl_off_t));
    else
        Result = Real(curl, option, va_arg(Value, void*));
    va_end(Value);
    return Result;
}

extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    static const auto Real = Curl.Function<decltype(&curl_easy_getinfo)>("curl_easy_getinfo");
    va_list Value;
    va_start(Value, info);
    void* Out = va_arg(Value, void*); // every item is written through a pointer
    va_end(Value);
    return Real(curl, info, Out);
}

TORVANE_DEFERRED(Crypto, ERR_clear_error, (), ())
TORVANE_DEFERRED(Crypto, EVP_md5, (), ())
TORVANE_DEFERRED(Crypto, EVP_MD_CTX_new, (), ())
TORVANE_DEFERRED(Crypto, EVP_MD_CTX_free, (EVP_MD_CTX * context), (context))
TORVANE_DEFERRED(Crypto, EVP_DigestInit_ex,
                 (EVP_MD_CTX * context, const EVP_MD* type, ENGINE* engine),
                 (context, type, engine))
TORVANE_DEFERRED(Crypto, EVP_DigestUpdate, (EVP_MD_CTX * context, const void* data, size_t size),
                 (context, data, size))
TORVANE_DEFERRED(Crypto, EVP_DigestFinal_ex,
                 (EVP_MD_CTX * context, unsigned char* digest, unsigned* size),
                 (context, digest, size))
TORVANE_DEFERRED(Crypto, EVP_EncodeBlock, (unsigned char* out, const unsigned char* in, int size),
                 (out, in, size))
TORVANE_DEFERRED(Crypto, X509_STORE_load_file, (X509_STORE * store, const char* file),
                 (store, file))
TORVANE_DEFERRED(Ssl, SSL_CTX_get_cert_store, (const SSL_CTX* context), (context))

TORVANE_DEFERRED(Sqlite, sqlite3_open_v2,
                 (const char* file, sqlite3** db, int flags, const char* vfs),
                 (file, db, flags, vfs))
TORVANE_DEFERRED(Sqlite, sqlite3_close_v2, (sqlite3 * db), (db))
TORVANE_DEFERRED(Sqlite, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms))
TORVANE_DEFERRED(Sqlite, sqlite3_db_readonly, (sqlite3 * db, const char* name), (db, name))
TORVANE_DEFERRED(Sqlite, sqlite3_exec,
                 (sqlite3 * db, const char* sql, int (*callback)(void*, int, char**, char**),
                  void* argument, char** error),
                 (db, sql, callback, argument, error))
TORVANE_DEFERRED(Sqlite, sqlite3_errmsg, (sqlite3 * db), (db))
TORVANE_DEFERRED(Sqlite, sqlite3_errstr, (int code), (code))
TORVANE_DEFERRED(Sqlite, sqlite3_free, (void* p), (p))
TORVANE_DEFERRED(Sqlite, sqlite3_changes, (sqlite3 * db), (db))
TORVANE_DEFERRED(Sqlite, sqlite3_last_insert_rowid, (sqlite3 * db), (db))
TORVANE_DEFERRED(Sqlite, sqlite3_create_function_v2,
                 (sqlite3 * db, const char* name, int argCount, int textRep, void* app,
                  void (*function)(sqlite3_context*, int, sqlite3_value**),
                  void (*step)(sqlite3_context*, int, sqlite3_value**),
                  void (*final)(sqlite3_context*), void (*destroy)(void*)),
                 (db, name, argCount, textRep, app, function, step, final, destroy))
TORVANE_DEFERRED(Sqlite, sqlite3_user_data, (sqlite3_context * context), (context))
TORVANE_DEFERRED(Sqlite, sqlite3_result_int, (sqlite3_context * context, int value),
                 (context, value))
TORVANE_DEFERRED(Sqlite, sqlite3_value_text, (sqlite3_value * value), (value))
TORVANE_DEFERRED(Sqlite, sqlite3_value_bytes, (sqlite3_value * value), (value))
TORVANE_DEFERRED(Sqlite, sqlite3_prepare_v2,
                 (sqlite3 * db, const char* sql, int size, sqlite3_stmt** statement,
                  const char** tail),
                 (db, sql, size, statement, tail))
TORVANE_DEFERRED(Sqlite, sqlite3_finalize, (sqlite3_stmt * statement), (statement))
TORVANE_DEFERRED(Sqlite, sqlite3_step, (sqlite3_stmt * statement), (statement))
TORVANE_DEFERRED(Sqlite, sqlite3_reset, (sqlite3_stmt * statement), (statement))
TORVANE_DEFERRED(Sqlite, sqlite3_clear_bindings, (sqlite3_stmt * statement), (statement))
TORVANE_DEFERRED(Sqlite, sqlite3_bind_null, (sqlite3_stmt * statement, int index),
                 (statement, index))
TORVANE_DEFERRED(Sqlite, sqlite3_bind_int64,
                 (sqlite3_stmt * statement, int index, sqlite3_int64 value),
                 (statement, index, value))
TORVANE_DEFERRED(Sqlite, sqlite3_bind_text64,
                 (sqlite3_stmt * statement, int index, const char* text, sqlite3_uint64 size,
                  void (*destroy)(void*), unsigned char encoding),
                 (statement, index, text, size, destroy, encoding))
TORVANE_DEFERRED(Sqlite, sqlite3_bind_blob64,
                 (sqlite3_stmt * statement, int index, const void* data, sqlite3_uint64 size,
                  void (*destroy)(void*)),
                 (statement, index, data, size, destroy))
TORVANE_DEFERRED(Sqlite, sqlite3_column_type, (sqlite3_stmt * statement, int column),
                 (statement, column))
TORVANE_DEFERRED(Sqlite, sqlite3_column_int64, (sqlite3_stmt * statement, int column),
                 (statement, column))
TORVANE_DEFERRED(Sqlite, sqlite3_column_blob, (sqlite3_stmt * statement, int column),
                 (statement, column))
TORVANE_DEFERRED(Sqlite, sqlite3_column_bytes, (sqlite3_stmt * statement, int column),
                 (statement, column))
