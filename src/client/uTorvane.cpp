#include "client/uTorvane.h"

#include "client/uAddress.h"
#include "client/uCallControl.h"
#include "client/uSettings.h"
#include "client/uUrlEncode.h"
#include "tools/uUtf8.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long long> gConnectMs{20000};
std::atomic<long long> gSilenceMs{60000};

// libcurl 7.88 builds the request line, the headers and (see kMaxJoinedBody)
// a short body in one buffer of at most 1 MiB including a terminating zero;
// a larger request fails inside libcurl with "Out of memory".
constexpr std::size_t kMaxRequestStart = 1024 * 1024 - 1;
// Bodies shorter than 64 KiB go into that same buffer, behind the headers.
constexpr std::size_t kMaxJoinedBody = 64 * 1024 - 1;
// The body of an answer with a status outside 2xx is kept for the record and
// the failure's body() up to this size; the rest is not read.
constexpr std::size_t kMaxErrorBody = 1024 * 1024;
// The failure text shows at most this many characters of a reason phrase.
constexpr std::size_t kMaxReasonChars = 200;

const char* const kRequestHeaders[] = {
    "Content-Type: application/x-www-form-urlencoded",
    "Accept-Charset: UTF-8",
};

// libcurl's global set-up is not thread-safe in older releases; a function-local
// static runs it exactly once whichever thread calls first, and tears it down at exit.
class TCurlGlobal {
public:
    TCurlGlobal() : FCode(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
    ~TCurlGlobal() {
        if (FCode == CURLE_OK)
            curl_global_cleanup();
    }
    TCurlGlobal(const TCurlGlobal&) = delete;
    TCurlGlobal& operator=(const TCurlGlobal&) = delete;
    CURLcode code() const { return FCode; }

private:
    CURLcode FCode;
};

void EnsureCurlGlobal() {
    static const TCurlGlobal global;
    if (global.code() != CURLE_OK)
        throw ETorvaneError(std::string("Falha ao iniciar a biblioteca HTTP: ") +
                            curl_easy_strerror(global.code()));
}

struct TCurlEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using TCurlEasy = std::unique_ptr<CURL, TCurlEasyDeleter>;

struct TCurlMultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using TCurlMulti = std::unique_ptr<CURLM, TCurlMultiDeleter>;

struct TCurlListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using TCurlList = std::unique_ptr<curl_slist, TCurlListDeleter>;

struct TCurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using TCurlUrl = std::unique_ptr<CURLU, TCurlUrlDeleter>;

struct TCurlTextDeleter {
    void operator()(char* p) const { curl_free(p); }
};
using TCurlText = std::unique_ptr<char, TCurlTextDeleter>;

void Append(TCurlList& list, const char* header) {
    curl_slist* grown = curl_slist_append(list.get(), header);
    if (grown == nullptr)
        throw ETorvaneError("Memória insuficiente para montar a requisição");
    list.release();
    list.reset(grown);
}

// The easy handle belongs to the multi handle while this lives; it leaves it
// before either is cleaned up, on every path.
class TMultiMember {
public:
    TMultiMember(CURLM* multi, CURL* easy) : FMulti(multi), FEasy(easy) {
        const CURLMcode rc = curl_multi_add_handle(multi, easy);
        if (rc != CURLM_OK)
            throw ETorvaneError(std::string("Falha ao preparar a requisição: ") +
                                curl_multi_strerror(rc));
    }
    ~TMultiMember() { curl_multi_remove_handle(FMulti, FEasy); }
    TMultiMember(const TMultiMember&) = delete;
    TMultiMember& operator=(const TMultiMember&) = delete;

private:
    CURLM* FMulti;
    CURL* FEasy;
};

// Lets TCallControl::Cancel() interrupt curl_multi_poll from another thread.
class TMultiWaker final : public TCallControl::TWaker {
public:
    explicit TMultiWaker(CURLM* multi) : FMulti(multi) {}
    void Wake() override { curl_multi_wakeup(FMulti); }

private:
    CURLM* FMulti;
};

// Attaches the waker for the transfer's lifetime. Declared after the multi
// handle, so the control lets go of it before the handle is cleaned up.
class TWakerAttachment {
public:
    TWakerAttachment(TCallControl* control, TCallControl::TWaker* waker) : FControl(control) {
        if (FControl != nullptr)
            FControl->Attach(waker);
    }
    ~TWakerAttachment() {
        if (FControl != nullptr)
            FControl->Detach();
    }
    TWakerAttachment(const TWakerAttachment&) = delete;
    TWakerAttachment& operator=(const TWakerAttachment&) = delete;

private:
    TCallControl* FControl;
};

std::string DescribeDuration(std::chrono::milliseconds d) {
    const long long ms = d.count();
    if (ms % 1000 != 0)
        return std::to_string(ms) + " milissegundos";
    const long long s = ms / 1000;
    return std::to_string(s) + (s == 1 ? " segundo" : " segundos");
}

std::string Base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// "key=value&key=value", values encoded unless written raw. Where the access
// key's value stands is known as it is written.
class TPairs {
public:
    TPairs& add(std::string_view key, std::string_view value) {
        start(key);
        FText += UrlEncodeValue(value);
        return *this;
    }
    TPairs& addAccessKey(std::string_view key, std::string_view value) {
        start(key);
        const std::string encoded = UrlEncodeValue(value);
        FSecrets.push_back({FText.size(), encoded.size(), ESecret::AccessKey});
        FText += encoded;
        return *this;
    }
    TPairs& addRaw(std::string_view key, std::string_view value) {
        start(key);
        FText += value;
        return *this;
    }
    std::string& text() { return FText; }
    // The secrets' spans as they stand when this text begins at `offset`.
    std::vector<TSecretSpan> secretsAt(std::size_t offset) const {
        std::vector<TSecretSpan> spans = FSecrets;
        for (TSecretSpan& s : spans)
            s.offset += offset;
        return spans;
    }

private:
    void start(std::string_view key) {
        if (!FText.empty())
            FText += '&';
        FText += key;
        FText += '=';
    }
    std::string FText;
    std::vector<TSecretSpan> FSecrets;
};

// One service call as the operations describe it.
struct TCall {
    const char* operation; // "Enviar_Mensagem"
    std::string_view path; // "/services/message_send"
    TPairs query;
    TPairs body;
    bool post = false;
};

enum class EStop { None, Cancelled, Silent };

// State shared with libcurl's callbacks during one transfer.
struct TTransfer {
    CURL* handle = nullptr;
    std::string body;
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers; // kept only when recording
    bool recording = false;
    bool reserved = false;
    bool tooLarge = false;
    std::uint64_t maxAnswer = 0;
    EStop stop = EStop::None;
    std::chrono::milliseconds silence{};
    Clock::time_point lastActivity = Clock::now();
    std::string sentHead; // the head as it went out, when recording
    bool headComplete = false;
    int statusLines = 0;       // interim answers and the final one
    bool interimFlood = false; // more interim answers than any service sends
};

// Interim (1xx) answers taken before the final one; a peer sending more is
// stalling, not working.
constexpr int kMaxInterimAnswers = 16;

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
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
        if (Is2xx(code) &&
            curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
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

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    t->lastActivity = Clock::now();
    long code = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    if (!Is2xx(code)) {
        // Kept to show what came with the status; the call fails with the status anyway.
        const std::size_t room = kMaxErrorBody - t->body.size();
        t->body.append(data, std::min(n, room));
        return n <= room ? n : 0;
    }
    if (!t->reserved) {
        t->reserved = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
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
    t->body.append(data, n);
    return n;
}

// Collects the head as libcurl sends it. Should the socket take only part of
// a large head, libcurl hands the rest over later as data out; the head ends
// at its blank line either way.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    if (t->headComplete || (type != CURLINFO_HEADER_OUT && type != CURLINFO_DATA_OUT))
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

template <typename T> void Set(CURL* h, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(h, option, value);
    if (rc != CURLE_OK)
        throw ETorvaneError(std::string("Falha ao preparar a requisição: ") +
                            curl_easy_strerror(rc));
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
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK)
            throw ETorvaneError(std::string("Falha na comunicação com o serviço (") +
                                curl_multi_strerror(mc) + ")");
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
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
        mc = curl_multi_poll(multi, nullptr, 0,
                             static_cast<int>(std::min<long long>(left, INT_MAX)), &ready);
        if (mc != CURLM_OK)
            throw ETorvaneError(std::string("Falha na comunicação com o serviço (") +
                                curl_multi_strerror(mc) + ")");
        if (ready > 0)
            t.lastActivity = Clock::now();
    }
}

