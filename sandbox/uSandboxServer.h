#pragma once
// The HTTP side of the sandbox: the nine services over the event-driven
// transport, Basic credentials, the form reading and the request log.
#include "uSandboxHttp.h"
#include "uSandboxStore.h"
#include "uSandboxTransport.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

struct TFormParse;
struct TServiceInfo;

struct TSandboxServerOptions {
    TSandboxStoreOptions store;
    std::string user = "user";
    std::string password = "zqv";
    // Largest request body accepted, whatever its framing; the largest file the
    // window sends is far below it.
    std::size_t max_body_bytes = 16 * 1024 * 1024;
    // From the first byte of a request to its last; a slower request gets 408.
    std::chrono::milliseconds request_timeout{10000};
    // Host names answered besides the loopback ones and the listening address;
    // a request naming any other gets 421 (a page that rebinds its name to this
    // address must not reach the sandbox).
    std::vector<std::string> allow_hosts;
    // Off only to measure what the Host check costs; never from the command line.
    bool check_host = true;
    // Body bytes all the requests being read or answered may hold at once, and
    // connections open at once; past either the sandbox answers 503.
    std::size_t max_held_body_bytes = 64 * 1024 * 1024;
    std::size_t max_connections = 512;
    // Where the request log goes; nullptr keeps quiet.
    std::ostream* log = nullptr;
    // Answers "/console" and the paths below it once the credentials are checked;
    // when empty those paths are unknown like any other.
    TConsoleHandler console;
    // PEM certificate chain and key: when both are set, the port serves HTTPS only.
    std::string tls_cert;
    std::string tls_key;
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
    // Run() on a thread of its own.
    void Start();
    // Stops serving; safe from any thread and more than once.
    void Stop();

    int port() const { return FPort; }
    TSandboxStore& store() { return FStore; }

private:
    struct TVerdict;
    struct TRoute;
    static const TRoute kRoutes[];

    THttpResponse Answer(const TIncomingRequest& incoming);
    std::optional<THttpResponse> RefuseOnHead(TIncomingRequest& incoming);
    // Where the request goes and whether its head already refuses it.
    TVerdict CheckHead(const THttpRequest& req) const;
    THttpResponse Route(const TIncomingRequest& incoming);
    THttpResponse Serve(const TServiceInfo& service, const THttpRequest& req);
    THttpResponse Respond(const TServiceInfo& service, const THttpRequest& req,
                          const TFormParse& query);
    THttpResponse ServeApiDescription(const THttpRequest& req);
    THttpResponse ServeConsole(const THttpRequest& req);
    THttpResponse ServeAdmin(const THttpRequest& req);
    bool Authorized(const THttpRequest& req) const;
    void Log(const TIncomingRequest& incoming, int status);
    void LogInternalError(const std::exception& e);

    TSandboxServerOptions FOptions;
    TSandboxStore FStore;
    std::string FExpectedToken;
    std::unique_ptr<THttpTransport> FHttp;
    std::thread FThread;
    std::mutex FLogMutex;
    int FPort = -1;
};

// The text with control characters, backslashes and bytes that are not UTF-8
// written visibly ("\n", "\\", "\xFF"), so that it stays one line of valid UTF-8.
std::string EscapeForLog(std::string_view text);
