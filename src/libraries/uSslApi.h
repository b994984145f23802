#pragma once
// OpenSSL's libssl functions the client calls, opened on first use
// (uSharedLibrary.h); libcurl's TLS set-up has loaded the library already by
// then. <openssl/ssl.h> is here for its types and constants only.
#include <openssl/ssl.h>

// Each function by its own name; a call is Ssl().SSL_CTX_get_cert_store(context).
#define TORVANE_SSL_FUNCTIONS(X) X(SSL_CTX_get_cert_store)

struct TSslApi {
#define TORVANE_SSL_POINTER(name) decltype(&::name) name = nullptr;
    TORVANE_SSL_FUNCTIONS(TORVANE_SSL_POINTER)
#undef TORVANE_SSL_POINTER
};

// libssl.so.3; throws ELibraryUnavailable when the library or a function is missing.
const TSslApi& Ssl();
