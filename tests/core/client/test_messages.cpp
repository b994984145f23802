// What the operator reads when a request is too large for the HTTP library,
// when a status line is odd, and when TORVANE_HOST carries a port.
#include "ClientFixture.h"

#include "client/uCallControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client_test {
namespace {

using namespace std::chrono_literals;

// One MiB less one byte: the single buffer libcurl uses for the request line, the headers and any
// body under 64 KiB.
constexpr std::size_t kLimit = 1048575;

// Length of the raw request through the blank line that ends the headers: the request line, the
// headers, and the four bytes of CRLFCRLF.
std::size_t HeadSize(const std::string& raw) {
    return raw.find("\r\n\r\n") + 4;
}

class MessagesTest : public ClientTest {};

// libcurl takes a request line, headers and a body under 64 KiB in one buffer
// of 1 MiB less one byte: a request that just fits goes out, one byte more is
// refused before anything is sent.
TEST_F(MessagesTest, RequestTooLargeForTheLibraryIsRefusedBeforeSending) {
    const std::string stream64k(64 * 1024, 'Q');
    struct TCase {
        std::string name;
        // Calls the operation with a field `grow` bytes longer than its base size.
        std::function<std::string(std::size_t grow, const std::string& port)> call;
        bool bodyCounts;  // the body goes in the same buffer as the head
        std::string what; // what the message says is too large
    };
    // Each call grows a field made of '1', '2' or 'm', which need no percent-encoding, so each
    // byte of growth adds exactly one byte to the request.
    const std::vector<TCase> cases = {
        {"GET, long line",
         [](std::size_t grow, const std::string& p) {
             return TTorvane::Consultar_Creditos(std::string(1 + grow, '1'), "k", p);
         },
         false, "o endereço e os cabeçalhos somam "},
        {"POST with a short body, long message",
         [](std::size_t grow, const std::string& p) {
             // The message text travels in the query of Enviar_Mensagem, while the small body with
             // app and key stays the same size and still counts toward the buffer.
             return TTorvane::Enviar_Mensagem("Brisanto 1.0", "k", "1", "2", "",
                                              std::string(1 + grow, 'm'), p);
         },
         true, "o endereço, os cabeçalhos e o corpo somam "},
        {"POST with a body of 64 KiB less one byte, long destination",
         [&](std::size_t grow, const std::string& p) {
             // The body's empty form fields take 39 bytes ("app=&key=&text=&type=&stream=" is 29,
             // "&filename=" 10). Subtracting them leaves a body of 65,535 bytes, just under 64
             // KiB, which shares the head's buffer.
             return TTorvane::Enviar_Arquivo("", "", "1", std::string(1 + grow, '2'), "", "",
                                             stream64k.substr(0, 65535 - 39), "", "", p);
         },
         true, "o endereço, os cabeçalhos e o corpo somam "},
        {"POST with a body of 64 KiB, long destination",
         [&](std::size_t grow, const std::string& p) {
             // 65536 − 39 makes the body exactly 64 KiB, which libcurl sends apart from the head,
             // so only the head counts toward the limit.
             return TTorvane::Enviar_Arquivo("", "", "1", std::string(1 + grow, '2'), "", "",
                                             stream64k.substr(0, 65536 - 39), "", "", p);
         },
         false, "o endereço e os cabeçalhos somam "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "ok")));
        // The first call, with no growth, measures the base size of the request.
        ASSERT_EQ(c.call(0, server.portText()), "ok");
        const TRequest small = ParseRequest(server.requests().at(0));
        const std::size_t base =
            HeadSize(server.requests()[0]) + (c.bodyCounts ? small.body.size() : 0);
        // Confirms the 39-byte arithmetic above, so the two 64 KiB rows really sit on either side
        // of the threshold.
        if (c.name.find("64 KiB") != std::string::npos) {
            EXPECT_EQ(small.body.size(), c.bodyCounts ? 65535u : 65536u);
        }
        ASSERT_LT(base, kLimit);
        // The growth that makes the counted bytes exactly kLimit. A base of 200 would give fits =
        // 1,048,375.
        const std::size_t fits = kLimit - base;

        EXPECT_EQ(c.call(fits, server.portText()), "ok");
        ASSERT_EQ(server.requests().size(), 2u);
        // The request that exactly fills the buffer must go out, and its measured size must equal
        // kLimit.
        EXPECT_EQ(HeadSize(server.requests()[1]) + (c.bodyCounts ? small.body.size() : 0), kLimit);

        // One byte more gives base + fits + 1 = 1,048,576, the figure the refusal must quote.
        EXPECT_EQ(FailureOf([&] { c.call(fits + 1, server.portText()); }),
                  "Requisição grande demais para a biblioteca HTTP: " + c.what +
                      "1048576 bytes, "
                      "e o limite é de 1048575 bytes; nada foi enviado");
        // Far beyond, where libcurl would refuse the address itself.
        EXPECT_TRUE(FailureOf([&] {
                        c.call(9'000'000, server.portText());
                    }).starts_with("Requisição grande demais para a biblioteca HTTP: "));
        // Still two requests: neither refused call reached the server.
        EXPECT_EQ(server.requests().size(), 2u);
    }
}

