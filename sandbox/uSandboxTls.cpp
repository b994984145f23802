/*
 * Builds the server TLS context from PEM files, refusing SSLv2, SSLv3, TLS 1.0 and TLS 1.1. It
 * then checks that the key belongs to the certificate, and each failure throws
 * ESandboxCertificateError naming the file.
 */
#include "uSandboxTls.h"

#include "uSandboxCert.h"

#include <boost/asio/ssl.hpp>
#include <openssl/crypto.h>

std::unique_ptr<boost::asio::ssl::context> MakeServerTlsContext(const std::string& certFile,
                                                                const std::string& keyFile) {
    namespace ssl = boost::asio::ssl;
    auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    boost::system::error_code ec;
    const std::string cert = ReadTlsFile(certFile);
    context->use_certificate_chain(boost::asio::buffer(cert), ec);
    if (ec)
        throw ESandboxCertificateError("cannot use the certificate " + certFile + ": " +
                                       ec.message());
    std::string key = ReadTlsFile(keyFile);
    context->use_private_key(boost::asio::buffer(key), ssl::context::pem, ec);
    // The key bytes are wiped right after loading, before the error check, so the copy does not
    // outlive this call whether or not it loaded.
    OPENSSL_cleanse(key.data(), key.size());
    if (ec)
        throw ESandboxCertificateError("cannot use the key " + keyFile + ": " + ec.message());
    // A chain and a key can each load and still not belong together.
    if (SSL_CTX_check_private_key(context->native_handle()) != 1)
        throw ESandboxCertificateError(keyFile + " is not the key of the certificate " + certFile);
    return context;
}
