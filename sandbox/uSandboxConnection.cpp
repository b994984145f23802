#include "uSandboxRequestParser.h"
#include "uSandboxTls.h"
#include "uSandboxTransportImpl.h"

#include "tools/uAsciiCase.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <array>
#include <optional>

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

bool CaseLess(const std::string& a, const std::string& b) {
    return IsAsciiCaseLess(a, b);
}

} // namespace

class TConnection : public std::enable_shared_from_this<TConnection> {
public:
    TConnection(THttpTransport::TImpl& owner, tcp::socket socket)
        : owner_(owner), socket_(std::move(socket)), timer_(owner.io), delay_(owner.io),
          buffer_(owner.limits.max_header_bytes + 16 * 1024) {}

    void Begin() {
        NextRequest();
        awaiting_tls_ = owner_.tls != nullptr;
        ReadMore();
    }

    // Answers 503 before reading any request, for a connection over the limit.
    // On a TLS port the answer can only be read after a handshake: it is made
    // (within the idle limit), for a bounded number of such connections at once,
    // and the rest are closed without a word.
    void TurnAway() {
        if (owner_.tls == nullptr) {
            incoming_.first_byte = Clock::now();
            Refuse(ERequestProblem::Busy);
            // Nothing was read: the connection need not linger.
            drain_after_ = false;
            return;
        }
        if (owner_.turning_away >= kMaxTurningAway) {
            Close();
            return;
        }
        ++owner_.turning_away;
        turning_away_ = true;
        Begin();
    }

    void Close() {
        if (state_ == EState::Closed)
            return;
        state_ = EState::Closed;
        ReleaseBody();
        if (turning_away_)
            --owner_.turning_away;
        error_code ignored;
        timer_.cancel();
        delay_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        owner_.connections.erase(shared_from_this());
    }

private:
    enum class EState { Idle, Reading, Handling, Writing, Draining, Closed };
    // Connections over the limit of a TLS port having their handshake made at once.
    static constexpr std::size_t kMaxTurningAway = 64;

    void NextRequest() {
        ReleaseBody();
        incoming_ = TIncomingRequest{};
        incoming_.request.secure = owner_.tls != nullptr;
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
        if (state_ == EState::Closed || reading_)
            return;
        ReadInto(
            buffer_.prepare(std::min<std::size_t>(64 * 1024, buffer_.max_size() - buffer_.size())),
            false);
    }

    // One read at a time, into the buffer itself or (`watched`) into watched_.
    void ReadInto(net::mutable_buffer space, bool watched) {
        reading_ = true;
        socket_.async_read_some(
            space, [self = shared_from_this(), watched](const error_code& ec, std::size_t n) {
                self->reading_ = false;
                self->OnRead(ec, n, watched);
            });
    }

    void OnRead(const error_code& ec, std::size_t n, bool watched = false) {
        if (state_ == EState::Closed)
            return;
        if (ec) {
            Close();
            return;
        }
        if (watched)
            n = net::buffer_copy(buffer_.prepare(n), net::buffer(watched_.data(), n));
        buffer_.commit(n);
        if (state_ == EState::Handling || state_ == EState::Writing) {
            Watch();
            return;
        }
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
                                 if (self->turning_away_) {
                                     self->incoming_.first_byte = Clock::now();
                                     self->Refuse(ERequestProblem::Busy);
                                     return;
                                 }
                                 self->ReadMore();
                             });
    }

    // While an answer is made, waits out a fault's delay or is written, the socket
    // is still read: a client that leaves is seen at once and its connection let
    // go, instead of being held for as long as the delay lasts. Bytes read
    // meanwhile (a pipelined request) join the buffer; they go into a buffer of
    // their own, since the main one is parsed from meanwhile.
    void Watch() {
        if (state_ == EState::Closed || reading_ ||
            buffer_.max_size() - buffer_.size() < watched_.size())
            return;
        ReadInto(net::buffer(watched_), true);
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
        Watch();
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
        delay_.expires_after(response->delay);
        delay_.async_wait([self = shared_from_this(), response, close](const error_code& ec) {
            if (ec || self->state_ == EState::Closed)
                return;
            if (!response->deferred) {
                self->Write(std::move(*response), close);
                return;
            }
            // A delay before the call: the call is processed only now, on a worker.
            net::post(self->owner_.workers, [self, response, close] {
                if (self->owner_.stopping)
                    return;
                auto made = std::make_shared<THttpResponse>(response->deferred());
                net::post(self->owner_.io, [self, made, close] {
                    if (self->state_ != EState::Closed)
                        self->Deliver(made, close);
                });
            });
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
    // A fault's delay; cancelled with the connection, so that nothing keeps it.
    net::steady_timer delay_;
    boost::beast::flat_buffer buffer_;
    std::array<char, 1024> watched_{};
    TIncomingRequest incoming_;
    std::optional<TRequestParser> parser_;
    EState state_ = EState::Idle;
    bool continue_sent_ = false;
    bool writing_continue_ = false;
    bool close_after_ = false;
    bool awaiting_tls_ = false;
    bool drain_after_ = false;
    bool reading_ = false;
    bool turning_away_ = false;
    int served_ = 0;
    std::size_t held_ = 0; // this request's share of the owner's held body bytes
    Clock::time_point drain_until_;
    std::optional<THttpResponse> head_refusal_;
    std::string out_;
};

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
