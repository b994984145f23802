// Peers that behave badly: each call ends in an answer or a clear failure.
#include "ClientFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client_test {
namespace {

using namespace std::chrono_literals;

// One matrix row: a handler that plays the peer on one connection, plus either the answer the call
// must return or the exact failure message. A row with both empty expects an empty answer.
struct THostileCase {
    std::string name;
    TCaptureServer::THandler handler;
    std::string answer;  // expected answer when `failure` is empty
    std::string failure; // expected failure message
};

// Frames each piece as an HTTP/1.1 chunk: its length in lowercase hex, CRLF, the bytes, CRLF. A
// zero-size chunk and a blank line end the body. The 10-byte first piece of the "chunked" row gets
// the size line "a"; the row's next split falls inside a two-byte UTF-8 character.
std::string Chunked(const std::vector<std::string>& chunks) {
    std::string r = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (const auto& c : chunks) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", c.size());
        r += size + c + "\r\n";
    }
    return r + "0\r\n\r\n";
}

class HostileTest : public ClientTest {
protected:
    // A context of the environment as it is now, with short bounds.
    static TCallContext Short() { return Bounded({2000ms, 300ms}); }
};

// Each row gets its own capture server, so one peer's behaviour cannot carry over into the next
// row. The messages show that the second bound of Short() is the silence limit: every row whose
// peer stops sending fails after 300 milliseconds.
TEST_F(HostileTest, Matrix) {
    // Holds a non-ASCII character, so the rows that split, drip or frame the body also show that a
    // multi-byte UTF-8 sequence survives being put back together.
    const std::string json = "{\"result\":\"Olá\",\"n\":[1,2,3]}";
    // Further rules come out of the rows. Any status of 300 or above fails with just its status
    // line, whatever body follows. An interim 100 Continue before the real status is passed over.
    // Each invalid UTF-8 sequence in a body comes back as U+FFFD while the valid '(' stays. Bytes
    // that are not an HTTP status line are refused, because libcurl reads them as HTTP/0.9.
    const std::vector<THostileCase> cases = {
        {"closes without answering", [](TPeer& p) { p.ReadRequest(); }, "",
         "O serviço fechou a conexão sem responder (Empty reply from server)"},
        {"never answers",
         [](TPeer& p) {
             p.ReadRequest();
             // No byte ever arrives after the request, so only the 300 ms silence bound ends the
             // call; the handler holds the socket open until the client gives up.
             p.WaitForClose();
         },
         "", "Nenhuma resposta do serviço em 300 milissegundos"},
        {"resets the connection",
         [](TPeer& p) {
             p.ReadRequest();
             // A reset makes the client's receive fail, not see an orderly close, so this row
             // expects a different message from the first row.
             p.ResetOnClose();
         },
         "", "O serviço interrompeu a conexão (Recv failure: Connection reset by peer)"},
        {"goes silent mid-body",
         [](TPeer& p) {
             p.ReadRequest();
             // The head promises 100 bytes and only 11 come before the peer stalls with the
             // connection still open, so this counts as silence, not as a cut.
             p.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":");
             p.WaitForClose();
         },
         "", "Nenhuma resposta do serviço em 300 milissegundos"},
        {"closes mid-body",
         [](TPeer& p) {
             p.ReadRequest();
             // The handler returns after 10 of the promised 100 bytes and the connection closes:
             // 100 − 10 = 90, the count in the expected message.
             p.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
         },
         "",
         "O serviço fechou a conexão antes do fim da resposta (transfer closed with 90 bytes "
         "remaining to read)"},
        {"302", Answer(Response("HTTP/1.1 302 Found", "", "Location: /other\r\n")), "",
         "HTTP/1.1 302 Found"},
        {"401", Answer(Response("HTTP/1.1 401 Unauthorized", "", "WWW-Authenticate: Basic\r\n")),
         "", "HTTP/1.1 401 Unauthorized"},
        {"404 with a large body",
         Answer(Response("HTTP/1.1 404 Not Found", std::string(5'000'000, 'x'))), "",
         "HTTP/1.1 404 Not Found"},
        {"500 then cut",
         [](TPeer& p) {
             p.ReadRequest();
             // The body stops after 3 of its 50 declared bytes, yet the failure is the status
             // line: the status decides before the truncation is reported.
             p.Send("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 50\r\n\r\nerr");
         },
         "", "HTTP/1.1 500 Internal Server Error"},
        {"200 without length, closed",
         [&](TPeer& p) {
             p.ReadRequest();
             // With no Content-Length and no chunking, the body runs until the peer closes, and
             // that close ends a complete answer.
             p.Send("HTTP/1.1 200 OK\r\n\r\n" + json);
         },
         json, ""},
        {"200 without length or body", Answer("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"), "",
         ""},
        {"chunked", Answer(Chunked({"{\"result\":", "\"Ol\xC3", "\xA1\",\"n\":[1,2,3]}"})), json,
         ""},
        {"one-byte writes",
         [&](TPeer& p) {
             p.ReadRequest();
             // Every byte goes out in its own write, so the client must assemble the status line,
             // headers and body across many reads.
             p.SendInPieces(Response("HTTP/1.1 200 OK", json), 1);
         },
         json, ""},
        {"interim 100 Continue first",
         Answer("HTTP/1.1 100 Continue\r\n\r\n" + Response("HTTP/1.1 200 OK", json)), json, ""},
        {"invalid UTF-8", Answer(Response("HTTP/1.1 200 OK", "\"\xC3\x28\xA0\xFF\"")),
         "\"\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\"", ""},
        {"not HTTP at all", Answer("SSH-2.0-OpenSSH\r\n"), "",
         "Falha na comunicação com o serviço (Received HTTP/0.9 when not allowed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCaptureServer server(c.handler);
        auto call = [&] {
            return TTorvane::Enviar_Mensagem("Brisanto 1.0", "k", "1", "2", "", "oi",
                                             server.portText(), Short());
        };
        // An empty `failure` means the call must return `answer`. Otherwise FailureOf runs the
        // call, and the message it yields must match exactly.
        if (c.failure.empty()) {
            EXPECT_EQ(call(), c.answer);
        } else {
            EXPECT_EQ(FailureOf(call), c.failure);
        }
    }
}