std::string CurlText(const char* errorBuffer, CURLcode rc) {
    return errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc);
}

int OsError(CURL* h) {
    long osErrno = 0;
    if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno) != CURLE_OK)
        return 0;
    return static_cast<int>(osErrno);
}

[[noreturn]] void ThrowConnectFailure(CURL* h, const char* errorBuffer, CURLcode rc,
                                      const std::string& where) {
    const int os = OsError(h);
    std::string why;
    switch (os) {
    case ECONNREFUSED:
        why = "conexão recusada";
        break;
    case EHOSTUNREACH:
        why = "servidor inalcançável";
        break;
    case ENETUNREACH:
        why = "rede inalcançável";
        break;
    default:
        why = "não foi possível conectar";
        break;
    }
    const std::string detail = os != 0 ? std::error_code(os, std::generic_category()).message()
                                       : CurlText(errorBuffer, rc);
    throw ETorvaneConnectError("Falha ao conectar a " + where + ": " + why + " (" + detail + ")");
}

// What a failed transfer that brought no usable status means, in Portuguese,
// with libcurl's own text in parentheses.
[[noreturn]] void ThrowTransferFailure(CURL* h, const char* errorBuffer, CURLcode rc,
                                       const TConnectionSettings& settings,
                                       const std::string& where,
                                       std::chrono::milliseconds connectBound, const TTransfer& t) {
    const std::string detail = " (" + CurlText(errorBuffer, rc) + ")";
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
        throw ETorvaneConnectError(
            "Não foi possível encontrar o servidor do serviço: " + settings.Host + detail);
    case CURLE_COULDNT_CONNECT:
        ThrowConnectFailure(h, errorBuffer, rc, where);
    case CURLE_OPERATION_TIMEDOUT:
        // No overall or read time-out is set, so only the connect bound expires here.
        throw ETorvaneTimeoutError("Tempo de conexão esgotado: sem conexão com " + where + " em " +
                                   DescribeDuration(connectBound) + " (" + curl_easy_strerror(rc) +
                                   ")");
    case CURLE_GOT_NOTHING:
        throw ETorvaneError("O serviço fechou a conexão sem responder" + detail);
    case CURLE_PARTIAL_FILE:
        throw ETorvaneError("O serviço fechou a conexão antes do fim da resposta" + detail);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: {
        // libcurl 7.88 refuses answer heads above 300 KiB in all with this code.
        if (std::string_view(errorBuffer).starts_with("Too large response headers"))
            throw ETorvaneError("O serviço respondeu com cabeçalhos grandes demais (a biblioteca "
                                "HTTP aceita até 307200 bytes ao todo)" +
                                detail);
        const int os = OsError(h);
        if (os == ECONNRESET || os == EPIPE)
            throw ETorvaneError("O serviço interrompeu a conexão" + detail);
        throw ETorvaneError((rc == CURLE_RECV_ERROR ? "Falha ao receber a resposta do serviço"
                                                    : "Falha ao enviar a requisição ao serviço") +
                            detail);
    }
    case CURLE_OUT_OF_MEMORY:
        // libcurl takes status and header lines of at most 100 KiB; a longer one
        // fails with this code although no memory ran short, so its text would
        // mislead here.
        if (t.statusLine.empty())
            throw ETorvaneError(
                "O serviço respondeu com uma linha de status longa demais (a biblioteca HTTP "
                "aceita até 102400 bytes por linha)");
        throw ETorvaneError("O serviço respondeu com um cabeçalho longo demais (a biblioteca HTTP "
                            "aceita até 102400 bytes por linha)");
    default:
        throw ETorvaneError("Falha na comunicação com o serviço" + detail);
    }
}

