#include "client/uTransfer.h"

#include "api/uUrlEncode.h"
#include "api/uUtf8.h"
#include "client/uAddress.h"
#include "client/uCurlHandles.h"
#include "client/uExchangeRecord.h"
#include "client/uMasking.h"
#include "client/uSettings.h"
#include "client/uTls.h"
#include "client/uTransferFailure.h"
#include "libraries/uCurlApi.h"
#include "tools/uBase64.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// libcurl 7.88 builds the request line, the headers and (see kMaxJoinedBody)
// a short body in one buffer of at most 1 MiB including a terminating zero;
// a larger request fails inside libcurl with "Out of memory".
constexpr std::size_t kMaxRequestStart = 1024 * 1024 - 1;
// Bodies shorter than 64 KiB go into that same buffer, behind the headers.
constexpr std::size_t kMaxJoinedBody = 64 * 1024 - 1;
// The body of an answer with a status outside 2xx is kept for the record and
// the failure's body() up to this size; the rest is not read.
constexpr std::size_t kMaxErrorBody = 1024 * 1024;

enum class EStop { None, Cancelled, Silent };

// State shared with libcurl's callbacks during one transfer.
struct TTransfer {
    CURL* handle = nullptr;
    std::string body;
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers; // kept only when recording
    bool recording = false;
    bool reserved = false;
    bool grownToLimit = false;
    bool tooLarge = false;
    std::uint64_t maxAnswer = 0;
    EStop stop = EStop::None;
    std::chrono::milliseconds silence{};
    Clock::time_point lastActivity = Clock::now();
    std::string sentHead; // the head as it went out, when recording
    bool headComplete = false;
    int statusLines = 0;        // interim answers and the final one
    bool interimFlood = false;  // more interim answers than any service sends
    std::string caCertificates; // the CA file's content, read for this transfer
    const TProgressObserver* progress = nullptr;
    TTransferProgress reported;   // what the progress observer was last told
    Clock::time_point lastSent{}; // when the last byte of the request went out, when recording
};

// Interim (1xx) answers taken before the final one; a peer sending more is
// stalling, not working.
constexpr int kMaxInterimAnswers = 16;

// The request as it will go out, worked out before libcurl sees it.
struct TPlan {
    TConnectionSettings settings;
    std::string url;
    std::string head;
    const std::string* body = nullptr; // nullptr for a GET
    std::chrono::milliseconds connectBound{};
    TSecretValues secrets; // masked wherever a failure repeats the service's words
};

bool Is2xx(long code) {
    return code >= 200 && code <= 299;
}

std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    t->lastActivity = Clock::now();
    const std::string_view line = WithoutLineEnd(std::string_view(data, n));
    if (line.substr(0, 5) == "HTTP/") {
        if (++t->statusLines > kMaxInterimAnswers + 1) {
            t->interimFlood = true;
            return 0;
        }
        // A new status line (after an interim 1xx answer, too) starts the answer over.
        t->statusLine.assign(line);
        t->headers.clear();
    } else if (line.empty()) {
        // End of a head: an answer declared larger than the limit is refused
        // before any of its body is read.
        long code = 0;
        curl_off_t length = -1;
        Curl().easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
        if (Is2xx(code) &&
            Curl().easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                CURLE_OK &&
            length > 0 && static_cast<std::uint64_t>(length) > t->maxAnswer) {
            t->tooLarge = true;
            return 0;
        }
    } else if (t->recording) {
        if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
            t->headers.back().second.append(line); // a folded continuation line
        } else {
            const std::size_t colon = line.find(':');
            std::string_view value =
                colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
    }
    return n;
}

// An answer of unknown length that passes this size makes room for the largest
// answer taken, once (see GrowToLimit).
constexpr std::size_t kGrowToLimitAbove = 1024 * 1024;

// Doubling a large buffer would hold the old one and the new one at once, and
// the smaller ones the heap keeps after them: over twice the answer. Room for
// the limit is taken in one piece instead; the allocator maps so large a piece
// on demand, so the pages the answer never reaches cost no memory. Should the
// system refuse that much address space, the buffer just grows as before.
void GrowToLimit(TTransfer& t) {
    if (t.grownToLimit)
        return;
    t.grownToLimit = true;
    try {
        t.body.reserve(static_cast<std::size_t>(t.maxAnswer));
    } catch (const std::bad_alloc&) {
    }
}

