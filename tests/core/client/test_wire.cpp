// What each operation puts on the wire, and how it takes the answer.
#include "ClientFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

namespace client_test {
namespace {

using THeaders = std::vector<std::pair<std::string, std::string>>;

// Fixed inputs shared by the cases below: kText holds a space and a non-ASCII letter so both
// encodings show in the expected targets and bodies, and kBase64 holds CR LF, plus, slash and
// equals signs so it is visible whether the file stream is passed raw or encoded.
const std::string kApp = "Brisanto 1.0";
const std::string kKey = "K3y";
const std::string kLine = "5511999990000";
const std::string kDest = "5511988887777";
const std::string kRef = "ref-1";
const std::string kText = "Olá mundo";
const std::string kProto = "PRT 1";
const std::string kBase64 = "QUJD\r\nREVG+/==";
const std::string kQuestion = "Escolha?";
const std::string kOptions = "[1;2]";
// The first query pair of every operation's target, written once so each expected target starts
// with it.
const std::string kLineQ = "line=5511999990000";

// One operation and what it must put on the wire. call takes the capture server's port text and
// returns the answer the call gave; target is path plus query; body is the form body, empty for
// the GET operations.
struct TOperation {
    std::string name;
    std::function<std::string(const std::string& port)> call;
    std::string method;
    std::string target;
    std::string body;
};

// The expected targets spell out the encoding: a space becomes +, each UTF-8 byte of a non-ASCII
// letter and reserved characters such as ? [ ; ] become percent escapes, and letters, digits and
// hyphens stay. The key's field name differs per operation (AccessKey, key), as does the app
// field's case.
std::vector<TOperation> Operations() {
    return {
        {"Enviar_Mensagem",
         [](const std::string& p) {
             // Sends are POST: line, destination, reference and text go in the query, and only the
             // app name and key go in the body.
             return TTorvane::Enviar_Mensagem(kApp, kKey, kLine, kDest, kRef, kText, p);
         },
         "POST",
         "/services/message_send?" + kLineQ +
             "&destiny=5511988887777&reference=ref-1&text=Ol%C3%A1+mundo",
         "App=Brisanto+1.0&AccessKey=K3y"},
        {"Consultar_Protocolo",
         [](const std::string& p) {
             // Searches are GET with the key in the query and no body; the protocol "PRT 1"
             // becomes PRT+1.
             return TTorvane::Consultar_Protocolo(kApp, kKey, kLine, kProto, p);
         },
         "GET", "/services/message_search?" + kLineQ + "&AccessKey=K3y&protocol=PRT+1", ""},
        {"Consultar_Creditos",
         [](const std::string& p) { return TTorvane::Consultar_Creditos(kLine, kKey, p); }, "GET",
         "/services/check_credits?" + kLineQ + "&key=K3y", ""},
        {"Enviar_Arquivo",
         [](const std::string& p) {
             // The file body keeps the stream exactly as given, CR LF and + / = included, while
             // text and filename are form-encoded, so "nota fiscal.pdf" becomes nota+fiscal.pdf.
             return TTorvane::Enviar_Arquivo(kApp, kKey, kLine, kDest, kRef, "PDF", kBase64,
                                             "nota fiscal.pdf", kText, p);
         },
         "POST", "/services/file_send?" + kLineQ + "&destiny=5511988887777&reference=ref-1",
         "app=Brisanto+1.0&key=K3y&text=Ol%C3%A1+mundo&type=PDF&stream=QUJD\r\nREVG+/==&filename="
         "nota+fiscal.pdf"},
        {"Enviar_Pergunta",
         [](const std::string& p) {
             // The question goes in text and the options in question: "Escolha?" becomes
             // Escolha%3F and "[1;2]" becomes %5B1%3B2%5D.
             return TTorvane::Enviar_Pergunta(kApp, kKey, kLine, kDest, kRef, kQuestion, kOptions,
                                              p);
         },
         "POST",
         "/services/question_send?" + kLineQ +
             "&destiny=5511988887777&reference=ref-1&text=Escolha%3F&question=%5B1%3B2%5D",
         "App=Brisanto+1.0&AccessKey=K3y"},
        {"Consultar_Resposta",
         [](const std::string& p) {
             return TTorvane::Consultar_Resposta(kApp, kKey, kLine, kProto, p);
         },
         "GET", "/services/question_search?" + kLineQ + "&AccessKey=K3y&protocol=PRT+1", ""},
        {"Consultar_Acionamentos",
         [](const std::string& p) {
             // The one path under /reports; it takes no protocol or destination, only line and
             // key.
             return TTorvane::Consultar_Acionamentos(kApp, kKey, kLine, p);
         },
         "GET", "/reports/requests_start?" + kLineQ + "&AccessKey=K3y", ""},
        {"Lista_Grupos",
         [](const std::string& p) { return TTorvane::Lista_Grupos(kApp, kKey, kLine, p); }, "GET",
         "/services/group_search?" + kLineQ + "&AccessKey=K3y", ""},
        {"Listas_de_Transmissao",
         [](const std::string& p) { return TTorvane::Listas_de_Transmissao(kApp, kKey, kLine, p); },
         "GET", "/services/broadcast_search?" + kLineQ + "&AccessKey=K3y", ""},
    };
}

// Sorts a copy so the comparison ignores the order headers were sent in; a duplicated or missing
// header still makes the vectors differ.
THeaders Sorted(THeaders h) {
    std::sort(h.begin(), h.end());
    return h;
}

class WireTest : public ClientTest {};

// Request line, the whole header set and the body of every operation, and the
// answer handed back unchanged.
TEST_F(WireTest, EveryOperationRequestExactly) {
    // Each operation gets its own capture server, so its request list holds only that operation's
    // request.
    for (const auto& op : Operations()) {
        SCOPED_TRACE(op.name);
        // The answer has non-ASCII text, a trailing CR LF and an ISO-8859-1 label, so equality
        // below shows the body comes back byte for byte: not trimmed and not recoded by the
        // declared charset.
        const std::string answer = "{\"operation\":\"" + op.name + "\",\"texto\":\"ação\"}\r\n";
        TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", answer,
                                              "Content-Type: text/plain; charset=ISO-8859-1\r\n")));
        EXPECT_EQ(op.call(server.portText()), answer);

