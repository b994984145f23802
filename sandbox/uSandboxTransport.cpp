#include "uSandboxTransport.h"

#include "uSandboxForm.h"
#include "uSandboxTls.h"

#include "tools/uAsciiCase.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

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

// %XX becomes its byte; a "%" without two hex digits stays as written.
std::string DecodePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            const int high = HexDigit(path[i + 1]), low = HexDigit(path[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(path[i]);
    }
    return out;
}

bool CaseLess(const std::string& a, const std::string& b) {
    return IsAsciiCaseLess(a, b);
}

// Collects the request as Beast's parser reads it, counting the header fields
// and keeping the body whatever its framing; Beast itself enforces the header
// bytes, the body bytes (as they arrive, chunked or not) and strict lengths.
class TRequestParser : public http::basic_parser<true> {
public:
    // Called once the head is read, before any body: a problem refuses the request.
    using THeadHook = std::function<ERequestProblem(TRequestParser&)>;
    // Called before `bytes` more of body are kept: false refuses the request (Busy).
    using TBodyHook = std::function<bool(std::uint64_t bytes)>;

    TRequestParser(const TTransportLimits& limits, TIncomingRequest& into, THeadHook on_head,
                   TBodyHook take_body)
        : limits_(limits), into_(into), on_head_(std::move(on_head)),
          take_body_(std::move(take_body)) {
        header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
        body_limit(limits.max_body_bytes);
        eager(true);
    }

    bool expect_continue = false;
    bool content_encoding = false;
    int version = 11;
    int host_fields = 0;
    // Every Transfer-Encoding value, joined as one list.
    std::string transfer_codings;

private:
    void on_request_impl(http::verb, boost::beast::string_view method,
                         boost::beast::string_view target, int version_seen,
                         error_code& ec) override {
        version = version_seen;
        into_.request.method = std::string(method);
        into_.target = std::string(target);
        const auto mark = into_.target.find('?');
        into_.request.path = DecodePath(std::string_view(into_.target).substr(0, mark));
        if (mark != std::string::npos)
            into_.request.query = into_.target.substr(mark + 1);
        if (target.size() > limits_.max_target_bytes) {
            into_.problem = ERequestProblem::TargetTooLong;
            ec = http::error::bad_target;
        }
    }
    void on_response_impl(int, boost::beast::string_view, int, error_code& ec) override {
        ec = http::error::bad_version;
    }
    void on_field_impl(http::field field, boost::beast::string_view name,
                       boost::beast::string_view value, error_code& ec) override {
        if (into_.request.headers.size() >= limits_.max_header_fields) {
            into_.problem = ERequestProblem::HeadersTooLarge;
            ec = http::error::header_limit;
            return;
        }
        into_.request.headers.emplace_back(std::string(name), std::string(value));
        if (field == http::field::content_encoding)
            content_encoding = true;
        else if (field == http::field::transfer_encoding)
            transfer_codings.append(transfer_codings.empty() ? "" : ",")
                .append(value.data(), value.size());
        else if (field == http::field::host)
            ++host_fields;
        else if (field == http::field::expect && boost::beast::iequals(value, "100-continue"))
            expect_continue = true;
    }
    void on_header_impl(error_code& ec) override {
        const ERequestProblem problem = on_head_(*this);
        if (problem != ERequestProblem::None) {
            into_.problem = problem;
            ec = http::error::bad_value;
        }
    }
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override {
        // Beast has already refused a length over the limit.
        if (!length)
            return;
        if (!take_body_(*length)) {
            into_.problem = ERequestProblem::Busy;
            ec = http::error::body_limit;
            return;
        }
        into_.request.body.reserve(static_cast<std::size_t>(*length));
    }
    std::size_t on_body_impl(boost::beast::string_view body, error_code&) override {
        into_.request.body.append(body.data(), body.size());
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                              error_code& ec) override {
        // Line ends inside an extension would let this chunk be read two ways.
        if (extensions.find_first_of("\r\n") != boost::beast::string_view::npos) {
            ec = http::error::bad_chunk_extension;
            return;
        }
        if (size > 0 && !take_body_(size)) {
            into_.problem = ERequestProblem::Busy;
            ec = http::error::body_limit;
        }
    }
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                   error_code&) override {
        into_.request.body.append(body.data(), body.size());
        return body.size();
    }
    void on_finish_impl(error_code&) override {}

    const TTransportLimits& limits_;
    TIncomingRequest& into_;
    THeadHook on_head_;
    TBodyHook take_body_;
};

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Whether the codings are "chunked" alone, the only one the sandbox reads.
bool IsChunkedAlone(std::string_view codings) {
    int seen = 0;
    std::size_t start = 0;
    while (start <= codings.size()) {
        std::size_t end = codings.find(',', start);
        if (end == std::string_view::npos)
            end = codings.size();
        std::string_view coding = codings.substr(start, end - start);
        while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
            coding.remove_prefix(1);
        while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
            coding.remove_suffix(1);
        if (!coding.empty() &&
            (++seen > 1 || !boost::beast::iequals(
                               boost::beast::string_view(coding.data(), coding.size()), "chunked")))
            return false;
        start = end + 1;
    }
    return seen == 1;
}

