#include "uSandboxTls.h"

#include "uSandboxCert.h"

#include <boost/asio/ssl.hpp>

std::unique_ptr<boost::asio::ssl::context> MakeServerTlsContext(const std::string& certFile,
                                                                const std::string& keyFile) {
    namespace ssl = boost::asio::ssl;
    auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    boost::system::error_code ec;
    context->use_certificate_chain_file(certFile, ec);
    if (ec)
        throw ESandboxCertificateError("cannot use the certificate " + certFile + ": " +
                                       ec.message());
    context->use_private_key_file(keyFile, ssl::context::pem, ec);
    if (ec)
        throw ESandboxCertificateError("cannot use the key " + keyFile + ": " + ec.message());
    return context;
}