        const auto raw = server.requests();
        ASSERT_EQ(raw.size(), 1u);
        const TRequest r = ParseRequest(raw[0]);
        EXPECT_EQ(r.method, op.method);
        EXPECT_EQ(r.target, op.target);
        EXPECT_EQ(r.version, "HTTP/1.1");
        // The whole expected header set: Host carries the port, Authorization the default
        // credentials, and Content-Type is the form type even on GET requests.
        THeaders expected = {
            {"Host", "127.0.0.1:" + server.portText()},
            {"Authorization", "Basic dXNlcjp6cXY="},
            {"Accept", "*/*"},
            {"Content-Type", "application/x-www-form-urlencoded"},
            {"Accept-Charset", "UTF-8"},
        };
        // Only POST requests carry Content-Length, the body's byte count; since whole sorted lists
        // are compared, any extra or missing header fails.
        if (op.method == "POST")
            expected.emplace_back("Content-Length", std::to_string(op.body.size()));
        EXPECT_EQ(Sorted(r.headers), Sorted(expected));
        EXPECT_EQ(r.body, op.body);
        if (op.method == "GET") { // the application name travels only with the sends
            // The search covers the whole raw request, so the name appears in neither the headers
            // nor the target.
            EXPECT_EQ(raw[0].find("Brisanto"), std::string::npos);
        }
    }
}

// Like TOperation without a method: only the target and body are checked.
struct TTargetCase {
    std::string name;
    std::function<std::string(const std::string& port)> call;
    std::string target;
    std::string body;
};

