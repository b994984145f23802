#include "client/uTorvane.h"

#include "client/uAddress.h"
#include "client/uSettings.h"
#include "client/uUrlEncode.h"
#include "tools/uUtf8.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string_view>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long long> gConnectMs{20000};
std::atomic<long long> gSilenceMs{60000};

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

struct TCurlListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using TCurlList = std::unique_ptr<curl_slist, TCurlListDeleter>;

void Append(TCurlList& list, const char* header) {
    curl_slist* grown = curl_slist_append(list.get(), header);
    if (grown == nullptr)
        throw ETorvaneError("Memória insuficiente para montar a requisição");
    list.release();
    list.reset(grown);
}

std::string DescribeDuration(std::chrono::milliseconds d) {
    const long long ms = d.count();
    if (ms % 1000 != 0)
        return std::to_string(ms) + " milissegundos";
    const long long s = ms / 1000;
    return std::to_string(s) + (s == 1 ? " segundo" : " segundos");
}

// "key=value&key=value", values encoded unless written raw.
class TPairs {
public:
    TPairs& add(std::string_view key, std::string_view value) {
        start(key);
        FText += UrlEncodeValue(value);
        return *this;
    }
    TPairs& addRaw(std::string_view key, std::string_view value) {
        start(key);
        FText += value;
        return *this;
    }
    std::string& text() { return FText; }

private:
    void start(std::string_view key) {
        if (!FText.empty())
            FText += '&';
        FText += key;
        FText += '=';
    }
    std::string FText;
};

// State shared with libcurl's callbacks during one transfer.
struct TTransfer {
    CURL* handle = nullptr;
    std::string body;
    std::string statusLine;
    bool reserved = false;
    bool refusedStatus = false;
    bool silent = false;
    std::chrono::milliseconds silence{};
    Clock::time_point lastActivity = Clock::now();
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
};

bool Is2xx(long code) {
    return code >= 200 && code <= 299;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    t->lastActivity = Clock::now();
    std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        t->statusLine.assign(line);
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
        // An error answer's body is never returned; stop reading it.
        t->refusedStatus = true;
        return 0;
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
    t->body.append(data, n);
    return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<TTransfer*>(user);
    const auto now = Clock::now();
    if (dlnow != t->lastDown || ulnow != t->lastUp) {
        t->lastDown = dlnow;
        t->lastUp = ulnow;
        t->lastActivity = now;
        return 0;
    }
    if (now - t->lastActivity >= t->silence) {
        t->silent = true;
        return 1;
    }
    return 0;
}

template <typename T> void Set(CURL* h, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(h, option, value);
    if (rc != CURLE_OK)
        throw ETorvaneError(std::string("Falha ao preparar a requisição: ") +
                            curl_easy_strerror(rc));
}

std::string ConnectErrorText(CURL* h, const char* errorBuffer, CURLcode rc) {
    long osErrno = 0;
    if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK && osErrno != 0)
        return std::error_code(static_cast<int>(osErrno), std::generic_category()).message();
    if (errorBuffer[0] != '\0')
        return errorBuffer;
    return curl_easy_strerror(rc);
}

// Sends one request and returns the decoded answer. `body` is null for a GET.
std::string Perform(const std::string& port, std::string_view path, const std::string& query,
                    const std::string* body) {
    EnsureCurlGlobal();
    const TConnectionSettings settings = TConnectionSettings::FromEnvironment();
    std::string url = BuildServiceAddress(settings.Host, port, path);
    url += query;
    const unsigned effectivePort = ParsePortText(port).value_or(80);
    const std::chrono::milliseconds connectBound{gConnectMs.load()};

    TCurlEasy easy(curl_easy_init());
    if (!easy)
        throw ETorvaneError("Falha ao criar o cliente HTTP");
    CURL* h = easy.get();

    TCurlList headers;
    Append(headers, "Content-Type: application/x-www-form-urlencoded");
    Append(headers, "Accept-Charset: UTF-8");
    Append(headers, "Expect:");

    TTransfer t;
    t.handle = h;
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
    Set(h, CURLOPT_NOPROGRESS, 0L);
    Set(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    Set(h, CURLOPT_XFERINFODATA, &t);
    if (body != nullptr) {
        Set(h, CURLOPT_POST, 1L);
        Set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        Set(h, CURLOPT_POSTFIELDS, body->data());
    } else {
        Set(h, CURLOPT_HTTPGET, 1L);
    }

    t.lastActivity = Clock::now();
    const CURLcode rc = curl_easy_perform(h);

    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (code != 0 && !Is2xx(code)) {
        std::string line = t.statusLine.empty() ? "HTTP " + std::to_string(code) : t.statusLine;
        throw ETorvaneHttpError(code, DecodeUtf8Lossy(std::move(line)));
    }
    if (t.silent)
        throw ETorvaneTimeoutError("Nenhuma resposta do serviço em " + DescribeDuration(t.silence));

    const std::string where = settings.Host + " porta " + std::to_string(effectivePort);
    switch (rc) {
    case CURLE_OK:
        return DecodeUtf8Lossy(std::move(t.body));
    case CURLE_COULDNT_RESOLVE_HOST:
        throw ETorvaneConnectError("Não foi possível encontrar o servidor do serviço: " +
                                   settings.Host);
    case CURLE_COULDNT_CONNECT:
        throw ETorvaneConnectError("Falha ao conectar a " + where + ": " +
                                   ConnectErrorText(h, errorBuffer, rc));
    case CURLE_OPERATION_TIMEDOUT:
        // No overall or read time-out is set, so only the connect bound expires here.
        throw ETorvaneTimeoutError("Tempo de conexão esgotado: sem conexão com " + where + " em " +
                                   DescribeDuration(connectBound));
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        throw ETorvaneError(
            "A conexão com o serviço foi interrompida: " +
            std::string(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc)));
    default:
        throw ETorvaneError(
            "Falha na comunicação com o serviço: " +
            std::string(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc)));
    }
}

