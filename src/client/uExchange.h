#pragma once
// The record of one call's exchange with the service: the request exactly as
// it went on the wire and the answer exactly as it came back. The access key
// and the Basic credentials are marked where they occur, so that whatever
// shows, copies or stores a record can leave them out (see Masked()) without
// searching for them; nothing in here is ever written out by itself.
#include "tools/uSharedText.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

enum class ESecret {
    AccessKey,          // the access key, as it stands in the query or the form body (URL-encoded)
    BasicAuthorization, // the Base64 token of "user:password" in the Authorization header
};

// The placeholder that stands for a secret in masked text: "{{TORVANE_ACCESS_KEY}}",
// "{{TORVANE_BASIC_AUTH}}".
const char* SecretPlaceholder(ESecret kind);

// Where a secret stands inside a text: bytes [offset, offset + length).
struct TSecretSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
    ESecret kind = ESecret::AccessKey;
    bool operator==(const TSecretSpan&) const = default;
};

// Bytes exactly as on the wire, with the secrets they hold marked. Spans are
// sorted by offset and never overlap; an empty key still has its (empty) span.
struct TMarkedText {
    std::string text;
    std::vector<TSecretSpan> secrets;

    // The text with every secret replaced by its placeholder.
    std::string Masked() const;
    bool HasSecrets() const { return !secrets.empty(); }
};

struct TMarkedHeader {
    std::string name;  // as sent, e.g. "Authorization"
    TMarkedText value; // without the leading space and the CR LF
};

struct TExchangeRequest {
    std::string method; // "GET" or "POST"
    TMarkedText url;    // the whole address, "http://host:port/services/...?..."
    std::string target; // the request line's target ("/services/...?..."), secrets marked in url
    std::vector<TMarkedHeader>
        headers;      // every header as sent, in order (Host and Authorization included)
    TMarkedText body; // the body as sent; empty for a GET
    // True when `headers` (and `target`) are the head captured as it went out
    // whole. False when the call ended before that (refused connection,
    // cancelled, refused before sending): they are then the head the call
    // would have sent, and headers is empty when not even that was known.
    bool sent = false;
};

struct TExchangeAnswer {
    long status = 0;                                          // 0 when no status line arrived
    std::string statusLine;                                   // "HTTP/1.1 200 OK", without CR LF
    std::vector<std::pair<std::string, std::string>> headers; // as received, in order
    // Bytes as received (not decoded), also for a status outside 2xx. A 2xx
    // answer in valid UTF-8 is the call's result too, held once for both.
    TSharedText body;
};

enum class EExchangeOutcome {
    Answered,   // a 2xx answer; answer->body is what the call returned (after UTF-8 decoding)
    HttpStatus, // a status outside 2xx; the call threw ETorvaneHttpError
    Failed,     // no usable answer: connection, time-out, size limit; `failure` says what
    Cancelled,  // cancelled through TCallControl
};

// Where the time of an exchange went, in milliseconds, from the transfer
// library's own clock: name resolution, connecting, the TLS handshake, sending
// the request, waiting for the answer's first byte and receiving the rest. A
// phase that did not happen (no TLS over plain HTTP, no connection made because
// one was reused, nothing received because the call failed) is -1. The phases
// that happened follow one another, so their sum is the total up to the last
// of them; totalMs is -1 when no transfer started.
struct TExchangeTimings {
    double dnsMs = -1;
    double connectMs = -1;
    double tlsMs = -1;
    double sendMs = -1;
    double waitMs = -1;
    double receiveMs = -1;
    double totalMs = -1;
    bool operator==(const TExchangeTimings&) const = default;
};

struct TExchange {
    std::string operation; // the client's operation, e.g. "Enviar_Mensagem"
    std::string service;   // the service path without the query, e.g. "/services/message_send"
    std::string
        basicUser; // the Basic user name (no secret), for renderers that rebuild credentials
    std::chrono::system_clock::time_point started{};
    std::chrono::nanoseconds duration{};
    TExchangeTimings timings;
    TExchangeRequest request;
    std::optional<TExchangeAnswer> answer; // absent when nothing came back
    EExchangeOutcome outcome = EExchangeOutcome::Failed;
    std::string failure; // the message the call threw with; empty when it returned
};

// Handed every finished exchange of the calls made with it (TCallContext), on the
// calling thread, before the call returns or throws. It must not throw. The
// call has no further use for the record: an observer that keeps it may move
// it (a file send's body is megabytes); one taking `const TExchange&` is fine.
using TExchangeObserver = std::function<void(TExchange&&)>;
