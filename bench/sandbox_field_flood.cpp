// The form flood of bench/sandbox.sh: two connections at a time, each sending a
// message_send body of 100 000 fields, again as soon as it is answered. Prints
// "flooding" once both first bodies are out and runs until SIGINT/SIGTERM.
// Usage: sandbox_field_flood PORT
#include "raw_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using raw_peer::Connect;
using raw_peer::g_stop;

// Loops because send may take only part of the buffer. A zero or negative return (peer closed,
// error) gives false, and MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE and
// ending the process.
bool SendAll(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sandbox_field_flood PORT\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    raw_peer::StopOnSignals();
    // App and AccessKey plus f2 through f99999 make 2 + 99 998 = 100 000 fields in all.
    std::string body = "App=x&AccessKey=Kq8wHg7zGt2uXx4nHj7J";
    for (int i = 2; i < 100000; ++i)
        body += "&f" + std::to_string(i) + "=v";
    const std::string request =
        "POST /services/message_send?line=5511940001234&destiny=1001&reference=&text=x "
        "HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic dXNlcjp6cXY=\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    // Counts senders whose first request went out whole. Each thread adds one at most once,
    // because it clears first.
    std::atomic<int> started{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < 2; ++s)
        senders.emplace_back([&] {
            bool first = true;
            char buffer[4096];
            while (!g_stop) {
                const int fd = Connect(port);
                // A failed connect is retried at once, with no pause, until a stop signal.
                if (fd < 0)
                    continue;
                const bool sent = SendAll(fd, request);
                if (first && sent) {
                    first = false;
                    ++started;
                }
                // Drains the answer until the server closes (the request asks for Connection:
                // close) or recv fails. g_stop is seen only between reads, so a blocked recv still
                // waits for data.
                while (!g_stop && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
                }
                ::close(fd);
            }
        });
    // Polls every 10 ms. A signal before both senders start ends the wait, so "flooding" is still
    // printed and the threads are joined.
    while (started.load() < 2 && !g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("flooding\n");
    std::fflush(stdout);
    for (auto& t : senders)
        t.join();
    return 0;
}