// The status line as the failure shows it: decoded, and its reason phrase cut
// to kMaxReasonChars characters.
std::string FailureLine(const std::string& statusLine) {
    std::string line = DecodeUtf8Lossy(statusLine);
    const std::size_t codeStart = line.find(' ');
    const std::size_t reasonStart =
        codeStart == std::string::npos ? std::string::npos : line.find(' ', codeStart + 1);
    if (reasonStart == std::string::npos)
        return line;
    std::size_t chars = 0;
    for (std::size_t i = reasonStart + 1; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80)
            continue;
        if (++chars > kMaxReasonChars) {
            line.resize(i);
            line += "…";
            break;
        }
    }
    return line;
}

// The head that the settings below make libcurl send, byte for byte: used to
// refuse a request libcurl cannot send, and as the record of one that never
// went out.
std::string ExpectedHead(const TCall& call, const std::string& url, std::size_t targetAt,
                         const std::string& token, std::size_t bodySize) {
    std::string hostHeader;
    TCurlUrl u(curl_url());
    if (u && curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            TCurlText owned(host);
            hostHeader = host;
        }
        char* port = nullptr;
        if (curl_url_get(u.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK) {
            TCurlText owned(port);
            if (std::string_view(port) != "80")
                hostHeader += ':' + std::string(port);
        }
    }
    std::string head;
    head.reserve(url.size() + 256);
    head += call.post ? "POST " : "GET ";
    head.append(url, targetAt, std::string::npos);
    head += " HTTP/1.1\r\nHost: ";
    head += hostHeader;
    head += "\r\nAuthorization: Basic ";
    head += token;
    head += "\r\nAccept: */*\r\n";
    for (const char* header : kRequestHeaders) {
        head += header;
        head += "\r\n";
    }
    if (call.post)
        head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    head += "\r\n";
    return head;
}