// The answer keeps no more room than a quarter of its size beyond it: giving
// back the unused end of the piece GrowToLimit took costs a copy, made only
// while the answer is small against that piece, so memory never holds more
// than the limit for it.
void TrimRoom(std::string& body) {
    if (body.capacity() > kGrowToLimitAbove && body.size() < body.capacity() / 4)
        body.shrink_to_fit();
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    t->lastActivity = Clock::now();
    long code = 0;
    Curl().easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    if (!Is2xx(code)) {
        // Kept to show what came with the status; the call fails with the status anyway.
        const std::size_t room = kMaxErrorBody - t->body.size();
        t->body.append(data, std::min(n, room));
        return n <= room ? n : 0;
    }
    if (!t->reserved) {
        t->reserved = true;
        curl_off_t length = -1;
        if (Curl().easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                CURLE_OK &&
            length > 0) {
            // A declared length is only a hint: a hostile peer may lie about it.
            constexpr curl_off_t kMaxHint = 64 * 1024 * 1024;
            t->body.reserve(static_cast<size_t>(std::min(length, kMaxHint)));
        }
    }
    if (n > t->maxAnswer - t->body.size()) {
        t->tooLarge = true;
        return 0;
    }
    if (t->body.size() + n > t->body.capacity() && t->body.size() + n > kGrowToLimitAbove)
        GrowToLimit(*t);
    t->body.append(data, n);
    return n;
}

// Collects the head as libcurl sends it. Should the socket take only part of
// a large head, libcurl hands the rest over later as data out; the head ends
// at its blank line either way.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    if (type != CURLINFO_HEADER_OUT && type != CURLINFO_DATA_OUT)
        return 0;
    t->lastSent = Clock::now();
    if (t->headComplete)
        return 0;
    const std::size_t searchFrom = t->sentHead.size() < 3 ? 0 : t->sentHead.size() - 3;
    t->sentHead.append(data, size);
    const std::size_t end = t->sentHead.find("\r\n\r\n", searchFrom);
    if (end != std::string::npos) {
        t->sentHead.resize(end + 4);
        t->headComplete = true;
    }
    return 0;
}

// Hands the observer the counts when one of them changed.
int OnProgress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
               curl_off_t upNow) {
    auto* t = static_cast<TTransfer*>(user);
    const auto count = [](curl_off_t n) { return n > 0 ? static_cast<std::uint64_t>(n) : 0u; };
    const TTransferProgress now{count(upNow), count(upTotal), count(downNow), count(downTotal)};
    if (now == t->reported)
        return 0;
    t->reported = now;
    try {
        (*t->progress)(now);
    } catch (...) {
        // Following the progress must not change the call's outcome.
    }
    return 0;
}

// Runs the transfer until it ends, is cancelled or falls silent.
//
// The silence bound: the call fails once `silence` has passed since the
// transfer started and since the last sign of traffic on its connection, a
// sign being any wake-up of the poll for the transfer's own socket (a byte
// arrived, even one byte of a status line or header, the connection closed,
// or the socket took more of the request) or any header line or body bytes
// handed over. Establishing the connection is bounded separately by the
// connect bound, which libcurl enforces.
CURLcode Drive(CURLM* multi, TTransfer& t, const TCallControl* control) {
    while (true) {
        // Checked before each step, so that a Cancel() that came before the
        // waker was attached still stops the transfer before it sends.
        if (control != nullptr && control->Cancelled()) {
            t.stop = EStop::Cancelled;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        int running = 0;
        CURLMcode mc = Curl().multi_perform(multi, &running);
        if (mc != CURLM_OK)
            throw ETorvaneError(std::string("Falha na comunicação com o serviço (") +
                                Curl().multi_strerror(mc) + ")");
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* msg = Curl().multi_info_read(multi, &queued))
                if (msg->msg == CURLMSG_DONE)
                    return msg->data.result;
            return CURLE_FAILED_INIT;
        }
        const auto idle = Clock::now() - t.lastActivity;
        if (idle >= t.silence) {
            t.stop = EStop::Silent;
            return CURLE_OPERATION_TIMEDOUT;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(t.silence - idle).count();
        int ready = 0;
        mc = Curl().multi_poll(multi, nullptr, 0,
                               static_cast<int>(std::min<long long>(left, INT_MAX)), &ready);
        if (mc != CURLM_OK)
            throw ETorvaneError(std::string("Falha na comunicação com o serviço (") +
                                Curl().multi_strerror(mc) + ")");
        if (ready > 0)
            t.lastActivity = Clock::now();
    }
}

