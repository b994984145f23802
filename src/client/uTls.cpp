#include "client/uTls.h"

#include "client/uCurlHandles.h"
#include "client/uErrors.h"
#include "client/uSettings.h"
#include "client/uTransferFailure.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// Checked here, so that a file that cannot be read says so in its own words
// rather than as a handshake failure.
void CheckCaFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno;
        throw ETorvaneConnectError("Não foi possível ler o arquivo de certificados de "
                                   "TORVANE_CA_FILE \"" +
                                   path + "\": " + std::strerror(error));
    }
}

// Adds the CA file's certificates to the store libcurl has already filled
// from the system's bundle: setting CURLOPT_CAINFO or a CA blob instead would
// replace that bundle rather than add to it.
CURLcode AddCaFile(CURL*, void* sslContext, void* path) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (store == nullptr ||
        X509_STORE_load_file(store, static_cast<const std::string*>(path)->c_str()) != 1) {
        ERR_clear_error();
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

} // namespace

unsigned DefaultPort(bool tls) {
    return tls ? 443 : 80;
}

void ConfigureTls(CURL* h, const TConnectionSettings& settings) {
    const char* scheme = settings.Tls ? "https" : "http";
#if LIBCURL_VERSION_NUM >= 0x075500
    Set(h, CURLOPT_PROTOCOLS_STR, scheme);
#else
    Set(h, CURLOPT_PROTOCOLS, static_cast<long>(settings.Tls ? CURLPROTO_HTTPS : CURLPROTO_HTTP));
#endif
    if (!settings.Tls)
        return;
    Set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    Set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.CaFile.empty()) {
        CheckCaFile(settings.CaFile);
#if LIBCURL_VERSION_NUM >= 0x075700
        // A cached store would be shared with other transfers; this one gets additions.
        Set(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
        Set(h, CURLOPT_SSL_CTX_FUNCTION, &AddCaFile);
        // The settings outlive the transfer, so the path may be handed over as it is.
        Set(h, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&settings.CaFile));
    }
}

void ThrowIfTlsFailure(CURLcode rc, const char* errorBuffer, const TConnectionSettings& settings,
                       const std::string& where) {
    switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
        throw ETorvaneConnectError("Certificado do servidor não confiável: " +
                                   CurlText(errorBuffer, rc) + " (" + where + ")");
    case CURLE_SSL_CACERT_BADFILE:
        throw ETorvaneConnectError("Certificados não utilizáveis em TORVANE_CA_FILE \"" +
                                   settings.CaFile +
                                   "\" ou no repositório do sistema: " + CurlText(errorBuffer, rc));
    case CURLE_SSL_CONNECT_ERROR:
        throw ETorvaneConnectError("Falha na negociação TLS com " + where + ": " +
                                   CurlText(errorBuffer, rc) +
                                   " (o serviço atende HTTPS nessa porta?)");
    default:
        return;
    }
}
