#include "uSandboxTransport.h"

#include "uSandboxTls.h"
#include "uSandboxTransportImpl.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cctype>

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

const char* HttpReasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

namespace {

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

bool THttpTransport::TImpl::HostAllowed(std::string_view host) const {
    // The port, when there is one, follows the last colon outside the brackets of
    // an IPv6 address.
    const std::size_t colon = host.rfind(':');
    const std::size_t bracket = host.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        if (host.substr(colon + 1) != port_text)
            return false;
        host = host.substr(0, colon);
    }
    return !host.empty() && host_names.count(AsciiLower(host)) > 0;
}

THttpTransport::THttpTransport(TTransportLimits limits, THandler handler, THeadCheck head_check)
    : impl_(std::make_unique<TImpl>(std::move(limits), std::move(handler), std::move(head_check))) {
}

THttpTransport::~THttpTransport() {
    Stop();
    impl_->workers.join();
}

int THttpTransport::Bind(const std::string& host, int port) {
    const auto refuse = [&] {
        return ESandboxListenError("cannot listen on " + host + ":" + std::to_string(port) +
                                   ": the port is already in use or the address is not available");
    };
    error_code ec;
    tcp::resolver resolver(impl_->io);
    const auto endpoints = resolver.resolve(
        host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || endpoints.empty())
        throw refuse();
    for (const auto& entry : endpoints) {
        auto& acceptor = impl_->acceptor;
        error_code attempt;
        acceptor.close(attempt);
        acceptor.open(entry.endpoint().protocol(), attempt);
        if (attempt)
            continue;
        // Reuse of a closed address only; no SO_REUSEPORT, so a port in use is refused.
        acceptor.set_option(tcp::acceptor::reuse_address(true), attempt);
        acceptor.bind(entry.endpoint(), attempt);
        if (attempt)
            continue;
        // As deep a queue as the system allows: under a flood of new connections
        // a full queue drops the next ones' SYN, and their clients wait a second or more.
        acceptor.listen(net::socket_base::max_listen_connections, attempt);
        if (attempt)
            continue;
        const int bound = acceptor.local_endpoint().port();
        impl_->port_text = std::to_string(bound);
        impl_->host_names = {"127.0.0.1", "localhost", "[::1]"};
        const auto address = entry.endpoint().address();
        impl_->host_names.insert(
            AsciiLower(address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()));
        impl_->host_names.insert(AsciiLower(host));
        for (const auto& name : impl_->limits.allowed_hosts)
            impl_->host_names.insert(AsciiLower(name));
        return bound;
    }
    impl_->acceptor.close(ec);
    throw refuse();
}

void THttpTransport::ServeTls(const std::string& certFile, const std::string& keyFile) {
    impl_->tls = MakeServerTlsContext(certFile, keyFile);
}

void THttpTransport::Run() {
    if (!impl_->acceptor.is_open())
        return;
    impl_->Accept();
    impl_->io.run();
    // Answers being made finish their transactions before Run() returns.
    impl_->workers.join();
}

void THttpTransport::Stop() {
    if (impl_->stopping.exchange(true))
        return;
    net::post(impl_->io, [impl = impl_.get()] { impl->StopOnIoThread(); });
}
