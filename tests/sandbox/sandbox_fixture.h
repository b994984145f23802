#pragma once
// A sandbox served in-process on 127.0.0.1, port 0, in memory, with a clock the
// test moves by hand.
#include "uSandboxForm.h"
#include "uSandboxServer.h"

#include <httplib.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>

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
