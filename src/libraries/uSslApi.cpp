/*
 * Defines Ssl(), looking up each listed libssl function by its full name.
 */
#include "libraries/uSslApi.h"

#include "libraries/uSharedLibrary.h"

TORVANE_DEFINE_TABLE(TSslApi, Ssl, "libssl.so.3", "", TORVANE_SSL_FUNCTIONS)