// Edges of the value encoding: a literal backslash and n stay two characters (%5Cn), CR LF in the
// text becomes %0D%0A, a four-byte emoji gives four escapes, and empty values still appear as
// "name=" pairs.
TEST_F(WireTest, ValueEdgeCases) {
    const std::vector<TTargetCase> cases = {
        {"backslash-n is two characters",
         [](const std::string& p) {
             return TTorvane::Enviar_Mensagem(kApp, kKey, kLine, kDest, "",
                                              "Olá! \\nEsta é uma mensagem de teste.", p);
         },
         "/services/message_send?" + kLineQ +
             "&destiny=5511988887777&reference=&text=Ol%C3%A1!+%5CnEsta+%C3%A9+uma+mensagem+de+"
             "teste.",
         "App=Brisanto+1.0&AccessKey=K3y"},
        {"two lines",
         [](const std::string& p) {
             return TTorvane::Enviar_Mensagem(kApp, kKey, kLine, kDest, "", "linha 1\r\nlinha 2",
                                              p);
         },
         "/services/message_send?" + kLineQ +
             "&destiny=5511988887777&reference=&text=linha+1%0D%0Alinha+2",
         "App=Brisanto+1.0&AccessKey=K3y"},
        {"emoji",
         [](const std::string& p) {
             return TTorvane::Enviar_Mensagem(kApp, kKey, kLine, kDest, "", "oi 😀", p);
         },
         "/services/message_send?" + kLineQ +
             "&destiny=5511988887777&reference=&text=oi+%F0%9F%98%80",
         "App=Brisanto+1.0&AccessKey=K3y"},
        {"stream raw, filename encoded",
         [](const std::string& p) {
             // Empty app and key still give app= and key=; the & in the filename becomes %26 so it
             // cannot split the body, while the stream keeps its + and = unescaped.
             return TTorvane::Enviar_Arquivo("", "", kLine, kDest, "", "PNG",
                                             "iVBO+w0K/Ggo=\r\nAAAA==", "mo delo&1.png", "", p);
         },
         "/services/file_send?" + kLineQ + "&destiny=5511988887777&reference=",
         "app=&key=&text=&type=PNG&stream=iVBO+w0K/Ggo=\r\nAAAA==&filename=mo+delo%261.png"},
        {"empty key ends the query",
         [](const std::string& p) { return TTorvane::Consultar_Creditos(kLine, "", p); },
         "/services/check_credits?" + kLineQ + "&key=", ""},
        {"all empty",
         [](const std::string& p) { return TTorvane::Consultar_Protocolo("", "", "", "", p); },
         "/services/message_search?line=&AccessKey=&protocol=", ""},
    };
    // A fresh server per case, each answering "{}", so the single captured request is that case's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "{}")));
        EXPECT_EQ(c.call(server.portText()), "{}");
        const auto raw = server.requests();
        ASSERT_EQ(raw.size(), 1u);
        const TRequest r = ParseRequest(raw[0]);
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.body, c.body);
    }
}

TEST_F(WireTest, AnswerBodies) {
    // R is what the expected answer shows in place of each invalid sequence: the lone \xFF and the
    // truncated trailing \xC3 each become one R.
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        std::string name, response, answer;
    } cases[] = {
        {"200 with empty body", Response("HTTP/1.1 200 OK", ""), ""},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", ""},
        {"body kept untrimmed", Response("HTTP/1.1 200 OK", "  [ ]\n\n"), "  [ ]\n\n"},
        {"invalid UTF-8",
         Response("HTTP/1.1 200 OK", "a\xFF"
                                     "b\xC3"),
         "a" + R + "b" + R},
        {"declared charset ignored",
         Response("HTTP/1.1 200 OK", "Ol\xC3\xA1", "Content-Type: text/html; charset=latin1\r\n"),
         "Olá"},
        {"201 is success", Response("HTTP/1.1 201 Created", "{\"ok\":1}"), "{\"ok\":1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The other cases: 204 and 201 count as success like 200, whitespace in the body is kept,
        // and UTF-8 bytes under a latin1 label come back unchanged.
        TCaptureServer server(Answer(c.response));
        EXPECT_EQ(TTorvane::Lista_Grupos(kApp, kKey, kLine, server.portText()), c.answer);
    }
}

TEST_F(WireTest, StatusOutside2xxFailsWithTheStatusLine) {
    // Redirects, a 1.0 status line and a line with no reason phrase all fail the same way; the
    // message is exactly the status line, never the body.
    const std::string lines[] = {"HTTP/1.1 404 Not Found",
                                 "HTTP/1.1 500 Internal Server Error",
                                 "HTTP/1.1 301 Moved Permanently",
                                 "HTTP/1.1 302 Found",
                                 "HTTP/1.1 401 Unauthorized",
                                 "HTTP/1.0 503 Service Unavailable",
                                 "HTTP/1.1 418"};
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        TCaptureServer server(Answer(Response(line, "{\"errors\":[]}")));
        EXPECT_EQ(FailureOf([&] {
                      TTorvane::Enviar_Mensagem(kApp, kKey, kLine, kDest, "", "x",
                                                server.portText());
                  }),
                  line);
    }
}

// The failure type carries the numeric code through status() beside the status line in what().
TEST_F(WireTest, StatusErrorCarriesTheCode) {
    TCaptureServer server(Answer(Response("HTTP/1.1 404 Not Found", "")));
    try {
        TTorvane::Consultar_Creditos(kLine, kKey, server.portText());
        FAIL() << "no failure";
    } catch (const ETorvaneHttpError& e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_STREQ(e.what(), "HTTP/1.1 404 Not Found");
    }
}