class TConnection;

} // namespace

struct THttpTransport::TImpl {
    TImpl(TTransportLimits l, THandler h, THeadCheck c)
        : limits(std::move(l)), handler(std::move(h)), head_check(std::move(c)), acceptor(io),
          workers(static_cast<std::size_t>(std::max(1, limits.worker_threads))), accept_retry(io) {}

    void Accept();
    void StopOnIoThread();
    bool HostAllowed(std::string_view host) const;

    TTransportLimits limits;
    THandler handler;
    THeadCheck head_check;
    // The names a Host may carry (lower case) and the bound port, set by Bind().
    std::set<std::string> host_names;
    std::string port_text;
    // Body bytes the requests being read or answered hold; touched only on the I/O thread.
    std::size_t held_body_bytes = 0;
    net::io_context io{1};
    tcp::acceptor acceptor;
    net::thread_pool workers;
    net::steady_timer accept_retry;
    // Touched only on the I/O thread.
    std::set<std::shared_ptr<TConnection>> connections;
    std::atomic<bool> stopping{false};
    // Set before Run() when the port serves HTTPS.
    std::unique_ptr<net::ssl::context> tls;
};

namespace {

class TConnection : public std::enable_shared_from_this<TConnection> {
public:
    TConnection(THttpTransport::TImpl& owner, tcp::socket socket)
        : owner_(owner), socket_(std::move(socket)), timer_(owner.io),
          buffer_(owner.limits.max_header_bytes + 16 * 1024) {}

    void Begin() {
        NextRequest();
        awaiting_tls_ = owner_.tls != nullptr;
        ReadMore();
    }

    // Answers 503 before reading anything, for a connection over the limit.
    void TurnAway() {
        incoming_.first_byte = Clock::now();
        Refuse(ERequestProblem::Busy);
        // Nothing was read: the connection need not linger.
        drain_after_ = false;
    }

    void Close() {
        if (state_ == EState::Closed)
            return;
        state_ = EState::Closed;
        ReleaseBody();
        error_code ignored;
        timer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        owner_.connections.erase(shared_from_this());
    }

private:
    enum class EState { Idle, Reading, Handling, Writing, Draining, Closed };

    void NextRequest() {
        ReleaseBody();
        incoming_ = TIncomingRequest{};
        parser_.emplace(
            owner_.limits, incoming_, [this](TRequestParser& p) { return OnHead(p); },
            [this](std::uint64_t bytes) { return TakeBody(bytes); });
        state_ = EState::Idle;
        continue_sent_ = false;
        Arm(owner_.limits.idle_timeout);
    }

