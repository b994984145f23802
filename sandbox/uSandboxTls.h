#pragma once
// TLS for the sandbox's connections: the server context, and the byte stream a
// connection reads and writes, the socket itself or TLS over it.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <memory>
#include <string>
#include <utility>

// TLS 1.2 and later with the given certificate chain and key. Throws
// ESandboxCertificateError when either cannot be used.
std::unique_ptr<boost::asio::ssl::context> MakeServerTlsContext(const std::string& certFile,
                                                                const std::string& keyFile);

// True when the first byte a client sent begins a TLS handshake record, rather
// than, say, a plain HTTP request line.
inline bool StartsTlsHandshake(unsigned char first) {
    return first == 0x16;
}

class TSessionStream {
public:
    using tcp = boost::asio::ip::tcp;
    using executor_type = tcp::socket::executor_type;

    TSessionStream(tcp::socket socket) : socket_(std::move(socket)) {}

    executor_type get_executor() { return socket_.get_executor(); }

    // From here on, bytes go through TLS.
    boost::beast::ssl_stream<tcp::socket&>& StartTls(boost::asio::ssl::context& context) {
        tls_ = std::make_unique<boost::beast::ssl_stream<tcp::socket&>>(socket_, context);
        return *tls_;
    }

    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        if (tls_)
            tls_->async_read_some(buffers, std::forward<Handler>(handler));
        else
            socket_.async_read_some(buffers, std::forward<Handler>(handler));
    }

    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        if (tls_)
            tls_->async_write_some(buffers, std::forward<Handler>(handler));
        else
            socket_.async_write_some(buffers, std::forward<Handler>(handler));
    }

    void shutdown(tcp::socket::shutdown_type what, boost::system::error_code& ec) {
        socket_.shutdown(what, ec);
    }
    void close(boost::system::error_code& ec) { socket_.close(ec); }

private:
    tcp::socket socket_;
    // Refers to socket_, so declared after it.
    std::unique_ptr<boost::beast::ssl_stream<tcp::socket&>> tls_;
};