// Splits a head into the record's target and headers, marking the Basic token.
void RecordHead(const std::string& head, TExchangeRequest& request) {
    std::string_view rest(head);
    const std::size_t eol = rest.find("\r\n");
    const std::string_view requestLine = rest.substr(0, eol);
    const std::size_t s1 = requestLine.find(' ');
    const std::size_t s2 = requestLine.rfind(' ');
    if (s1 != std::string_view::npos && s2 > s1)
        request.target.assign(requestLine.substr(s1 + 1, s2 - s1 - 1));
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 2);
    request.headers.clear();
    while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        if (line.empty())
            break;
        const std::size_t colon = line.find(':');
        std::string_view value =
            colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        TMarkedHeader header;
        header.name.assign(line.substr(0, colon));
        header.value.text.assign(value);
        constexpr std::string_view kBasic = "Basic ";
        if (header.name == "Authorization" && value.substr(0, kBasic.size()) == kBasic)
            header.value.secrets.push_back(
                {kBasic.size(), value.size() - kBasic.size(), ESecret::BasicAuthorization});
        request.headers.push_back(std::move(header));
    }
}

// Hands the request's body over to the record when the transfer is over (on
// every path), without a copy. Declared before the easy handle, so libcurl has
// let go of the bytes by then.
class TBodyToRecord {
public:
    TBodyToRecord(TPairs& body, TExchangeRequest* request) : FBody(body), FRequest(request) {}
    ~TBodyToRecord() {
        if (FRequest != nullptr) {
            FRequest->body.secrets = FBody.secretsAt(0);
            FRequest->body.text = std::move(FBody.text());
        }
    }
    TBodyToRecord(const TBodyToRecord&) = delete;
    TBodyToRecord& operator=(const TBodyToRecord&) = delete;

private:
    TPairs& FBody;
    TExchangeRequest* FRequest;
};