std::string Get(const std::string& port, std::string_view path, TPairs& query) {
    return Perform(port, path, query.text(), nullptr);
}

std::string Post(const std::string& port, std::string_view path, TPairs& query, TPairs& body) {
    return Perform(port, path, query.text(), &body.text());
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
    body.add("App", Nome_App).add("AccessKey", Chave_de_Acesso);
    TPairs query;
    query.add("line", Linha)
        .add("destiny", Destino)
        .add("reference", Referencia_Interna)
        .add("text", Mensagem);
    return Post(Porta, "/services/message_send?", query, body);
}

std::string TTorvane::Consultar_Protocolo(const std::string&, const std::string& Chave_de_Acesso,
                                          const std::string& Linha, const std::string& Protocolo,
                                          const std::string& Porta) {
    TPairs query;
    query.add("line", Linha).add("AccessKey", Chave_de_Acesso).add("protocol", Protocolo);
    return Get(Porta, "/services/message_search?", query);
}

std::string TTorvane::Consultar_Creditos(const std::string& Linha,
                                         const std::string& Chave_de_Acesso,
                                         const std::string& Porta) {
    TPairs query;
    query.add("line", Linha).add("key", Chave_de_Acesso);
    return Get(Porta, "/services/check_credits?", query);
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
        .add("key", Chave_de_Acesso)
        .add("text", Mensagem)
        .add("type", ArquivoTipo)
        .addRaw("stream", ArquivoBase64)
        .add("filename", ArquivoTitulo);
    TPairs query;
    query.add("line", Linha).add("destiny", Destino).add("reference", Referencia_Interna);
    return Post(Porta, "/services/file_send?", query, body);
}

std::string TTorvane::Enviar_Pergunta(const std::string& Nome_App,
                                      const std::string& Chave_de_Acesso, const std::string& Linha,
                                      const std::string& Destino,
                                      const std::string& Referencia_Interna,
                                      const std::string& Pergunta_Mensagem,
                                      const std::string& Pergunta_Opcoes,
                                      const std::string& Porta) {
    TPairs body;
    body.add("App", Nome_App).add("AccessKey", Chave_de_Acesso);
    TPairs query;
    query.add("line", Linha)
        .add("destiny", Destino)
        .add("reference", Referencia_Interna)
        .add("text", Pergunta_Mensagem)
        .add("question", Pergunta_Opcoes);
    return Post(Porta, "/services/question_send?", query, body);
}

std::string TTorvane::Consultar_Resposta(const std::string&, const std::string& Chave_de_Acesso,
                                         const std::string& Linha, const std::string& Protocolo,
                                         const std::string& Porta) {
    TPairs query;
    query.add("line", Linha).add("AccessKey", Chave_de_Acesso).add("protocol", Protocolo);
    return Get(Porta, "/services/question_search?", query);
}

std::string TTorvane::Consultar_Acionamentos(const std::string&, const std::string& Chave_de_Acesso,
                                             const std::string& Linha, const std::string& Porta) {
    TPairs query;
    query.add("line", Linha).add("AccessKey", Chave_de_Acesso);
    return Get(Porta, "/reports/requests_start?", query);
}

std::string TTorvane::Lista_Grupos(const std::string&, const std::string& Chave_de_Acesso,
                                   const std::string& Linha, const std::string& Porta) {
    TPairs query;
    query.add("line", Linha).add("AccessKey", Chave_de_Acesso);
    return Get(Porta, "/services/group_search?", query);
}

std::string TTorvane::Listas_de_Transmissao(const std::string&, const std::string& Chave_de_Acesso,
                                            const std::string& Linha, const std::string& Porta) {
    TPairs query;
    query.add("line", Linha).add("AccessKey", Chave_de_Acesso);
    return Get(Porta, "/services/broadcast_search?", query);
}