// A 100 MiB body must come back whole and unchanged. The long second bound keeps a slow machine's
// pauses from being judged as silence.
TEST_F(HostileTest, HundredMegabyteBody) {
    // Nothing here is silent: a busy machine must not make a pause look like silence.
    const TCallContext context = Bounded({2000ms, 60000ms});
    // 100 × 1024 × 1024 = 104,857,600 bytes, exactly 100 blocks of 1 MiB, so the loop sends
    // precisely the length the head declares.
    const std::size_t size = 100u * 1024 * 1024;
    TCaptureServer server([&](TPeer& p) {
        p.ReadRequest();
        std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
        p.Send(head);
        const std::string block(1 << 20, 'a');
        // The handler stops as soon as a send fails. That way, a client that has already given up
        // ends the handler rather than leaving it pushing the remaining blocks.
        for (std::size_t sent = 0; sent < size; sent += block.size())
            if (!p.Send(block))
                return;
    });
    const std::string answer =
        TTorvane::Listas_de_Transmissao("", "k", "1", server.portText(), context);
    EXPECT_EQ(answer.size(), size);
    // Checks content as well as size, so a body whose bytes were duplicated, shifted or padded
    // still fails.
    EXPECT_EQ(answer.find_first_not_of('a'), std::string::npos);
}

// A large body goes out at once: no "Expect: 100-continue" pause, full length declared.
TEST_F(HostileTest, LargeUploadWithoutExpect) {
    // Nothing here is silent: a busy machine must not make a pause look like silence.
    const TCallContext context = Bounded({2000ms, 60000ms});
    // A 3 MiB stream of 'Q', which needs no form encoding, so the expected body can be written
    // with it as is.
    const std::string stream(3 * 1024 * 1024, 'Q');
    TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "ok")));
    EXPECT_EQ(TTorvane::Enviar_Arquivo("a", "k", "1", "2", "", "PDF", stream, "f", "",
                                       server.portText(), context),
              "ok");
    const auto raw = server.requests();
    // Exactly one request: a client that paused for 100-continue and then retried would leave more
    // than one.
    ASSERT_EQ(raw.size(), 1u);
    const TRequest r = ParseRequest(raw[0]);
    // The form keys travel in the fixed order app, key, text, type, stream, filename. text is
    // empty because the message argument, the last text, is "".
    const std::string body = "app=a&key=k&text=&type=PDF&stream=" + stream + "&filename=f";
    EXPECT_EQ(r.body, body);
    for (const auto& [name, value] : r.headers) {
        EXPECT_NE(name, "Expect");
        if (name == "Content-Length") {
            EXPECT_EQ(value, std::to_string(body.size()));
        }
    }
}

// A listener whose accept queue is full drops new connection attempts, so the
// client sees neither an answer nor a refusal: only the connect bound ends it.
TEST_F(HostileTest, ConnectionNeverCompletes) {
    const TStalledListener listener;
    const TCallContext context = Bounded({500ms, 10000ms});
    const std::string port = listener.portText();
    try {
        // Only ETorvaneTimeoutError is caught; any other exception type escapes and fails the test
        // as an error.
        TTorvane::Consultar_Creditos("1", "k", port, context);
        ADD_FAILURE() << "no failure";
    } catch (const ETorvaneTimeoutError& e) {
        // The message names 500 milliseconds, the first member of the Bounded pair, which makes it
        // the connect limit; the 10 s second bound never comes into play here.
        EXPECT_EQ(std::string(e.what()),
                  "Tempo de conexão esgotado: sem conexão com 127.0.0.1 porta " + port +
                      " em 500 milissegundos (Timeout was reached)");
    }
}

TEST_F(HostileTest, UnknownHostFails) {
    // Names under the reserved .invalid top-level domain never resolve, so the call must fail at
    // name lookup. The port argument is never used.
    env.Set("TORVANE_HOST", "no-such-host.invalid");
    try {
        TTorvane::Consultar_Creditos("1", "k", "80", Short());
        ADD_FAILURE() << "no failure";
    } catch (const ETorvaneConnectError& e) {
        EXPECT_STREQ(e.what(),
                     "Não foi possível encontrar o servidor do serviço: no-such-host.invalid "
                     "(Could not resolve host: no-such-host.invalid)");
    }
}

} // namespace
} // namespace client_test