// The call's secrets as the request carries them: the access key where it
// was written, and the Basic token.
TSecretValues WireSecrets(TServiceRequest& request, std::string token) {
    TSecretValues values;
    values.basicToken = std::move(token);
    for (TFormPairs* pairs : {&request.query, &request.body})
        for (const TSecretSpan& span : pairs->secretsAt(0))
            if (span.kind == ESecret::AccessKey && !values.accessKey)
                values.accessKey = pairs->text().substr(span.offset, span.length);
    return values;
}

// The address, the head and the record's request; refuses, before anything is
// sent, a cancelled call and a request libcurl cannot send.
TPlan Prepare(TServiceRequest& request, const std::string& port, const TCallContext& context,
              TExchange* record) {
    const TCallControl* control = context.control;
    TPlan plan;
    plan.settings = context.settings;
    plan.settings.ThrowIfInvalid();
    TExchangeRequest* recorded = record != nullptr ? &record->request : nullptr;
    if (record != nullptr) {
        record->basicUser = plan.settings.User;
        record->request.method = request.post ? "POST" : "GET";
    }

    plan.url = BuildServiceAddress(plan.settings.Host, port,
                                   std::string(request.path).append(1, '?'), plan.settings.Tls);
    const std::size_t targetAt = plan.url.size() - request.path.size() - 1;
    const std::size_t queryAt = plan.url.size();
    plan.url += request.query.text();
    plan.body = request.post ? &request.body.text() : nullptr;
    const std::string token = EncodeBase64(plan.settings.User + ":" + plan.settings.Password);
    plan.secrets = WireSecrets(request, token);
    plan.head = ExpectedHead(request.post, plan.url, targetAt, token,
                             plan.body != nullptr ? plan.body->size() : 0);
    if (recorded != nullptr) {
        recorded->url.text = plan.url;
        recorded->url.secrets = request.query.secretsAt(queryAt);
        RecordHead(plan.head, *recorded);
    }

    if (control != nullptr && control->Cancelled())
        throw ETorvaneCancelled("Requisição cancelada");
    const bool joined = plan.body != nullptr && plan.body->size() <= kMaxJoinedBody;
    const std::size_t start = plan.head.size() + (joined ? plan.body->size() : 0);
    if (start > kMaxRequestStart)
        throw ETorvaneError(std::string("Requisição grande demais para a biblioteca HTTP: ") +
                            (joined ? "o endereço, os cabeçalhos e o corpo somam "
                                    : "o endereço e os cabeçalhos somam ") +
                            std::to_string(start) + " bytes, e o limite é de " +
                            std::to_string(kMaxRequestStart) + " bytes; nada foi enviado");
    plan.connectBound = std::max(context.timeouts.connect, std::chrono::milliseconds{1});
    return plan;
}

// The easy handle's options: HTTP/1.1 without proxy, redirects or signals,
// Basic credentials, the callbacks into `t`, and the head's capture when
// recording.
void Configure(CURL* h, const TPlan& plan, TTransfer& t, curl_slist* headers, char* errorBuffer) {
    Set(h, CURLOPT_ERRORBUFFER, errorBuffer);
    Set(h, CURLOPT_URL, plan.url.c_str());
    ConfigureTls(h, plan.settings, t.caCertificates);
    Set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    Set(h, CURLOPT_PROXY, "");
    Set(h, CURLOPT_NOSIGNAL, 1L);
    Set(h, CURLOPT_FOLLOWLOCATION, 0L);
    Set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(plan.connectBound.count()));
    Set(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    Set(h, CURLOPT_USERNAME, plan.settings.User.c_str());
    Set(h, CURLOPT_PASSWORD, plan.settings.Password.c_str());
    Set(h, CURLOPT_HTTPHEADER, headers);
    Set(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    Set(h, CURLOPT_HEADERDATA, &t);
    Set(h, CURLOPT_WRITEFUNCTION, &OnBody);
    Set(h, CURLOPT_WRITEDATA, &t);
    if (t.progress != nullptr) {
        Set(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        Set(h, CURLOPT_XFERINFODATA, &t);
        Set(h, CURLOPT_NOPROGRESS, 0L);
    }
    if (t.recording) {
        // With a debug function set, verbose mode writes nothing to stderr.
        Set(h, CURLOPT_DEBUGFUNCTION, &OnDebug);
        Set(h, CURLOPT_DEBUGDATA, &t);
        Set(h, CURLOPT_VERBOSE, 1L);
    }
    if (plan.body != nullptr) {
        Set(h, CURLOPT_POST, 1L);
        Set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan.body->size()));
        Set(h, CURLOPT_POSTFIELDS, plan.body->data());
    } else {
        Set(h, CURLOPT_HTTPGET, 1L);
    }
}

