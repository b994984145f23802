#include "libraries/uCryptoApi.h"

#include "libraries/uSharedLibrary.h"

namespace {

struct TCryptoLibrary : TCryptoApi {
    TCryptoLibrary() {
        TSharedLibrary library("libcrypto.so.3");
#define TORVANE_CRYPTO_RESOLVE(name) library.Resolve(#name, name);
        TORVANE_CRYPTO_FUNCTIONS(TORVANE_CRYPTO_RESOLVE)
#undef TORVANE_CRYPTO_RESOLVE
        library.Keep();
    }
};

TLazyTable<TCryptoLibrary> Library;

} // namespace

const TCryptoApi& Crypto() {
    return Library.Get();
}
