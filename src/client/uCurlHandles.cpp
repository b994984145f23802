#include "client/uCurlHandles.h"

#include "libraries/uCurlApi.h"
#include "libraries/uSharedLibrary.h"

void EnsureCurlGlobal() {
    // Opening libcurl runs its global set-up, once, before any of its functions
    // can be reached (libraries/uCurlApi.cpp). A call that cannot be made is
    // a failure of the call, as any other.
    try {
        Curl();
    } catch (const ELibraryUnavailable& e) {
        throw ETorvaneError(e.what());
    }
}

void Append(TCurlList& list, const char* header) {
    curl_slist* grown = Curl().slist_append(list.get(), header);
    if (grown == nullptr)
        throw ETorvaneError("Memória insuficiente para montar a requisição");
    list.release();
    list.reset(grown);
}

TMultiMember::TMultiMember(CURLM* multi, CURL* easy) : FMulti(multi), FEasy(easy) {
    const CURLMcode rc = Curl().multi_add_handle(multi, easy);
    if (rc != CURLM_OK)
        throw ETorvaneError(std::string("Falha ao preparar a requisição: ") +
                            Curl().multi_strerror(rc));
}