    // What is wrong with the request on its head alone; a refusal the head check
    // makes is kept to be written instead of asking the handler.
    ERequestProblem OnHead(TRequestParser& p) {
        if (p.host_fields > 1 || (p.host_fields == 0 && p.version >= 11))
            return ERequestProblem::BadRequest;
        // Any coding but "chunked" alone would need decoding the sandbox does not do,
        // and a list that merely ends in it can be read two ways.
        if (!p.transfer_codings.empty() && !IsChunkedAlone(p.transfer_codings))
            return ERequestProblem::BadRequest;
        if (p.content_encoding)
            return ERequestProblem::ContentEncoding;
        if (p.host_fields == 1 && owner_.limits.check_host &&
            !owner_.HostAllowed(incoming_.request.Header("Host")))
            return ERequestProblem::MisdirectedHost;
        if (owner_.head_check) {
            head_refusal_ = owner_.head_check(incoming_);
            if (head_refusal_)
                return ERequestProblem::BadRequest; // the refusal itself is head_refusal_
        }
        return ERequestProblem::None;
    }

    bool TakeBody(std::uint64_t bytes) {
        const std::size_t limit = owner_.limits.max_held_body_bytes;
        if (bytes > limit || owner_.held_body_bytes > limit - bytes)
            return false;
        owner_.held_body_bytes += bytes;
        held_ += bytes;
        return true;
    }

    void ReleaseBody() {
        owner_.held_body_bytes -= held_;
        held_ = 0;
    }

    void Arm(std::chrono::milliseconds after) {
        const auto generation = ++timer_generation_;
        timer_.expires_after(after);
        timer_.async_wait([self = shared_from_this(), generation](const error_code& ec) {
            if (!ec && generation == self->timer_generation_)
                self->OnTimer();
        });
    }

    void Disarm() {
        ++timer_generation_;
        timer_.cancel();
    }

    void OnTimer() {
        switch (state_) {
        case EState::Reading:
            // While the interim answer is still being written, no other answer may start.
            if (writing_continue_)
                Close();
            else
                Refuse(ERequestProblem::Timeout);
            break;
        case EState::Idle:
        case EState::Writing:
        case EState::Draining:
            Close();
            break;
        case EState::Handling:
        case EState::Closed:
            break;
        }
    }

    void ReadMore() {
        if (state_ == EState::Closed)
            return;
        auto space =
            buffer_.prepare(std::min<std::size_t>(64 * 1024, buffer_.max_size() - buffer_.size()));
        reading_ = true;
        socket_.async_read_some(space,
                                [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                    self->reading_ = false;
                                    self->OnRead(ec, n);
                                });
    }

    void OnRead(const error_code& ec, std::size_t n) {
        if (state_ == EState::Closed)
            return;
        if (ec) {
            Close();
            return;
        }
        buffer_.commit(n);
        if (state_ == EState::Draining) {
            buffer_.consume(buffer_.size());
            if (Clock::now() >= drain_until_) {
                Close();
                return;
            }
            Arm(owner_.limits.idle_timeout);
            ReadMore();
            return;
        }
        if (awaiting_tls_)
            StartTls();
        else
            Parse();
    }

    // The client's first bytes decide: a TLS handshake goes on over TLS, and
    // anything else (plain HTTP, most likely) is told at once what the port speaks.
    void StartTls() {
        awaiting_tls_ = false;
        if (!StartsTlsHandshake(*static_cast<const unsigned char*>(buffer_.data().data()))) {
            static const std::string kPlain =
                "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 58\r\n"
                "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                "This port serves HTTPS only: use https:// in the address.\n";
            state_ = EState::Writing;
            net::async_write(
                socket_, net::buffer(kPlain),
                [self = shared_from_this()](const error_code&, std::size_t) { self->Close(); });
            return;
        }
        socket_.StartTls(*owner_.tls)
            .async_handshake(net::ssl::stream_base::server, buffer_.data(),
                             [self = shared_from_this()](const error_code& ec, std::size_t) {
                                 if (self->state_ == EState::Closed)
                                     return;
                                 self->buffer_.consume(self->buffer_.size());
                                 if (ec) {
                                     self->Close();
                                     return;
                                 }
                                 self->ReadMore();
                             });
    }