// Sends one request and returns the decoded answer. When `record` is given,
// fills it with the request and the answer as far as they got.
std::string Transfer(TCall& call, const std::string& port, TCallControl* control,
                     TExchange* record) {
    EnsureCurlGlobal();
    const TConnectionSettings settings = TConnectionSettings::FromEnvironment();
    TExchangeRequest* request = record != nullptr ? &record->request : nullptr;
    if (record != nullptr) {
        record->basicUser = settings.User;
        record->request.method = call.post ? "POST" : "GET";
    }
    TBodyToRecord bodyToRecord(call.body, call.post ? request : nullptr);

    std::string url =
        BuildServiceAddress(settings.Host, port, std::string(call.path).append(1, '?'));
    const std::size_t targetAt = url.size() - call.path.size() - 1;
    const std::size_t queryAt = url.size();
    url += call.query.text();
    const std::string* body = call.post ? &call.body.text() : nullptr;
    const std::string token = Base64(settings.User + ":" + settings.Password);
    const std::string head = ExpectedHead(call, url, targetAt, token, body ? body->size() : 0);
    if (request != nullptr) {
        request->url.text = url;
        request->url.secrets = call.query.secretsAt(queryAt);
        RecordHead(head, *request);
    }

    if (control != nullptr && control->Cancelled())
        throw ETorvaneCancelled("Requisição cancelada");
    const bool joined = body != nullptr && body->size() <= kMaxJoinedBody;
    const std::size_t start = head.size() + (joined ? body->size() : 0);
    if (start > kMaxRequestStart)
        throw ETorvaneError(std::string("Requisição grande demais para a biblioteca HTTP: ") +
                            (joined ? "o endereço, os cabeçalhos e o corpo somam "
                                    : "o endereço e os cabeçalhos somam ") +
                            std::to_string(start) + " bytes, e o limite é de " +
                            std::to_string(kMaxRequestStart) + " bytes; nada foi enviado");

    const unsigned effectivePort = ParsePortText(port).value_or(80);
    const std::chrono::milliseconds connectBound{gConnectMs.load()};

    TCurlMulti multi(curl_multi_init());
    TCurlEasy easy(curl_easy_init());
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
    t.maxAnswer = settings.MaxAnswerBytes();
    t.silence = std::chrono::milliseconds{gSilenceMs.load()};
    char errorBuffer[CURL_ERROR_SIZE] = {};

    Set(h, CURLOPT_ERRORBUFFER, errorBuffer);
    Set(h, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    Set(h, CURLOPT_PROTOCOLS_STR, "http");
#else
    Set(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP));
#endif
    Set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    Set(h, CURLOPT_PROXY, "");
    Set(h, CURLOPT_NOSIGNAL, 1L);
    Set(h, CURLOPT_FOLLOWLOCATION, 0L);
    Set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectBound.count()));
    Set(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    Set(h, CURLOPT_USERNAME, settings.User.c_str());
    Set(h, CURLOPT_PASSWORD, settings.Password.c_str());
    Set(h, CURLOPT_HTTPHEADER, headers.get());
    Set(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    Set(h, CURLOPT_HEADERDATA, &t);
    Set(h, CURLOPT_WRITEFUNCTION, &OnBody);
    Set(h, CURLOPT_WRITEDATA, &t);
    if (record != nullptr) {
        // With a debug function set, verbose mode writes nothing to stderr.
        Set(h, CURLOPT_DEBUGFUNCTION, &OnDebug);
        Set(h, CURLOPT_DEBUGDATA, &t);
        Set(h, CURLOPT_VERBOSE, 1L);
    }
    if (body != nullptr) {
        Set(h, CURLOPT_POST, 1L);
        Set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        Set(h, CURLOPT_POSTFIELDS, body->data());
    } else {
        Set(h, CURLOPT_HTTPGET, 1L);
    }

    TMultiWaker waker(multi.get());
    const TWakerAttachment attachment(control, &waker);
    const TMultiMember member(multi.get(), h);
    t.lastActivity = Clock::now();
    const CURLcode rc = Drive(multi.get(), t, control);

    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    const bool failed =
        t.stop != EStop::None || code == 0 || !Is2xx(code) || t.tooLarge || rc != CURLE_OK;
    if (record != nullptr) {
        if (t.headComplete) {
            RecordHead(t.sentHead, *request);
            request->sent = true;
        }
        if (code != 0 || !t.statusLine.empty()) {
            TExchangeAnswer& answer = record->answer.emplace();
            answer.status = code;
            answer.statusLine = t.statusLine;
            answer.headers = std::move(t.headers);
            // The answer's bytes go to the record as they came; a successful
            // call still needs them for its own result.
            if (failed)
                answer.body = std::move(t.body);
            else
                answer.body = t.body;
        }
    }

    if (t.stop == EStop::Cancelled)
        throw ETorvaneCancelled("Requisição cancelada");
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
        std::string errorBody = record != nullptr ? record->answer->body : std::move(t.body);
        const std::string line =
            t.statusLine.empty() ? "HTTP " + std::to_string(code) : FailureLine(t.statusLine);
        throw ETorvaneHttpError(code, line, std::move(errorBody));
    }
    if (t.tooLarge)
        throw ETorvaneError("Resposta maior que o limite de " +
                            std::to_string(settings.MaxAnswerMiB) + " MiB");
    if (t.stop == EStop::Silent)
        throw ETorvaneTimeoutError("Nenhuma resposta do serviço em " + DescribeDuration(t.silence));
    if (rc != CURLE_OK)
        ThrowTransferFailure(h, errorBuffer, rc, settings,
                             settings.Host + " porta " + std::to_string(effectivePort),
                             connectBound, t);
    return DecodeUtf8Lossy(std::move(t.body));
}