// The phases of the exchange on libcurl's clock (microseconds since the
// transfer started), each from the end of the one before it, so that those
// that happened add up to the total. The request's end is the last byte
// libcurl handed the socket, on this clock since `started`.
TExchangeTimings Timings(CURL* h, const TTransfer& t, Clock::time_point started, bool secure) {
    const auto at = [h](CURLINFO info) {
        curl_off_t us = 0;
        return Curl().easy_getinfo(h, info, &us) == CURLE_OK ? us : 0;
    };
    long connects = 0;
    Curl().easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
    TExchangeTimings timings;
    const curl_off_t total = std::max<curl_off_t>(0, at(CURLINFO_TOTAL_TIME_T));
    timings.totalMs = static_cast<double>(total) / 1000.0;
    curl_off_t last = 0;
    const auto phase = [&](double& field, curl_off_t end) {
        end = std::clamp(end, last, total);
        field = static_cast<double>(end - last) / 1000.0;
        last = end;
    };
    const bool sent = t.lastSent != Clock::time_point{};
    // The phase the call was in when it ended: a call that stopped part-way
    // (refused, timed out, cancelled) spent the rest of its time there, and
    // that phase takes it, so that the phases still add up to the total.
    double* inProgress = &timings.sendMs;
    // A new connection, or none that got as far as sending (a reused one has
    // no resolution or connection phase of its own).
    if (connects > 0 || !sent) {
        inProgress = &timings.dnsMs;
        if (const curl_off_t resolved = at(CURLINFO_NAMELOOKUP_TIME_T); resolved > 0) {
            phase(timings.dnsMs, resolved);
            inProgress = &timings.connectMs;
        }
        if (const curl_off_t connected = at(CURLINFO_CONNECT_TIME_T); connected > 0) {
            phase(timings.connectMs, connected);
            inProgress = secure ? &timings.tlsMs : &timings.sendMs;
        }
        if (const curl_off_t handshake = at(CURLINFO_APPCONNECT_TIME_T); handshake > 0) {
            phase(timings.tlsMs, handshake);
            inProgress = &timings.sendMs;
        }
    }
    if (sent) {
        phase(timings.sendMs,
              std::chrono::duration_cast<std::chrono::microseconds>(t.lastSent - started).count());
        inProgress = &timings.waitMs;
        if (!t.statusLine.empty()) {
            phase(timings.waitMs, at(CURLINFO_STARTTRANSFER_TIME_T));
            inProgress = &timings.receiveMs;
        }
    }
    if (last < total || (sent && !t.statusLine.empty()))
        phase(*inProgress, total);
    return timings;
}

