#pragma once
// A raw HTTP peer for the client's tests: listens on 127.0.0.1 on a free port,
// hands each accepted connection to the test's handler one at a time, and
// records the exact bytes of every request the handler read.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace client_test {

class TCaptureServer;

// One accepted connection, as seen by a handler.
class TPeer {
public:
    TPeer(int fd, TCaptureServer& server) : FFd(fd), FServer(server) {}
    // Reads one request (head, then a body of Content-Length bytes) and
    // records it. Returns what was read, possibly partial if the client left.
    std::string ReadRequest();
    // Writes the bytes; false when the client has gone.
    bool Send(std::string_view bytes);
    // Writes the bytes in pieces of `piece` bytes, each its own write.
    bool SendInPieces(std::string_view bytes, std::size_t piece);
    // Blocks until the client closes the connection or the server stops.
    void WaitForClose();
    // Writes the bytes one at a time, `gap` apart, until all are out, the
    // client has gone or the server stops. False unless all went out.
    bool Trickle(std::string_view bytes, std::chrono::milliseconds gap);
    // Makes the close after the handler a reset (RST) instead of an orderly FIN.
    void ResetOnClose();

private:
    bool WaitReadable();
    int FFd;
    TCaptureServer& FServer;
};

class TCaptureServer {
public:
    using THandler = std::function<void(TPeer&)>;
    explicit TCaptureServer(THandler handler);
    ~TCaptureServer();
    TCaptureServer(const TCaptureServer&) = delete;
    TCaptureServer& operator=(const TCaptureServer&) = delete;

    std::uint16_t port() const { return FPort; }
    std::string portText() const { return std::to_string(FPort); }
    std::vector<std::string> requests() const;
    bool stopping() const { return FStop.load(); }
    void Record(std::string request);

private:
    void Run();
    int FListen = -1;
    std::uint16_t FPort = 0;
    THandler FHandler;
    std::atomic<bool> FStop{false};
    mutable std::mutex FMutex;
    std::vector<std::string> FRequests;
    std::thread FThread;
};

// A listener on 127.0.0.1 whose accept queue is full, so that a connection
// attempt to it neither completes nor is refused: it hangs in connecting.
class TStalledListener {
public:
    TStalledListener();
    ~TStalledListener();
    TStalledListener(const TStalledListener&) = delete;
    TStalledListener& operator=(const TStalledListener&) = delete;
    std::string portText() const { return std::to_string(FPort); }

private:
    int FListen = -1;
    std::uint16_t FPort = 0;
    std::vector<int> FFillers;
};

// A complete answer: status line, Content-Length, Connection: close, extra
// header lines (each ending in CR LF), then the body.
std::string Response(std::string_view statusLine, std::string_view body,
                     std::string_view extraHeaders = {});
// Handler that reads the request and writes `raw`, then closes.
TCaptureServer::THandler Answer(std::string raw);

// A request split into its parts.
struct TRequest {
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order
    std::string body;
};
TRequest ParseRequest(std::string_view raw);

// Splits "a=1&b=2" into its pairs and decodes each value ("+" is a space, %XX a byte).
std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view text);

// Sets or unsets environment variables for one test and restores them after.
class TEnvGuard {
public:
    TEnvGuard();
    ~TEnvGuard();
    TEnvGuard(const TEnvGuard&) = delete;
    TEnvGuard& operator=(const TEnvGuard&) = delete;
    void Set(const char* name, const std::string& value);
    void Unset(const char* name);

private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> FSaved;
    void Remember(const char* name);
};

} // namespace client_test
