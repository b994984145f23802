/*
 * Declares the table of libcurl function pointers, listed once in TORVANE_CURL_FUNCTIONS without
 * their curl_ prefix. TCurlApi expands the list into typed members. TCurlLibrary in uCurlApi.cpp
 * expands it again to look each one up as "curl_" + name in libcurl.so.4, then runs global_init
 * before Curl() hands the table out. The lazy table keeps that object until the program ends, so
 * global_cleanup runs only at exit. A failed lookup or global_init throws, leaves no table, and
 * the next Curl() tries again.
 */
#pragma once
// libcurl's functions the programs call, opened on first use (uSharedLibrary.h).
// <curl/curl.h> is here for its types and constants only.
#include <curl/curl.h>

// Each function by its name without "curl_"; a call is Curl().easy_init().
#define TORVANE_CURL_FUNCTIONS(X)                                                                  \
    X(easy_cleanup)                                                                                \
    X(easy_getinfo)                                                                                \
    X(easy_init)                                                                                   \
    X(easy_setopt)                                                                                 \
    X(easy_strerror)                                                                               \
    X(free)                                                                                        \
    X(global_cleanup)                                                                              \
    X(global_init)                                                                                 \
    X(multi_add_handle)                                                                            \
    X(multi_cleanup)                                                                               \
    X(multi_info_read)                                                                             \
    X(multi_init)                                                                                  \
    X(multi_perform)                                                                               \
    X(multi_poll)                                                                                  \
    X(multi_remove_handle)                                                                         \
    X(multi_strerror)                                                                              \
    X(multi_wakeup)                                                                                \
    X(slist_append)                                                                                \
    X(slist_free_all)                                                                              \
    X(url)                                                                                         \
    X(url_cleanup)                                                                                 \
    X(url_get)                                                                                     \
    X(url_set)

// Members start null; the table Curl() returns has every member resolved, because TCurlLibrary's
// constructor throws before a partial table can be kept.
struct TCurlApi {
// curl_##name pastes the prefix back only for the type: X(easy_init) gives a member easy_init of
// type CURL* (*)(void). X(free) gives a member named free, so Curl().free(p) calls curl_free and
// never the C library's free.
#define TORVANE_CURL_POINTER(name) decltype(&::curl_##name) name = nullptr;
    // Adding X(name) to the list above is enough for both the member and its lookup in
    // uCurlApi.cpp.
    TORVANE_CURL_FUNCTIONS(TORVANE_CURL_POINTER)
#undef TORVANE_CURL_POINTER
};

// libcurl.so.4, with its global set-up done once before any call; throws
// ELibraryUnavailable when the library, a function or the set-up fails.
const TCurlApi& Curl();