void Notify(const TExchangeObserver& observer, TExchange&& exchange) noexcept {
    try {
        observer(std::move(exchange));
    } catch (...) {
        // Whatever the observer does with the record must not change the call's outcome.
    }
}

std::string Perform(TCall& call, const std::string& port) {
    const TCallScope* scope = TCallScope::Current();
    TCallControl* control = scope != nullptr ? scope->control() : nullptr;
    if (scope == nullptr || !scope->observer())
        return Transfer(call, port, control, nullptr);

    TExchange exchange;
    exchange.operation = call.operation;
    exchange.service.assign(call.path);
    exchange.started = std::chrono::system_clock::now();
    const auto started = Clock::now();
    auto finish = [&](EExchangeOutcome outcome, const char* failure) {
        exchange.duration = Clock::now() - started;
        exchange.outcome = outcome;
        exchange.failure = failure;
        // The record's last use here: the observer may keep it without a copy.
        Notify(scope->observer(), std::move(exchange));
    };
    try {
        std::string answer = Transfer(call, port, control, &exchange);
        finish(EExchangeOutcome::Answered, "");
        return answer;
    } catch (const ETorvaneCancelled& e) {
        finish(EExchangeOutcome::Cancelled, e.what());
        throw;
    } catch (const ETorvaneHttpError& e) {
        finish(EExchangeOutcome::HttpStatus, e.what());
        throw;
    } catch (const std::exception& e) {
        finish(EExchangeOutcome::Failed, e.what());
        throw;
    }
}

std::string Get(const char* operation, const std::string& port, std::string_view path,
                TPairs& query) {
    TCall call{operation, path, std::move(query), {}, false};
    return Perform(call, port);
}

std::string Post(const char* operation, const std::string& port, std::string_view path,
                 TPairs& query, TPairs& body) {
    TCall call{operation, path, std::move(query), std::move(body), true};
    return Perform(call, port);
}

} // namespace

TTorvane::TTimeouts TTorvane::timeouts() {
    TTimeouts t;
    t.connect = std::chrono::milliseconds{gConnectMs.load()};
    t.silence = std::chrono::milliseconds{gSilenceMs.load()};
    return t;
}

void TTorvane::set_timeouts(const TTimeouts& value) {
    gConnectMs.store(std::max<long long>(1, value.connect.count()));
    gSilenceMs.store(std::max<long long>(1, value.silence.count()));
}

std::string TTorvane::Enviar_Mensagem(const std::string& Nome_App,
                                      const std::string& Chave_de_Acesso, const std::string& Linha,
                                      const std::string& Destino,
                                      const std::string& Referencia_Interna,
                                      const std::string& Mensagem, const std::string& Porta) {
    TPairs body;
    body.add("App", Nome_App).addAccessKey("AccessKey", Chave_de_Acesso);
    TPairs query;
    query.add("line", Linha)
        .add("destiny", Destino)
        .add("reference", Referencia_Interna)
        .add("text", Mensagem);
    return Post("Enviar_Mensagem", Porta, "/services/message_send", query, body);
}

