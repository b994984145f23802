/*
 * Turns a failed libcurl transfer into one of the client's exceptions, with a Portuguese message
 * and libcurl's own text in parentheses. ThrowTransferFailure chooses the message by the CURLcode.
 * It hands refused connections to ThrowConnectFailure, and for connect, receive and send errors it
 * asks the handle for the socket's errno through OsError. CurlText prefers the error buffer over
 * the code's generic text, DescribeDuration words the connect bound, and FailureLine trims a
 * status line's reason phrase. RethrowScrubbed builds an exception of the same kind with the
 * secrets' echo masked.
 */
#include "client/uTransferFailure.h"

#include "api/uUtf8.h"
#include "client/uErrors.h"
#include "client/uMasking.h"
#include "libraries/uCurlApi.h"

#include <cerrno>
#include <string_view>
#include <system_error>

namespace {

// The failure text shows at most this many characters of a reason phrase.
constexpr std::size_t kMaxReasonChars = 200;

// Returns 0 when libcurl cannot report the errno, and callers treat 0 as "no socket error known".
int OsError(CURL* h) {
    long osErrno = 0;
    if (Curl().easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno) != CURLE_OK)
        return 0;
    return static_cast<int>(osErrno);
}

// Picks a short reason from the errno. The parenthesised detail is the system's text for a nonzero
// errno, else libcurl's text.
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

} // namespace

std::string CurlText(const char* errorBuffer, CURLcode rc) {
    return errorBuffer != nullptr && errorBuffer[0] != '\0' ? errorBuffer
                                                            : Curl().easy_strerror(rc);
}

// Whole seconds are worded in seconds and anything else in milliseconds; a zero bound gives "0
// segundos", since 0 % 1000 is 0.
std::string DescribeDuration(std::chrono::milliseconds d) {
    const long long ms = d.count();
    if (ms % 1000 != 0)
        return std::to_string(ms) + " milissegundos";
    const long long s = ms / 1000;
    return std::to_string(s) + (s == 1 ? " segundo" : " segundos");
}

// The reason phrase starts after the second space. A line with fewer than two spaces comes back
// decoded but uncut.
std::string FailureLine(const std::string& statusLine) {
    std::string line = DecodeUtf8Lossy(statusLine);
    const std::size_t codeStart = line.find(' ');
    const std::size_t reasonStart =
        codeStart == std::string::npos ? std::string::npos : line.find(' ', codeStart + 1);
    if (reasonStart == std::string::npos)
        return line;
    std::size_t chars = 0;
    // Counts code points by skipping continuation bytes (10xxxxxx), so the cut falls at the 201st
    // lead byte and never splits a character; for example, 250 ASCII characters keep 200 and gain
    // "…".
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

void ThrowTransferFailure(CURL* h, const char* errorBuffer, CURLcode rc, const std::string& host,
                          const std::string& where, std::chrono::milliseconds connectBound,
                          bool statusLineSeen) {
    // Built once for the branches that use it; the time-out message uses the code's text alone,
    // not the buffer.
    const std::string detail = " (" + CurlText(errorBuffer, rc) + ")";
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
        throw ETorvaneConnectError("Não foi possível encontrar o servidor do serviço: " + host +
                                   detail);
    case CURLE_COULDNT_CONNECT:
        // ThrowConnectFailure is [[noreturn]], so control never falls into the time-out case.
        ThrowConnectFailure(h, errorBuffer, rc, where);
    case CURLE_OPERATION_TIMEDOUT:
        // No overall or read time-out is set, so only the connect bound expires here.
        throw ETorvaneTimeoutError("Tempo de conexão esgotado: sem conexão com " + where + " em " +
                                   DescribeDuration(connectBound) + " (" +
                                   Curl().easy_strerror(rc) + ")");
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
        // A reset or a broken pipe gets a plainer message than the generic receive or send
        // failure.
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
        if (!statusLineSeen)
            throw ETorvaneError(
                "O serviço respondeu com uma linha de status longa demais (a biblioteca HTTP "
                "aceita até 102400 bytes por linha)");
        throw ETorvaneError("O serviço respondeu com um cabeçalho longo demais (a biblioteca HTTP "
                            "aceita até 102400 bytes por linha)");
    default:
        throw ETorvaneError("Falha na comunicação com o serviço" + detail);
    }
}

// Tests the two subclasses before falling back to the base, so a caller catching
// ETorvaneConnectError or ETorvaneTimeoutError still catches the masked copy; any other subclass
// comes back as a plain ETorvaneError.
void RethrowScrubbed(const ETorvaneError& failure, const TEchoMask& echo) {
    std::string text = echo.Scrubbed(failure.what());
    if (dynamic_cast<const ETorvaneConnectError*>(&failure) != nullptr)
        throw ETorvaneConnectError(text);
    if (dynamic_cast<const ETorvaneTimeoutError*>(&failure) != nullptr)
        throw ETorvaneTimeoutError(text);
    throw ETorvaneError(text);
}