    // Feeds what the buffer holds to the parser; reads on, refuses, or hands the
    // complete request over.
    void Parse() {
        if (state_ == EState::Idle && buffer_.size() > 0) {
            state_ = EState::Reading;
            incoming_.first_byte = Clock::now();
            Arm(owner_.limits.request_timeout);
        }
        while (buffer_.size() > 0 && !parser_->is_done()) {
            error_code ec;
            const std::size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec == http::error::need_more)
                break;
            if (ec) {
                Refuse(ProblemOf(ec));
                return;
            }
            if (used == 0)
                break;
        }
        if (parser_->is_header_done()) {
            if (parser_->expect_continue && !continue_sent_) {
                continue_sent_ = true;
                WriteContinue();
                return;
            }
        }
        if (parser_->is_done()) {
            Handle();
            return;
        }
        if (buffer_.size() >= buffer_.max_size()) {
            // Only a header larger than the buffer can fill it; Beast's limit is below.
            Refuse(ERequestProblem::HeadersTooLarge);
            return;
        }
        ReadMore();
    }

    ERequestProblem ProblemOf(const error_code& ec) const {
        if (incoming_.problem != ERequestProblem::None)
            return incoming_.problem;
        if (ec == http::error::header_limit)
            return ERequestProblem::HeadersTooLarge;
        if (ec == http::error::body_limit)
            return ERequestProblem::PayloadTooLarge;
        return ERequestProblem::BadRequest;
    }

    void WriteContinue() {
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        writing_continue_ = true;
        net::async_write(socket_, net::buffer(kContinue),
                         [self = shared_from_this()](const error_code& ec, std::size_t) {
                             self->writing_continue_ = false;
                             if (self->state_ == EState::Closed)
                                 return;
                             if (ec) {
                                 self->Close();
                                 return;
                             }
                             self->Parse();
                         });
    }

    // A request the framing already refuses: answered at once, then the
    // connection is closed since the rest of it cannot be told from the next request.
    void Refuse(ERequestProblem problem) {
        Disarm();
        incoming_.problem = problem;
        if (incoming_.first_byte == Clock::time_point{})
            incoming_.first_byte = Clock::now();
        state_ = EState::Handling;
        drain_after_ = true;
        if (head_refusal_)
            Write(std::move(*head_refusal_), true);
        else
            Write(owner_.handler(incoming_), true);
    }

    // After a refusal the rest of the request may still be coming: closing with
    // it unread would reset the connection and could take the answer with it,
    // so the sending side closes and what arrives is read and dropped for a while.
    void Drain() {
        ReleaseBody();
        incoming_.request.body.clear();
        incoming_.request.body.shrink_to_fit();
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        state_ = EState::Draining;
        drain_until_ = Clock::now() + owner_.limits.request_timeout;
        Arm(owner_.limits.idle_timeout);
        if (!reading_)
            ReadMore();
    }

    void Handle() {
        Disarm();
        state_ = EState::Handling;
        ++served_;
        const bool close =
            !parser_->keep_alive() || served_ >= owner_.limits.keep_alive_max || owner_.stopping;
        net::post(owner_.workers, [self = shared_from_this(), close] {
            if (self->owner_.stopping)
                return;
            auto response = std::make_shared<THttpResponse>(self->owner_.handler(self->incoming_));
            net::post(self->owner_.io, [self, response, close] {
                if (self->state_ != EState::Closed)
                    self->Deliver(response, close);
            });
        });
    }

    // A fault's delay waits on a timer of its own, holding neither the I/O thread
    // nor a worker; a dropped answer closes the connection without a byte.
    void Deliver(const std::shared_ptr<THttpResponse>& response, bool close) {
        if (response->drop) {
            Close();
            return;
        }
        if (response->delay.count() <= 0) {
            Write(std::move(*response), close);
            return;
        }
        auto delay = std::make_shared<net::steady_timer>(owner_.io, response->delay);
        delay->async_wait(
            [self = shared_from_this(), delay, response, close](const error_code& ec) {
                if (!ec && self->state_ != EState::Closed)
                    self->Write(std::move(*response), close);
            });
    }

