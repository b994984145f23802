#pragma once
// The HTTP side of the sandbox: the nine services on cpp-httplib, Basic
// credentials, the form reading and the request log.
#include "uSandboxHttp.h"
#include "uSandboxStore.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

class ESandboxListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TSandboxServerOptions {
    TSandboxStoreOptions store;
    std::string user = "user";
    std::string password = "zqv";
    // Largest request body accepted; the largest file the window sends is far below it.
    std::size_t max_body_bytes = 16 * 1024 * 1024;
    // Where the request log goes; nullptr keeps quiet.
    std::ostream* log = nullptr;
    // Serves /console and the paths below it once the credentials are checked.
    TConsoleHandler console;
};

class TSandboxServer {
public:
    explicit TSandboxServer(TSandboxServerOptions options);
    ~TSandboxServer();
    TSandboxServer(const TSandboxServer&) = delete;
    TSandboxServer& operator=(const TSandboxServer&) = delete;

    // Binds the listening socket (port 0 picks a free one) and returns the port.
    // Throws ESandboxListenError when the address cannot be bound (port in use).
    int Bind(const std::string& host, int port);
    // Serves until Stop(); returns at once if Bind() did not succeed.
    void Run();
    // Run() on a thread of its own, returning once the server accepts requests.
    void Start();
    // Stops serving; safe from any thread and more than once.
    void Stop();

    int port() const { return port_; }
    TSandboxStore& store() { return store_; }

private:
    enum class EService;
    void Route();
    void Handle(EService service, const httplib::Request& req, const std::string& body_text,
                httplib::Response& res);
    void ServeConsole(const httplib::Request& req, const std::string& body, httplib::Response& res);
    bool Authorized(const httplib::Request& req) const;
    void Log(const httplib::Request& req, const httplib::Response& res);

    TSandboxServerOptions options_;
    TSandboxStore store_;
    std::string expected_token_;
    std::unique_ptr<httplib::Server> http_;
    std::thread thread_;
    std::mutex log_mutex_;
    int port_ = -1;
};
