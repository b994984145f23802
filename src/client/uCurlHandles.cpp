#include "client/uCurlHandles.h"

namespace {

// libcurl's global set-up is not thread-safe in older releases; a function-local
// static runs it exactly once whichever thread calls first, and tears it down at exit.
class TCurlGlobal {
public:
    TCurlGlobal() : FCode(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
    ~TCurlGlobal() {
        if (FCode == CURLE_OK)
            curl_global_cleanup();
    }
    TCurlGlobal(const TCurlGlobal&) = delete;
    TCurlGlobal& operator=(const TCurlGlobal&) = delete;
    CURLcode code() const { return FCode; }

private:
    CURLcode FCode;
};

} // namespace

void EnsureCurlGlobal() {
    static const TCurlGlobal global;
    if (global.code() != CURLE_OK)
        throw ETorvaneError(std::string("Falha ao iniciar a biblioteca HTTP: ") +
                            curl_easy_strerror(global.code()));
}

void Append(TCurlList& list, const char* header) {
    curl_slist* grown = curl_slist_append(list.get(), header);
    if (grown == nullptr)
        throw ETorvaneError("Memória insuficiente para montar a requisição");
    list.release();
    list.reset(grown);
}

TMultiMember::TMultiMember(CURLM* multi, CURL* easy) : FMulti(multi), FEasy(easy) {
    const CURLMcode rc = curl_multi_add_handle(multi, easy);
    if (rc != CURLM_OK)
        throw ETorvaneError(std::string("Falha ao preparar a requisição: ") +
                            curl_multi_strerror(rc));
}