TEST_F(WireTest, RedirectIsNotFollowed) {
    // The server is reached through a pointer so its handler can put the server's own port in
    // Location; the handler reads it only when a connection comes, after the assignment.
    std::unique_ptr<TCaptureServer> server;
    server = std::make_unique<TCaptureServer>([&](TPeer& peer) {
        peer.ReadRequest();
        peer.Send(Response("HTTP/1.1 301 Moved Permanently", "",
                           "Location: http://127.0.0.1:" + server->portText() + "/elsewhere\r\n"));
    });
    EXPECT_EQ(FailureOf([&] { TTorvane::Consultar_Creditos(kLine, kKey, server->portText()); }),
              "HTTP/1.1 301 Moved Permanently");
    // One request means the Location was not followed, even though it points back at this same
    // server.
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(WireTest, RefusedConnectionFails) {
    // UnusedPort gives a port nothing listens on; the message names host and port, then the reason
    // in Portuguese and in the system's words.
    const std::string port = std::to_string(UnusedPort());
    try {
        TTorvane::Consultar_Creditos(kLine, kKey, port);
        FAIL() << "no failure";
    } catch (const ETorvaneConnectError& e) {
        EXPECT_EQ(std::string(e.what()), "Falha ao conectar a 127.0.0.1 porta " + port +
                                             ": conexão recusada (Connection refused)");
    }
}

// Host name and credentials come from the environment: the Host header then carries the given name
// instead of the address, and the Authorization value changes with the user and password.
TEST_F(WireTest, CredentialsAndHostFromTheEnvironment) {
    env.Set("TORVANE_HOST", "localhost");
    env.Set("TORVANE_BASIC_USER", "alice");
    env.Set("TORVANE_BASIC_PASSWORD", "s3cr:et");
    TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "ok")));
    EXPECT_EQ(TTorvane::Consultar_Creditos(kLine, kKey, server.portText()), "ok");
    const auto raw = server.requests();
    ASSERT_EQ(raw.size(), 1u);
    const auto headers = ParseRequest(raw[0]).headers;
    EXPECT_NE(std::find(headers.begin(), headers.end(),
                        std::make_pair(std::string("Authorization"),
                                       std::string("Basic YWxpY2U6czNjcjpldA=="))),
              headers.end());
    EXPECT_NE(std::find(headers.begin(), headers.end(),
                        std::make_pair(std::string("Host"), "localhost:" + server.portText())),
              headers.end());
}

TEST_F(WireTest, ProxyVariablesAreIgnored) {
    // Both proxy variables point at ports with no listener, so "direct" comes back only if the
    // call connects straight to the server.
    env.Set("http_proxy", "http://127.0.0.1:" + std::to_string(UnusedPort()));
    env.Set("ALL_PROXY", "http://127.0.0.1:" + std::to_string(UnusedPort()));
    TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "direct")));
    EXPECT_EQ(TTorvane::Consultar_Creditos(kLine, kKey, server.portText()), "direct");
    EXPECT_EQ(server.requests().size(), 1u);
}

// A port text with leading zeros is still the port; one that tries to carry a
// host or a path never reaches the server named inside it.
TEST_F(WireTest, PortTextInjection) {
    // Two-second bounds keep short the hostile texts below that reach nothing or stall.
    const TCallContext context =
        Bounded({std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)});
    TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "reached")));
    const std::string p = server.portText();
    EXPECT_EQ(TTorvane::Consultar_Creditos(kLine, kKey, "00" + p, context), "reached");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(ParseRequest(server.requests()[0]).target,
              "/services/check_credits?" + kLineQ + "&key=K3y");

    // Each text wraps the real port in a user part, a path, spaces, a sign, CR LF or a fragment; a
    // count still at 1 afterwards shows none of them reached this server.
    const std::string hostile[] = {"1@127.0.0.1:" + p, p + "/x?", " " + p, p + " ", "+" + p,
                                   p + "\r\n",         p + "#",   "-" + p};
    for (const auto& text : hostile) {
        SCOPED_TRACE(text);
        try {
            TTorvane::Consultar_Creditos(kLine, kKey, text, context);
        } catch (const ETorvaneError&) {
            // whatever answers on the default port (usually nothing) is not the point here
        }
    }
    EXPECT_EQ(server.requests().size(), 1u);
}

// Run as its own process by CTest, so the library's one-time set-up happens
// inside these concurrent first calls.
TEST_F(WireTest, ConcurrentFirstCalls) {
    TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "{\"credits\":\"10\"}")));
    // Four calls start at once on their own threads; all must get the full answer and the server
    // must see four requests, so no call is lost or mixed during set-up.
    std::vector<std::future<TSharedText>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(std::async(std::launch::async, [&] {
            return TTorvane::Consultar_Creditos(kLine, kKey, server.portText());
        }));
    for (auto& c : calls)
        EXPECT_EQ(c.get(), "{\"credits\":\"10\"}");
    EXPECT_EQ(server.requests().size(), 4u);
}

} // namespace
} // namespace client_test
