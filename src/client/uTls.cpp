#include "client/uTls.h"

#include "client/uCurlHandles.h"
#include "client/uErrors.h"
#include "client/uSettings.h"
#include "client/uTransferFailure.h"
#include "libraries/uCryptoApi.h"
#include "libraries/uSslApi.h"
#include "tools/uFile.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The CA file's content, read before the transfer starts: only a regular file
// of at most this size. A pipe or a device could keep the call waiting before
// any of its time bounds apply, and no bundle of certificates comes near this
// (a whole system's store is a few hundred KiB).
constexpr std::uint64_t kMaxCaFileBytes = 16 * 1024 * 1024;

std::string ReadCaFile(const std::string& path) {
    try {
        return TFile::ReadRegular(path, kMaxCaFileBytes, "TORVANE_CA_FILE");
    } catch (const EFileError& e) {
        std::string why;
        switch (e.Cause()) {
        case EFileError::TCause::NotRegular:
            why = "não é um arquivo comum (é um dispositivo, um pipe ou um socket)";
            break;
        case EFileError::TCause::TooLarge:
            why = "passa do limite de " + std::to_string(kMaxCaFileBytes >> 20) + " MiB";
            break;
        case EFileError::TCause::OtherWriter:
            why = "está aberto para escrita por outro programa";
            break;
        default:
            why = e.Error() == EISDIR ? "é uma pasta" : std::strerror(e.Error());
        }
        throw ETorvaneConnectError("Não foi possível ler o arquivo de certificados de "
                                   "TORVANE_CA_FILE \"" +
                                   path + "\": " + why);
    }
}

// OpenSSL's sk_X509_INFO_* helpers are inline calls of its OPENSSL_sk_*
// functions; these make the same calls through the table.
struct TInfoStackDeleter {
    void operator()(STACK_OF(X509_INFO) * s) const {
        Crypto().OPENSSL_sk_pop_free(
            reinterpret_cast<OPENSSL_STACK*>(s),
            reinterpret_cast<OPENSSL_sk_freefunc>(Crypto().X509_INFO_free));
    }
};

int InfoCount(const STACK_OF(X509_INFO) * s) {
    return Crypto().OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(s));
}

const X509_INFO* InfoAt(const STACK_OF(X509_INFO) * s, int i) {
    return static_cast<const X509_INFO*>(
        Crypto().OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK*>(s), i));
}

struct TBioDeleter {
    void operator()(BIO* b) const { Crypto().BIO_free(b); }
};

// Adds the CA file's certificates (and revocation lists) to the store libcurl
// has already filled from the system's bundle: setting CURLOPT_CAINFO or a CA
// blob instead would replace that bundle rather than add to it. A file without
// a certificate is refused, as a file that is no PEM at all.
CURLcode AddCaCertificates(CURL*, void* sslContext, void* pem) {
    const auto* text = static_cast<const std::string*>(pem);
    X509_STORE* store = Ssl().SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    std::unique_ptr<BIO, TBioDeleter> in(
        Crypto().BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
    std::unique_ptr<STACK_OF(X509_INFO), TInfoStackDeleter> infos(
        in ? Crypto().PEM_X509_INFO_read_bio(in.get(), nullptr, nullptr, nullptr) : nullptr);
    int certificates = 0;
    bool failed = store == nullptr || !infos;
    for (int i = 0; !failed && i < InfoCount(infos.get()); ++i) {
        const X509_INFO* info = InfoAt(infos.get(), i);
        if (info->x509 != nullptr) {
            failed = Crypto().X509_STORE_add_cert(store, info->x509) != 1;
            ++certificates;
        }
        if (!failed && info->crl != nullptr)
            failed = Crypto().X509_STORE_add_crl(store, info->crl) != 1;
    }
    Crypto().ERR_clear_error();
    return failed || certificates == 0 ? CURLE_SSL_CACERT_BADFILE : CURLE_OK;
}

} // namespace

unsigned DefaultPort(bool tls) {
    return tls ? 443 : 80;
}

void ConfigureTls(CURL* h, const TConnectionSettings& settings, std::string& caCertificates) {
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
        caCertificates = ReadCaFile(settings.CaFile);
#if LIBCURL_VERSION_NUM >= 0x075700
        // A cached store would be shared with other transfers; this one gets additions.
        Set(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
        Set(h, CURLOPT_SSL_CTX_FUNCTION, &AddCaCertificates);
        Set(h, CURLOPT_SSL_CTX_DATA, &caCertificates);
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
