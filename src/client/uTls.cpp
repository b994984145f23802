#include "client/uTls.h"

#include "client/uErrors.h"
#include "client/uSettings.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

template <typename T> void Set(CURL* h, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(h, option, value);
    if (rc != CURLE_OK)
        throw ETorvaneError(std::string("Falha ao preparar a requisição: ") +
                            curl_easy_strerror(rc));
}

std::string Reason(const char* errorBuffer, CURLcode rc) {
    return errorBuffer != nullptr && errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc);
}

// The file's certificates, read here so that a file that cannot be read says
// so in its own words rather than as a handshake failure.
std::string ReadCaFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno;
        throw ETorvaneConnectError("Não foi possível ler o arquivo de certificados de "
                                   "TORVANE_CA_FILE \"" +
                                   path + "\": " + std::strerror(error));
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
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
        // A blob is read besides the default CA bundle, not instead of it, so the
        // system's store keeps counting.
        std::string pem = ReadCaFile(settings.CaFile);
        curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
        Set(h, CURLOPT_CAINFO_BLOB, &blob);
    }
}

void ThrowIfTlsFailure(CURLcode rc, const char* errorBuffer, const TConnectionSettings& settings,
                       const std::string& where) {
    switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
        throw ETorvaneConnectError("Certificado do servidor não confiável: " +
                                   Reason(errorBuffer, rc) + " (" + where + ")");
    case CURLE_SSL_CACERT_BADFILE:
        throw ETorvaneConnectError("Certificados não utilizáveis em TORVANE_CA_FILE \"" +
                                   settings.CaFile +
                                   "\" ou no repositório do sistema: " + Reason(errorBuffer, rc));
    case CURLE_SSL_CONNECT_ERROR:
        throw ETorvaneConnectError("Falha na negociação TLS com " + where + ": " +
                                   Reason(errorBuffer, rc) +
                                   " (o serviço atende HTTPS nessa porta?)");
    default:
        return;
    }
}
