#pragma once
// What the raw peers of bench/sandbox.sh share: a plain TCP connection to
// 127.0.0.1 and a stop flag set by SIGINT/SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

namespace raw_peer {

inline volatile std::sig_atomic_t g_stop = 0;

extern "C" inline void OnStopSignal(int) {
    g_stop = 1;
}

// Makes SIGINT and SIGTERM set g_stop.
inline void StopOnSignals() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

// A connected socket to 127.0.0.1:port, or -1.
inline int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

} // namespace raw_peer