std::string TTorvane::Consultar_Protocolo(const std::string&, const std::string& Chave_de_Acesso,
                                          const std::string& Linha, const std::string& Protocolo,
                                          const std::string& Porta) {
    TPairs query;
    query.add("line", Linha).addAccessKey("AccessKey", Chave_de_Acesso).add("protocol", Protocolo);
    return Get("Consultar_Protocolo", Porta, "/services/message_search", query);
}

std::string TTorvane::Consultar_Creditos(const std::string& Linha,
                                         const std::string& Chave_de_Acesso,
                                         const std::string& Porta) {
    TPairs query;
    query.add("line", Linha).addAccessKey("key", Chave_de_Acesso);
    return Get("Consultar_Creditos", Porta, "/services/check_credits", query);
}

std::string
TTorvane::Enviar_Arquivo(const std::string& Nome_App, const std::string& Chave_de_Acesso,
                         const std::string& Linha, const std::string& Destino,
                         const std::string& Referencia_Interna, const std::string& ArquivoTipo,
                         const std::string& ArquivoBase64, const std::string& ArquivoTitulo,
                         const std::string& Mensagem, const std::string& Porta) {
    TPairs body;
    body.text().reserve(ArquivoBase64.size() + 256);
    body.add("app", Nome_App)
        .addAccessKey("key", Chave_de_Acesso)
        .add("text", Mensagem)
        .add("type", ArquivoTipo)
        .addRaw("stream", ArquivoBase64)
        .add("filename", ArquivoTitulo);
    TPairs query;
    query.add("line", Linha).add("destiny", Destino).add("reference", Referencia_Interna);
    return Post("Enviar_Arquivo", Porta, "/services/file_send", query, body);
}

std::string TTorvane::Enviar_Pergunta(const std::string& Nome_App,
                                      const std::string& Chave_de_Acesso, const std::string& Linha,
                                      const std::string& Destino,
                                      const std::string& Referencia_Interna,
                                      const std::string& Pergunta_Mensagem,
                                      const std::string& Pergunta_Opcoes,
                                      const std::string& Porta) {
    TPairs body;
    body.add("App", Nome_App).addAccessKey("AccessKey", Chave_de_Acesso);
    TPairs query;
    query.add("line", Linha)
        .add("destiny", Destino)
        .add("reference", Referencia_Interna)
        .add("text", Pergunta_Mensagem)
        .add("question", Pergunta_Opcoes);
    return Post("Enviar_Pergunta", Porta, "/services/question_send", query, body);
}

std::string TTorvane::Consultar_Resposta(const std::string&, const std::string& Chave_de_Acesso,
                                         const std::string& Linha, const std::string& Protocolo,
                                         const std::string& Porta) {
    TPairs query;
    query.add("line", Linha).addAccessKey("AccessKey", Chave_de_Acesso).add("protocol", Protocolo);
    return Get("Consultar_Resposta", Porta, "/services/question_search", query);
}

std::string TTorvane::Consultar_Acionamentos(const std::string&, const std::string& Chave_de_Acesso,
                                             const std::string& Linha, const std::string& Porta) {
    TPairs query;
    query.add("line", Linha).addAccessKey("AccessKey", Chave_de_Acesso);
    return Get("Consultar_Acionamentos", Porta, "/reports/requests_start", query);
}

std::string TTorvane::Lista_Grupos(const std::string&, const std::string& Chave_de_Acesso,
                                   const std::string& Linha, const std::string& Porta) {
    TPairs query;
    query.add("line", Linha).addAccessKey("AccessKey", Chave_de_Acesso);
    return Get("Lista_Grupos", Porta, "/services/group_search", query);
}

std::string TTorvane::Listas_de_Transmissao(const std::string&, const std::string& Chave_de_Acesso,
                                            const std::string& Linha, const std::string& Porta) {
    TPairs query;
    query.add("line", Linha).addAccessKey("AccessKey", Chave_de_Acesso);
    return Get("Listas_de_Transmissao", Porta, "/services/broadcast_search", query);
}
