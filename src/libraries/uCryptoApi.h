/*
 * Declares the table of libcrypto function pointers the client calls, each member typed from
 * OpenSSL's own declaration so that a call through it checks its arguments as a direct call would.
 * TORVANE_CRYPTO_FUNCTIONS is the one list of names: TCryptoApi expands it into members, and
 * Crypto() hands out the table filled from the library.
 */
#pragma once
// OpenSSL's libcrypto functions the client calls, opened on first use
// (uSharedLibrary.h). OpenSSL's headers are here for their types and constants only.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

// Each function by its own name; a call is Crypto().EVP_md5().
#define TORVANE_CRYPTO_FUNCTIONS(X)                                                                \
    X(BIO_free)                                                                                    \
    X(BIO_new_mem_buf)                                                                             \
    X(ERR_clear_error)                                                                             \
    X(EVP_DigestFinal_ex)                                                                          \
    X(EVP_DigestInit_ex)                                                                           \
    X(EVP_DigestUpdate)                                                                            \
    X(EVP_EncodeBlock)                                                                             \
    X(EVP_MD_CTX_free)                                                                             \
    X(EVP_MD_CTX_new)                                                                              \
    X(EVP_md5)                                                                                     \
    X(OPENSSL_sk_num)                                                                              \
    X(OPENSSL_sk_pop_free)                                                                         \
    X(OPENSSL_sk_value)                                                                            \
    X(PEM_X509_INFO_read_bio)                                                                      \
    X(X509_INFO_free)                                                                              \
    X(X509_STORE_add_cert)                                                                         \
    X(X509_STORE_add_crl)

// A TCryptoApi made directly holds only null pointers; calls go through the table Crypto()
// returns.
struct TCryptoApi {
// decltype(&::name) takes the type from the header's declaration, so X(EVP_md5) becomes a member
// EVP_md5 of type const EVP_MD* (*)(void).
#define TORVANE_CRYPTO_POINTER(name) decltype(&::name) name = nullptr;
    // One member per X(...) in the list; a name the included OpenSSL headers do not declare fails
    // to compile here.
    TORVANE_CRYPTO_FUNCTIONS(TORVANE_CRYPTO_POINTER)
#undef TORVANE_CRYPTO_POINTER
};

// libcrypto.so.3; throws ELibraryUnavailable when the library or a function is missing.
const TCryptoApi& Crypto();
