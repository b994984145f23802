#pragma once
// The transport's state, shared by THttpTransport and its connections.
#include "uSandboxTransport.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>

class TConnection;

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
    // Connections over the limit of a TLS port whose handshake is made to tell
    // them so; touched only on the I/O thread.
    std::size_t turning_away = 0;
    boost::asio::io_context io{1};
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::thread_pool workers;
    boost::asio::steady_timer accept_retry;
    // Touched only on the I/O thread.
    std::set<std::shared_ptr<TConnection>> connections;
    std::atomic<bool> stopping{false};
    // Set before Run() when the port serves HTTPS.
    std::unique_ptr<boost::asio::ssl::context> tls;
};
