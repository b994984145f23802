#pragma once
// HTTP/1.1 framing for the sandbox on Boost.Beast's parser. One I/O thread
// serves every connection without blocking on any of them: a slow or idle
// client costs a socket and a timer, not a thread. Complete requests are
// answered on a small pool of worker threads, so that slow disk never holds
// the I/O; refusals of the framing itself are answered on the I/O thread.
#include "uSandboxHttp.h"

#include <any>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class ESandboxListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What is wrong with a request before any service looks at it.
enum class ERequestProblem {
    None,
    BadRequest,      // framing the parser refuses (two Content-Length, a signed length, ...)
    TargetTooLong,   // request target over the limit
    HeadersTooLarge, // too many header fields, or too many header bytes
    PayloadTooLarge, // body over the limit, whatever its framing
    ContentEncoding, // a compressed (or otherwise encoded) request body
    Timeout,         // the request was not complete in time
    MisdirectedHost, // a Host the sandbox does not answer to (a rebound name)
    Busy,            // too many connections, or too many body bytes held at once
};

struct TTransportLimits {
    std::size_t max_body_bytes = 16 * 1024 * 1024;
    std::size_t max_header_bytes = 64 * 1024;
    std::size_t max_header_fields = 100;
    std::size_t max_target_bytes = 8192;
    // From the first byte of a request to its last.
    std::chrono::milliseconds request_timeout{10000};
    // Without a byte before the first request or between two requests.
    std::chrono::milliseconds idle_timeout{5000};
    // Requests on one connection before it is closed (and what Keep-Alive announces).
    int keep_alive_max = 5;
    int worker_threads = 2;
    // Host names answered besides 127.0.0.1, localhost, [::1] and the listening
    // address (each with or without the bound port); any other is refused.
    std::vector<std::string> allowed_hosts;
    // Off only to measure what the check costs (bench/sandbox.sh).
    bool check_host = true;
    // Body bytes held at once by all the requests being read or answered.
    std::size_t max_held_body_bytes = 64 * 1024 * 1024;
    std::size_t max_connections = 512;
};

struct TIncomingRequest {
    THttpRequest request; // as far as it was read
    std::string target;   // the request target as written
    ERequestProblem problem = ERequestProblem::None;
    std::chrono::steady_clock::time_point first_byte;
    // What the head check found (whatever the handler wants to know of it), so
    // that the answer does not look again.
    std::any verdict;
};

class THttpTransport {
public:
    // Makes the answer. Called on a worker thread for a complete request, and on
    // the I/O thread when `problem` is set (then it must not wait for anything).
    using THandler = std::function<THttpResponse(const TIncomingRequest&)>;
    // Looks at a request once its head is read, before any of its body, on the
    // I/O thread (so it must not wait): an answer refuses the request at once and
    // its body is never held; nothing lets it go on. It may leave its verdict
    // in the request for the handler.
    using THeadCheck = std::function<std::optional<THttpResponse>(TIncomingRequest&)>;

    THttpTransport(TTransportLimits limits, THandler handler, THeadCheck head_check = {});
    ~THttpTransport();
    THttpTransport(const THttpTransport&) = delete;
    THttpTransport& operator=(const THttpTransport&) = delete;

    // Binds and listens (port 0 picks a free one); returns the port. Throws
    // ESandboxListenError when the address cannot be bound.
    int Bind(const std::string& host, int port);
    // Serves HTTPS with this certificate chain and key instead of plain HTTP;
    // called before Run(). Throws ESandboxCertificateError when they cannot be used.
    void ServeTls(const std::string& certFile, const std::string& keyFile);
    // Serves until Stop(); returns once the answers being made are finished.
    void Run();
    // Closes the listening socket and every connection; safe from any thread,
    // before or during Run(), and more than once.
    void Stop();

    struct TImpl; // its connections reach it (uSandboxTransportImpl.h)

private:
    std::unique_ptr<TImpl> impl_;
};

// The reason phrase written after an HTTP status code.
const char* HttpReasonPhrase(int status);