TEST_F(MessagesTest, StatusLines) {
    const std::string reason250(250, 'r');
    // 200 'é' then one more, 201 in all, each two bytes in UTF-8. Cutting at 200 characters must
    // drop the 201st whole, not split its bytes.
    std::string accented200, accented201;
    for (int i = 0; i < 201; ++i)
        (i < 200 ? accented200 : accented201) += "é";
    // A reason over 200 characters is shortened to 200 and followed by "…"; the 90 KB reason is
    // under the 102,400-byte line limit, so it is shortened the same way. A status line over that
    // limit gets its own message instead.
    const struct {
        std::string name, statusLine, failure;
    } cases[] = {
        {"reason of 200 characters", "HTTP/1.1 500 " + std::string(200, 'r'),
         "HTTP/1.1 500 " + std::string(200, 'r')},
        {"reason of 250 characters", "HTTP/1.1 500 " + reason250,
         "HTTP/1.1 500 " + reason250.substr(0, 200) + "…"},
        {"201 accented characters, cut whole", "HTTP/1.1 404 " + accented200 + accented201,
         "HTTP/1.1 404 " + accented200 + "…"},
        {"a reason of 90 KB", "HTTP/1.1 502 " + std::string(90000, 'x'),
         "HTTP/1.1 502 " + std::string(200, 'x') + "…"},
        {"a status line of 200 KB", "HTTP/1.1 502 " + std::string(200000, 'x'),
         "O serviço respondeu com uma linha de status longa demais (a biblioteca HTTP aceita até "
         "102400 bytes por linha)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCaptureServer server(Answer(Response(c.statusLine, "{}")));
        std::vector<TExchange> seen;
        TCallContext context;
        // Collects every record the client reports for the call.
        context.observer = [&](const TExchange& e) { seen.push_back(e); };
        EXPECT_EQ(
            FailureOf([&] { TTorvane::Consultar_Creditos("1", "k", server.portText(), context); }),
            c.failure);
        // Exactly one record, even though every row fails.
        ASSERT_EQ(seen.size(), 1u);
        // The shortening applies only to the failure text: a record that carries an answer keeps
        // the status line unshortened.
        if (seen[0].answer) { // the record keeps the status line whole
            EXPECT_TRUE(seen[0].answer->statusLine == c.statusLine);
        }
    }
}

TEST_F(MessagesTest, OversizedAnswerHeads) {
    std::string many;
    // Twelve headers of about 90 KB each: each stays under the 102,400-byte line limit, but
    // together they pass the 307,200-byte total, so the total check fires, not the line check.
    for (int i = 0; i < 12; ++i)
        many += "X-Big-" + std::to_string(i) + ": " + std::string(90000, 'h') + "\r\n";
    const struct {
        std::string name, extraHeaders, failure;
    } cases[] = {
        {"one header line of 200 KB", "X-Long: " + std::string(200000, 'h') + "\r\n",
         "O serviço respondeu com um cabeçalho longo demais (a biblioteca HTTP aceita até "
         "102400 bytes por linha)"},
        {"twelve header lines of 90 KB", many,
         "O serviço respondeu com cabeçalhos grandes demais (a biblioteca HTTP aceita até 307200 "
         "bytes ao todo) (Too large response headers: 360099 > 307200)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "{}", c.extraHeaders)));
        EXPECT_EQ(FailureOf([&] { TTorvane::Consultar_Creditos("1", "k", server.portText()); }),
                  c.failure);
    }
}

TEST_F(MessagesTest, HostWithAPort) {
    const std::string portNote = " (sem porta: a porta vem do campo \"Port (Porta):\" da janela)";
    // Every value is rejected. Only those shaped as host:port (an IPv4 address, a name, or a
    // bracketed IPv6 address with a port) also get the note pointing to the window's port field.
    const struct {
        std::string host;
        bool portNote;
    } cases[] = {
        {"127.0.0.1:24060", true}, {"localhost:8080", true},
        {"[::1]:13005", true},     {"service.example:80", true},
        {"127.0.0.1:", false},     {"host:port", false},
        {"1:2:3", false},          {"[::1]x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        env.Set("TORVANE_HOST", c.host);
        // The port comes from the argument. TORVANE_HOST is refused before any connection is
        // tried, which is why no server is needed.
        EXPECT_EQ(FailureOf([] { TTorvane::Consultar_Creditos("1", "k", "13005"); }),
                  "Endereço do serviço inválido em TORVANE_HOST: \"" + c.host + "\"" +
                      (c.portNote ? portNote : ""));
    }
}

} // namespace
} // namespace client_test
