/*
 * Binds the TCryptoApi function table, reached as Crypto, to libcrypto.so.3.
 */
#include "libraries/uCryptoApi.h"

#include "libraries/uSharedLibrary.h"

TORVANE_DEFINE_TABLE(TCryptoApi, Crypto, "libcrypto.so.3", "", TORVANE_CRYPTO_FUNCTIONS)
