#pragma once
// A sandbox served in-process on 127.0.0.1, port 0, in memory, with a clock the
// test moves by hand.
#include "uSandboxForm.h"
#include "uSandboxServer.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

// 2024-03-01T12:00:00 UTC; the tests run with TZ=UTC.
inline constexpr std::int64_t kTestStart = 1709294400;
inline constexpr const char* kApp = "Brisanto 1.0";

struct TTestSandbox {
    explicit TTestSandbox(TSandboxServerOptions options = {}) {
        options.store.clock = [this] { return now.load(); };
        server = std::make_unique<TSandboxServer>(std::move(options));
        port = server->Bind("127.0.0.1", 0);
        server->Start();
    }
    ~TTestSandbox() { server->Stop(); }

    std::string Port() const { return std::to_string(port); }

    // A client that sends the target exactly as written (no encoding of its own).
    httplib::Client Client() const {
        httplib::Client client("127.0.0.1", port);
        client.set_url_encode(false);
        client.set_keep_alive(false);
        return client;
    }

    std::atomic<std::int64_t> now{kTestStart};
    std::unique_ptr<TSandboxServer> server;
    int port = 0;
};

inline httplib::Headers BasicAuth(const std::string& user = "user",
                                  const std::string& password = "zqv") {
    return {{"Authorization", "Basic " + EncodeBase64(user + ":" + password)},
            {"Content-Type", "application/x-www-form-urlencoded"}};
}

// Writes all of `bytes` to the socket; false once the peer has closed or reset it.
bool SendAll(int fd, std::string_view bytes);

// A plain TCP connection to the sandbox, for requests no HTTP client would
// write: odd framing, slow bytes, more headers than allowed.
class TRawConnection {
public:
    explicit TRawConnection(int port);
    ~TRawConnection();
    TRawConnection(const TRawConnection&) = delete;
    TRawConnection& operator=(const TRawConnection&) = delete;

    // False once the peer has closed or reset the connection.
    bool Send(std::string_view bytes);
    // Everything until the peer closes, or what came before `wait` ran out.
    std::string ReadUntilClosed(std::chrono::milliseconds wait);
    bool closed() const { return closed_; }
    // For a second thread that writes with SendAll while this one reads.
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool closed_ = false;
};

// The status code of the first answer in `raw` ("HTTP/1.1 413 ..." gives 413), or 0.
int StatusOf(const std::string& raw);
// The body after the first blank line.
std::string BodyOf(const std::string& raw);