    void Write(THttpResponse response, bool close) {
        close_after_ = close;
        const bool head = incoming_.request.method == "HEAD";
        std::vector<std::pair<std::string, std::string>> headers = std::move(response.headers);
        headers.emplace_back("Content-Type", response.content_type);
        headers.emplace_back("Content-Length", std::to_string(response.body.size()));
        if (close) {
            headers.emplace_back("Connection", "close");
        } else {
            headers.emplace_back(
                "Keep-Alive",
                "timeout=" + std::to_string(owner_.limits.idle_timeout.count() / 1000) +
                    ", max=" + std::to_string(owner_.limits.keep_alive_max));
        }
        if (head)
            headers.emplace_back("Accept-Ranges", "bytes");
        // In the order of the names, as the answers have always come.
        std::stable_sort(headers.begin(), headers.end(),
                         [](const auto& a, const auto& b) { return CaseLess(a.first, b.first); });
        out_ = "HTTP/1.1 " + std::to_string(response.status) + " " +
               HttpReasonPhrase(response.status) + "\r\n";
        for (const auto& [name, value] : headers)
            out_.append(name).append(": ").append(value).append("\r\n");
        out_.append("\r\n");
        if (!head)
            out_.append(response.body);
        state_ = EState::Writing;
        Arm(owner_.limits.request_timeout);
        net::async_write(socket_, net::buffer(out_),
                         [self = shared_from_this()](const error_code& ec, std::size_t) {
                             self->OnWritten(ec);
                         });
    }

    void OnWritten(const error_code& ec) {
        if (state_ == EState::Closed)
            return;
        out_.clear();
        out_.shrink_to_fit();
        if (!ec && drain_after_ && !owner_.stopping) {
            Drain();
            return;
        }
        if (ec || close_after_ || owner_.stopping) {
            Close();
            return;
        }
        NextRequest();
        // Bytes of a pipelined next request may already be here.
        if (buffer_.size() > 0)
            Parse();
        else
            ReadMore();
    }

    THttpTransport::TImpl& owner_;
    TSessionStream socket_;
    net::steady_timer timer_;
    std::uint64_t timer_generation_ = 0;
    boost::beast::flat_buffer buffer_;
    TIncomingRequest incoming_;
    std::optional<TRequestParser> parser_;
    EState state_ = EState::Idle;
    bool continue_sent_ = false;
    bool writing_continue_ = false;
    bool close_after_ = false;
    bool awaiting_tls_ = false;
    bool drain_after_ = false;
    bool reading_ = false;
    int served_ = 0;
    std::size_t held_ = 0; // this request's share of the owner's held body bytes
    Clock::time_point drain_until_;
    std::optional<THttpResponse> head_refusal_;
    std::string out_;
};

} // namespace

void THttpTransport::TImpl::Accept() {
    acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
        if (stopping || !acceptor.is_open())
            return;
        if (ec) {
            // Out of descriptors, most likely: try again shortly rather than spin.
            accept_retry.expires_after(std::chrono::milliseconds(50));
            accept_retry.async_wait([this](const error_code& wait) {
                if (!wait)
                    Accept();
            });
            return;
        }
        error_code ignored;
        // Small answers otherwise wait for the peer's delayed acknowledgement.
        socket.set_option(tcp::no_delay(true), ignored);
        auto connection = std::make_shared<TConnection>(*this, std::move(socket));
        const bool over = connections.size() >= limits.max_connections;
        connections.insert(connection);
        if (over)
            connection->TurnAway();
        else
            connection->Begin();
        Accept();
    });
}

void THttpTransport::TImpl::StopOnIoThread() {
    error_code ignored;
    acceptor.close(ignored);
    accept_retry.cancel();
    auto open = std::move(connections);
    connections.clear();
    for (const auto& connection : open)
        connection->Close();
    io.stop();
}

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
        acceptor.listen(256, attempt);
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