// The record's answer, then the call's outcome: the decoded body, or the
// failure that ended it, checked in the order that says the most.
TSharedText Conclude(CURL* h, CURLcode rc, TTransfer& t, const TPlan& plan, const std::string& port,
                     const char* errorBuffer, TExchange* record) {
    long code = 0;
    Curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (record != nullptr) {
        if (t.headComplete) {
            RecordHead(t.sentHead, record->request);
            record->request.sent = true;
        }
        // The answer's bytes go to the record as they came, and a successful
        // call returns them from there (see below), so they are held once.
        if (code != 0 || !t.statusLine.empty()) {
            TrimRoom(t.body);
            RecordAnswer(*record, code, t.statusLine, std::move(t.headers),
                         TSharedText(std::move(t.body)));
        }
    }

    if (t.stop == EStop::Cancelled)
        throw ETorvaneCancelled("Requisição cancelada");
    // The failures below may repeat what the service sent, which may repeat
    // the call's secrets: they are masked as the record is wherever it is
    // shown, before the status line is cut to its length for a failure.
    std::optional<TEchoMask> echo;
    if (rc != CURLE_OK || !Is2xx(code)) {
        echo.emplace(plan.secrets);
        t.statusLine = echo->Scrubbed(t.statusLine);
    }
    if (t.interimFlood)
        throw ETorvaneError("O serviço respondeu com mais de " +
                            std::to_string(kMaxInterimAnswers) +
                            " respostas provisórias (1xx) seguidas, sem a resposta final");
    if (code >= 100 && code <= 199)
        throw ETorvaneError(
            "O serviço fechou a conexão depois de uma resposta provisória (" +
            (t.statusLine.empty() ? "HTTP " + std::to_string(code) : FailureLine(t.statusLine)) +
            "), sem a resposta final");
    if (code != 0 && !Is2xx(code)) {
        std::string errorBody = echo->Scrubbed(record != nullptr ? record->answer->body.view()
                                                                 : std::string_view(t.body));
        const std::string line =
            t.statusLine.empty() ? "HTTP " + std::to_string(code) : FailureLine(t.statusLine);
        throw ETorvaneHttpError(code, line, std::move(errorBody));
    }
    if (t.tooLarge)
        throw ETorvaneError("Resposta maior que o limite de " +
                            std::to_string(plan.settings.MaxAnswerMiB) + " MiB");
    if (t.stop == EStop::Silent)
        throw ETorvaneTimeoutError("Nenhuma resposta do serviço em " + DescribeDuration(t.silence));
    if (rc != CURLE_OK) {
        const unsigned effectivePort = ParsePortText(port).value_or(DefaultPort(plan.settings.Tls));
        const std::string where = plan.settings.Host + " porta " + std::to_string(effectivePort);
        try {
            ThrowIfTlsFailure(rc, errorBuffer, plan.settings, where);
            ThrowTransferFailure(h, errorBuffer, rc, plan.settings.Host, where, plan.connectBound,
                                 !t.statusLine.empty());
        } catch (const ETorvaneError& e) {
            RethrowScrubbed(e, *echo);
        }
    }
    // Answered. A record holds the bytes already: in valid UTF-8 they are the
    // result as they stand, the same text rather than a copy.
    if (record != nullptr)
        return DecodeUtf8Lossy(record->answer->body);
    TrimRoom(t.body);
    return TSharedText(DecodeUtf8Lossy(std::move(t.body)));
}

} // namespace

TSharedText Transfer(TServiceRequest& request, const std::string& port, const TCallContext& context,
                     TExchange* record) {
    EnsureCurlGlobal();
    const TBodyToRecord bodyToRecord(
        request.body, request.post && record != nullptr ? &record->request : nullptr);
    const TPlan plan = Prepare(request, port, context, record);

    TCurlMulti multi(Curl().multi_init());
    TCurlEasy easy(Curl().easy_init());
    if (!multi || !easy)
        throw ETorvaneError("Falha ao criar o cliente HTTP");
    CURL* h = easy.get();

    TCurlList headers;
    for (const char* header : kRequestHeaders)
        Append(headers, header);
    Append(headers, "Expect:");

    TTransfer t;
    t.handle = h;
    t.recording = record != nullptr;
    t.maxAnswer = plan.settings.MaxAnswerBytes();
    t.silence = std::max(context.timeouts.silence, std::chrono::milliseconds{1});
    t.progress = context.progress ? &context.progress : nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Configure(h, plan, t, headers.get(), errorBuffer);

    TMultiWaker waker(multi.get());
    const TWakerAttachment attachment(context.control, &waker);
    const TMultiMember member(multi.get(), h);
    const Clock::time_point started = Clock::now();
    t.lastActivity = started;
    const CURLcode rc = Drive(multi.get(), t, context.control);
    if (record != nullptr)
        record->timings = Timings(h, t, started, plan.url.rfind("https:", 0) == 0);
    return Conclude(h, rc, t, plan, port, errorBuffer, record);
}

TSecretValues CallSecrets(std::string_view accessKey, const TConnectionSettings& settings) {
    TSecretValues values;
    values.accessKey = UrlEncodeValue(accessKey);
    values.basicToken = EncodeBase64(settings.User + ":" + settings.Password);
    return values;
}
