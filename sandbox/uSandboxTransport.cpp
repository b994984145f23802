/*
 * Holds the HTTP transport's reason phrases, the Host check and the listener's lifecycle. Bind
 * resolves the address, listens and gathers the host names HostAllowed accepts; ServeTls
 * optionally installs a TLS context. Run returns at once unless Bind has opened the acceptor;
 * otherwise it starts accepting and runs the io loop on the calling thread, then joins the
 * workers. Stop posts the shutdown to the io thread once, and the destructor stops and joins too.
 */
#include "uSandboxTransport.h"

#include "uSandboxTls.h"
#include "uSandboxTransportImpl.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cctype>
#include <utility>

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

const char* HttpReasonPhrase(int status) {
    // Every status registered with IANA: a fault may answer with any from 400 to 599.
    static constexpr std::pair<int, const char*> kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Content"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {511, "Network Authentication Required"},
    };
    // A linear search over a small fixed table.
    for (const auto& [code, phrase] : kPhrases)
        if (code == status)
            return phrase;
    // An unregistered code has no phrase; HTTP allows an empty one.
    return "";
}

namespace {

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter keeps bytes above 127 valid for tolower.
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
    // "[::1]" has its last colon before the bracket, so no port is taken; "[::1]:8080" and
    // "localhost:8080" both split at the last colon.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        // A port that differs from the bound one refuses the host; a host without a port is
        // checked by name alone.
        if (host.substr(colon + 1) != port_text)
            return false;
        host = host.substr(0, colon);
    }
    // host_names is stored lowercased by Bind, so the comparison ignores case.
    return !host.empty() && host_names.count(AsciiLower(host)) > 0;
}

THttpTransport::THttpTransport(TTransportLimits limits, THandler handler, THeadCheck head_check)
    : impl_(std::make_unique<TImpl>(std::move(limits), std::move(handler), std::move(head_check))) {
}

THttpTransport::~THttpTransport() {
    // Stop, then join the workers, even when Run never ran.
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
    // The first endpoint that opens, binds and listens wins; a failure at any step moves on to the
    // next.
    for (const auto& entry : endpoints) {
        auto& acceptor = impl_->acceptor;
        error_code attempt;
        // Closing first drops whatever a failed earlier endpoint left open.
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
        // Accepted hosts: the loopback names, the bound address (an IPv6 address in brackets), the
        // host as given, and the configured allowed_hosts.
        impl_->host_names = {"127.0.0.1", "localhost", "[::1]"};
        const auto address = entry.endpoint().address();
        impl_->host_names.insert(
            AsciiLower(address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()));
        impl_->host_names.insert(AsciiLower(host));
        for (const auto& name : impl_->limits.allowed_hosts)
            impl_->host_names.insert(AsciiLower(name));
        return bound;
    }
    // No endpoint worked, so the acceptor is closed and Bind throws the same message as a resolve
    // failure.
    impl_->acceptor.close(ec);
    throw refuse();
}

void THttpTransport::ServeTls(const std::string& certFile, const std::string& keyFile) {
    // If MakeServerTlsContext throws, the assignment never happens and any earlier context stays.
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
    // exchange lets only the first call post; the shutdown itself runs on the io thread.
    net::post(impl_->io, [impl = impl_.get()] { impl->StopOnIoThread(); });
}
