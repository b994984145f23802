/*
 * Implements the raw TCP helpers declared in sandbox_fixture.h. The constructor opens a blocking
 * loopback connection or throws. A send loop and a deadline-bounded read both set closed_ once the
 * peer is gone. Two parsers pull the status and the body out of the bytes read.
 */
#include "sandbox_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

TRawConnection::TRawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
}

TRawConnection::~TRawConnection() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process. Short writes loop until every byte has gone out.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool TRawConnection::Send(std::string_view bytes) {
    if (SendAll(fd_, bytes))
        return true;
    closed_ = true;
    return false;
}

std::string TRawConnection::ReadUntilClosed(std::chrono::milliseconds wait) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    char buffer[65536];
    while (!closed_) {
        // The time left is recomputed on each pass, so the whole read, not each poll, is bounded
        // by wait. A poll timeout or error ends the read with what has come so far.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // recv returning 0 is an orderly close; after that, later calls return an empty string at
        // once.
        if (n <= 0)
            closed_ = true;
        else
            got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

int StatusOf(const std::string& raw) {
    // "HTTP/1.1 413 Payload Too Large" gives substr(9, 3) = "413". Fewer than 12 bytes, or any
    // other version prefix, yields 0.
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || raw.size() < 12)
        return 0;
    return std::atoi(raw.substr(9, 3).c_str());
}

std::string BodyOf(const std::string& raw) {
    const auto end = raw.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : raw.substr(end + 4);
}
