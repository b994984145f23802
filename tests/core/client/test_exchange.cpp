// The record of each call's exchange: the request exactly as it went out, the
// answer exactly as it came, the secrets marked where they stand, one record
// per call whatever its outcome, and not one byte changed on the wire.
#include "ClientFixture.h"

#include "api/uUrlEncode.h"
#include "client/uCallControl.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <thread>
#include <vector>

namespace client_test {
namespace {

using namespace std::chrono_literals;

// The key mixes characters the encoder escapes (space, + / = & ? % ~ and quotes) with non-ASCII
// characters, so its encoded form differs from the raw key and each span must cover the encoded
// bytes.
const std::string kApp = "Brisanto 1.0";
const std::string kKey = "k ey+/=&?%~ü😀'\"";
const std::string kLine = "5511999990000";
const std::string kUser = "alice";
// The colon, "@", space and non-ASCII character check that the Basic token encodes "user:password"
// whole.
const std::string kPassword = "p@ss:w ü";

// Describes one operation: its expected name, service path and method, the pair name that carries
// the key, and whether that pair sits in the body or the URL query. call adapts each operation's
// own signature to (key, port, context).
struct TOp {
    std::string name, path, method, keyName; // keyName: the pair that holds the key
    bool keyInBody = false;
    std::function<std::string(const std::string& key, const std::string& port,
                              const TCallContext& context)>
        call;
};

// Every operation under test. Each lambda fixes its other arguments to values that need escaping
// (CR LF, spaces, brackets, non-ASCII), so the recorded request is compared against encoded bytes.
std::vector<TOp> Operations() {
    using T = TTorvane;
    return {
        {"Enviar_Mensagem", "/services/message_send", "POST", "AccessKey", true,
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             return T::Enviar_Mensagem(kApp, k, kLine, "55119", "ref", "Olá\r\n😀", p, c);
         }},
        {"Consultar_Protocolo", "/services/message_search", "GET", "AccessKey", false,
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             return T::Consultar_Protocolo(kApp, k, kLine, "P 1", p, c);
         }},
        {"Consultar_Creditos", "/services/check_credits", "GET", "key", false,
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             return T::Consultar_Creditos(kLine, k, p, c);
         }},
        {"Enviar_Arquivo", "/services/file_send", "POST", "key", true,
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             return T::Enviar_Arquivo(kApp, k, kLine, "55119", "", "PDF",
                                      "QUJD\r\nRA==", "nota.pdf", "key=x", p, c);
         }},
        {"Enviar_Pergunta", "/services/question_send", "POST", "AccessKey", true,
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             return T::Enviar_Pergunta(kApp, k, kLine, "55119", "", "Sim?", "[1;2]", p, c);
         }},
        {"Consultar_Resposta", "/services/question_search", "GET", "AccessKey", false,
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             return T::Consultar_Resposta(kApp, k, kLine, "P 2", p, c);
         }},
        {"Consultar_Acionamentos", "/reports/requests_start", "GET", "AccessKey", false,
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             return T::Consultar_Acionamentos(kApp, k, kLine, p, c);
         }},
        {"Lista_Grupos", "/services/group_search", "GET", "AccessKey", false,
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             return T::Lista_Grupos(kApp, k, kLine, p, c);
         }},
        {"Listas_de_Transmissao", "/services/broadcast_search", "GET", "AccessKey", false,
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             return T::Listas_de_Transmissao(kApp, k, kLine, p, c);
         }},
    };
}

std::string Base64(const std::string& bytes) {
    // EVP_EncodeBlock writes 4 chars per started 3-byte group plus a NUL, hence the +1. For
    // example, 5 bytes give (5+2)/3 = 2 groups, so 8 chars in a 9-char buffer.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    // The returned count excludes the NUL, so resizing to it leaves only the Base64 text.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The head as the record says it went out.
std::string HeadOf(const TExchangeRequest& r) {
    // Rebuilds the request line and header lines in the record's order with CRLF endings and the
    // closing blank line. Comparing this with Head(raw) therefore checks order, spelling and the
    // unmasked values byte for byte.
    std::string head = r.method + " " + r.target + " HTTP/1.1\r\n";
    for (const auto& h : r.headers)
        head += h.name + ": " + h.value.text + "\r\n";
    return head + "\r\n";
}

std::string Head(const std::string& raw) {
    // Keeps the raw request up to and including the CRLF CRLF that ends its head.
    return raw.substr(0, raw.find("\r\n\r\n") + 4);
}

std::string At(const TMarkedText& t, const TSecretSpan& s) {
    // The unmasked bytes under one secret span.
    return t.text.substr(s.offset, s.length);
}

class ExchangeTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        // Known credentials make every call send one Authorization header whose token the tests
        // can compute.
        env.Set("TORVANE_BASIC_USER", kUser);
        env.Set("TORVANE_BASIC_PASSWORD", kPassword);
        // Removed so that no answer limit leaks in from the surrounding environment; only the
        // size-limit case sets one.
        env.Unset("TORVANE_MAX_ANSWER_MB");
    }
    // Runs the call with an observer and returns what it was handed.
    std::vector<TExchange> Observed(const std::function<void(const TCallContext&)>& call,
                                    TCallControl* control = nullptr, TCallTimeouts timeouts = {}) {
        std::vector<TExchange> seen;
        // Bounded comes from the fixture and turns the given timeouts into the context.
        TCallContext context = Bounded(timeouts);
        context.control = control;
        // The observer copies each record, so the caller can assert that exactly one arrived.
        context.observer = [&](const TExchange& e) { seen.push_back(e); };
        // Failures of the call's own error type are swallowed so that failing outcomes still
        // return their records; any other exception propagates.
        try {
            call(context);
        } catch (const ETorvaneError&) {
        }
        return seen;
    }
};

// Every operation: the record's request is the bytes the server received, the
// key and the token are marked exactly where they stand, the answer is kept
// as its bytes came.
TEST_F(ExchangeTest, EveryOperationRecordedExactly) {
    // The invalid byte in the answer shows the split: the returned text gets a replacement while
    // the record keeps the raw bytes (see the checks on returned and on answer->body).
    const std::string answerBody = "{\"a\":\"\xFF\"}";
    const std::string token = Base64(kUser + ":" + kPassword);
    for (const auto& op : Operations()) {
        // Each operation runs with the key and with an empty key; the empty key must still get a
        // span, of length 0.
        for (const std::string& key : {kKey, std::string()}) {
            SCOPED_TRACE(op.name + (key.empty() ? " with an empty key" : ""));
            // A fresh server per run means requests() holds only this call's request.
            TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", answerBody,
                                                  "Content-Type: application/json\r\nX-B: 2\r\n")));
            // started must lie at or after this instant, and started plus duration at or before
            // the next one.
            const auto before = std::chrono::system_clock::now();
            std::string returned;
            const auto seen = Observed(
                [&](const TCallContext& c) { returned = op.call(key, server.portText(), c); });
            const auto after = std::chrono::system_clock::now();
            EXPECT_EQ(returned, "{\"a\":\"\xEF\xBF\xBD\"}");
            ASSERT_EQ(seen.size(), 1u);
            const TExchange& e = seen[0];
            const auto raw = server.requests();
            ASSERT_EQ(raw.size(), 1u);
            const TRequest parsed = ParseRequest(raw[0]);

            EXPECT_EQ(e.operation, op.name);
            EXPECT_EQ(e.service, op.path);
            EXPECT_EQ(e.basicUser, kUser);
            EXPECT_EQ(e.outcome, EExchangeOutcome::Answered);
            EXPECT_EQ(e.failure, "");
            EXPECT_GE(e.started, before);
            EXPECT_LE(e.started + e.duration, after);
            EXPECT_GT(e.duration.count(), 0);

            const TExchangeRequest& r = e.request;
            EXPECT_TRUE(r.sent);
            EXPECT_EQ(r.method, op.method);
            EXPECT_EQ(HeadOf(r), Head(raw[0]));
            EXPECT_EQ(r.target, parsed.target);
            // The recorded address is the default host plus the server's port plus the target
            // exactly as the server received it.
            EXPECT_EQ(r.url.text, "http://127.0.0.1:" + server.portText() + parsed.target);
            EXPECT_EQ(r.body.text, parsed.body);

            // The key: one span, in the query or the body, over its encoded form.
            const TMarkedText& holder = op.keyInBody ? r.body : r.url;
            const TMarkedText& other = op.keyInBody ? r.url : r.body;
            EXPECT_TRUE(other.secrets.empty());
            ASSERT_EQ(holder.secrets.size(), 1u);
            const TSecretSpan& span = holder.secrets[0];
            EXPECT_EQ(span.kind, ESecret::AccessKey);
            // The span covers exactly the encoded key, not the raw one.
            EXPECT_EQ(At(holder, span), UrlEncodeValue(key));
            const std::string pairStart = op.keyName + "=";
            ASSERT_GE(span.offset, pairStart.size());
            // The span must follow "name=" directly, and that pair must begin the text or follow
            // '&' or '?'. For example, in "App=...&AccessKey=X" the '&' precedes "AccessKey=", so
            // the span cannot sit inside another pair's value.
            const std::size_t nameAt = span.offset - pairStart.size();
            EXPECT_EQ(holder.text.substr(nameAt, pairStart.size()), pairStart);
            EXPECT_TRUE(nameAt == 0 || holder.text[nameAt - 1] == '&' ||
                        holder.text[nameAt - 1] == '?');
            const std::size_t end = span.offset + span.length;
            // The span must also end the text or stop at the next '&'.
            EXPECT_TRUE(end == holder.text.size() || holder.text[end] == '&');
            // With an empty key the encoded form is empty and find("") would return 0, so this
            // check runs only for a non-empty key.
            if (!key.empty()) {
                EXPECT_EQ(holder.Masked().find(UrlEncodeValue(key)), std::string::npos);
            }
            // The masked text shows the access-key placeholder in place of the span, even when the
            // key is empty.
            EXPECT_NE(holder.Masked().find("{{TORVANE_ACCESS_KEY}}"), std::string::npos);

            // The token: one span over the Base64 of the Authorization header.
            int tokens = 0;
            // Only the Authorization header may carry a secret, and there must be exactly one such
            // header, with one span over the Base64 token.
            for (const auto& h : r.headers) {
                if (h.name != "Authorization") {
                    EXPECT_TRUE(h.value.secrets.empty()) << h.name;
                    continue;
                }
                ++tokens;
                ASSERT_EQ(h.value.secrets.size(), 1u);
                EXPECT_EQ(h.value.secrets[0].kind, ESecret::BasicAuthorization);
                EXPECT_EQ(At(h.value, h.value.secrets[0]), token);
                EXPECT_EQ(h.value.Masked(), "Basic {{TORVANE_BASIC_AUTH}}");
            }
            EXPECT_EQ(tokens, 1);

            ASSERT_TRUE(e.answer.has_value());
            EXPECT_EQ(e.answer->status, 200);
            EXPECT_EQ(e.answer->statusLine, "HTTP/1.1 200 OK");
            // Answer headers are kept in received order, including Content-Length and Connection,
            // which Response writes ahead of the extra headers passed to it.
            const std::vector<std::pair<std::string, std::string>> headers = {
                {"Content-Length", std::to_string(answerBody.size())},
                {"Connection", "close"},
                {"Content-Type", "application/json"},
                {"X-B", "2"}};
            EXPECT_EQ(e.answer->headers, headers);
            EXPECT_EQ(e.answer->body, answerBody);
        }
    }
}

TEST_F(ExchangeTest, OneRecordForEveryOutcome) {
    const std::string envelope = "{\"errors\":[{\"code\":\"401\",\"message\":\"senha errada\"}]}";
    // A port with nothing listening, used when a case has no handler so that connecting is
    // refused.
    const std::string dead = std::to_string(UnusedPort());
    struct TCase {
        std::string name;
        TCaptureServer::THandler handler;
        std::function<void(TEnvGuard&)> setting; // may be empty
        bool cancelBefore = false, cancelDuring = false;
        EExchangeOutcome outcome;
        // When failure ends in "...", only the text before the dots must match the start of the
        // actual failure.
        std::string failure; // exact, or the start when it ends in "..."
        // sent means the request reached the wire; answered means the record holds an answer, even
        // a partial one.
        bool sent, answered;
        std::string answerBody;
    };
    const std::vector<TCase> cases = {
        {"401 with an envelope",
         Answer(Response("HTTP/1.1 401 Unauthorized", envelope)),
         {},
         false,
         false,
         EExchangeOutcome::HttpStatus,
         "HTTP/1.1 401 Unauthorized",
         true,
         true,
         envelope},
        {"refused",
         nullptr,
         {},
         false,
         false,
         EExchangeOutcome::Failed,
         "Falha ao conectar a 127.0.0.1 porta " + dead + ": conexão recusada (Connection refused)",
         false,
         false,
         ""},
        {"silent after the headers",
         [](TPeer& p) {
             p.ReadRequest();
             // Content-Length promises 10 bytes but only 5 follow, so the call stalls in the body
             // until the 400 ms silence bound fails it. The record still keeps the partial
             // "12345".
             p.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345");
             p.WaitForClose();
         },
         {},
         false,
         false,
         EExchangeOutcome::Failed,
         "Nenhuma resposta do serviço em 400 milissegundos",
         true,
         true,
         "12345"},
        {"cancelled while waiting",
         [](TPeer& p) {
             p.ReadRequest();
             // The request is read and then never answered, so only the cancel can end the call.
             p.WaitForClose();
         },
         {},
         false,
         true,
         EExchangeOutcome::Cancelled,
         "Requisição cancelada",
         true,
         false,
         ""},
        {"cancelled before",
         Answer(Response("HTTP/1.1 200 OK", "{}")),
         {},
         true,
         false,
         EExchangeOutcome::Cancelled,
         "Requisição cancelada",
         false,
         false,
         ""},
        {"over the size limit", Answer(Response("HTTP/1.1 200 OK", std::string(1048577, 'a'))),
         [](TEnvGuard& g) { g.Set("TORVANE_MAX_ANSWER_MB", "1"); }, false, false,
         EExchangeOutcome::Failed, "Resposta maior que o limite de 1 MiB", true, true, ""},
        {"host with a port", Answer(Response("HTTP/1.1 200 OK", "{}")),
         [](TEnvGuard& g) { g.Set("TORVANE_HOST", "127.0.0.1:1"); }, false, false,
         EExchangeOutcome::Failed, "Endereço do serviço inválido em TORVANE_HOST: ...", false,
         false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TEnvGuard guard;
        if (c.setting)
            c.setting(guard);
        std::unique_ptr<TCaptureServer> server;
        if (c.handler)
            server = std::make_unique<TCaptureServer>(c.handler);
        // A case without a handler uses the dead port, which gives the refused outcome.
        const std::string port = server ? server->portText() : dead;
        TCallControl control;
        if (c.cancelBefore)
            control.Cancel();
        std::thread canceller;
        if (c.cancelDuring)
            canceller = std::thread([&] {
                // Once the peer holds the request, well inside the silence bound.
                const auto deadline = std::chrono::steady_clock::now() + 60s;
                // Polling every millisecond until the server holds the request makes the cancel
                // land while the call waits for an answer. The 60 s deadline only stops the loop
                // from spinning forever.
                while (server->requests().empty() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
                control.Cancel();
            });
        // Stays "(none)" unless an HTTP error is thrown; rethrowing lets Observed still see the
        // call fail.
        std::string thrownBody = "(none)";
        const auto seen = Observed(
            [&](const TCallContext& context) {
                try {
                    TTorvane::Enviar_Mensagem(kApp, kKey, kLine, "1", "", "oi", port, context);
                } catch (const ETorvaneHttpError& e) {
                    thrownBody = e.body();
                    throw;
                }
            },
            &control, {5s, 400ms});
        // Joined before reading any results, so the canceller never outlives the control or the
        // server it captures.
        if (canceller.joinable())
            canceller.join();
        ASSERT_EQ(seen.size(), 1u);
        const TExchange& e = seen[0];
        EXPECT_EQ(e.outcome, c.outcome);
        // Compares only the characters before the trailing "..."; the size check keeps a bare
        // "..." from matching everything.
        if (c.failure.size() > 3 && c.failure.ends_with("...")) {
            EXPECT_EQ(e.failure.substr(0, c.failure.size() - 3),
                      c.failure.substr(0, c.failure.size() - 3));
        } else {
            EXPECT_EQ(e.failure, c.failure);
        }
        EXPECT_EQ(e.request.sent, c.sent);
        EXPECT_EQ(e.request.method, "POST");
        // The body is recorded with the same encoding even when the request never went out.
        EXPECT_EQ(e.request.body.text, "App=Brisanto+1.0&AccessKey=" + UrlEncodeValue(kKey));
        EXPECT_EQ(e.answer.has_value(), c.answered);
        if (e.answer && !c.answerBody.empty()) {
            EXPECT_EQ(e.answer->body, c.answerBody);
        }
        if (c.outcome == EExchangeOutcome::HttpStatus) {
            // For an error status, the thrown error carries the body exactly as the server sent
            // it.
            EXPECT_EQ(thrownBody, c.answerBody);
            EXPECT_EQ(e.answer->status, 401);
        }
        // For unsent cases, the live server must have received nothing at all.
        if (server && !c.sent) {
            EXPECT_TRUE(server->requests().empty());
        }
    }
}

// A request that never went out is recorded with the head it would have had:
// the same bytes the same call sends when the service is there.
TEST_F(ExchangeTest, UnsentRequestHasTheHeadItWouldHaveSent) {
    for (const auto& op : Operations()) {
        SCOPED_TRACE(op.name);
        std::string port;
        std::vector<TExchange> sent;
        {
            // The server lives only inside this block, so its port is free but closed for the
            // second call.
            TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "{}")));
            port = server.portText();
            sent = Observed([&](const TCallContext& c) { op.call(kKey, port, c); });
        }
        // Nothing listens now.
        const auto unsent = Observed([&](const TCallContext& c) { op.call(kKey, port, c); });
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(unsent.size(), 1u);
        ASSERT_TRUE(sent[0].request.sent);
        ASSERT_FALSE(unsent[0].request.sent);
        EXPECT_EQ(HeadOf(unsent[0].request), HeadOf(sent[0].request));
        ASSERT_EQ(unsent[0].request.headers.size(), sent[0].request.headers.size());
        // Spans are compared header by header by index, which relies on both records keeping the
        // same header order.
        for (std::size_t i = 0; i < sent[0].request.headers.size(); ++i)
            EXPECT_EQ(unsent[0].request.headers[i].value.secrets,
                      sent[0].request.headers[i].value.secrets);
        // The unsent record must mark the key at the same offsets as the sent one.
        EXPECT_EQ(unsent[0].request.url.secrets, sent[0].request.url.secrets);
    }
}

// With or without an observer, the server receives the same bytes; a head
// too large for one write of the socket is still recorded whole.
TEST_F(ExchangeTest, ObserverChangesNothingOnTheWire) {
    std::vector<TOp> ops = Operations();
    // Adds a 300000-char message so the request exceeds one socket write.
    ops.push_back({"Enviar_Mensagem", "/services/message_send", "POST", "AccessKey", true,
                   [](const std::string& k, const std::string& p, const TCallContext& c) {
                       return TTorvane::Enviar_Mensagem(kApp, k, kLine, "1", "",
                                                        std::string(300000, 'x'), p, c);
                   }});
    ops.push_back({"Enviar_Arquivo", "/services/file_send", "POST", "key", true,
                   [](const std::string& k, const std::string& p, const TCallContext& c) {
                       // Adds a 3000000-char file and a 200000-digit field as a still larger case.
                       return TTorvane::Enviar_Arquivo(kApp, k, kLine, std::string(200000, '1'), "",
                                                       "PDF", std::string(3000000, 'Q'), "f", "", p,
                                                       c);
                   }});
    for (const auto& op : ops) {
        SCOPED_TRACE(op.name);
        TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "{}")));
        // The first call uses a plain context with no observer, and the second uses an observer;
        // both must put the same bytes on the wire.
        EXPECT_EQ(op.call(kKey, server.portText(), TCallContext()), "{}");
        const auto seen =
            Observed([&](const TCallContext& c) { op.call(kKey, server.portText(), c); });
        const auto raw = server.requests();
        ASSERT_EQ(raw.size(), 2u);
        // EXPECT_TRUE on == avoids printing megabytes of request when the check fails.
        EXPECT_TRUE(raw[0] == raw[1]) << "the observed call sent other bytes";
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].request.sent);
        EXPECT_TRUE(HeadOf(seen[0].request) == Head(raw[1]));
        EXPECT_TRUE(seen[0].request.body.text == ParseRequest(raw[1]).body);
    }
}

// The observer throws after both a success and a connect failure. The result and the call's own
// failure must still reach the caller, and the observer runs once per call.
TEST_F(ExchangeTest, ThrowingObserverLeavesTheCallAlone) {
    TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "{\"credits\":\"5\"}")));
    int calls = 0;
    TCallContext context;
    context.observer = [&](const TExchange&) {
        ++calls;
        throw std::runtime_error("observer failed");
    };
    EXPECT_EQ(TTorvane::Consultar_Creditos(kLine, kKey, server.portText(), context),
              "{\"credits\":\"5\"}");
    // 19 is the length of "Falha ao conectar a", so only the failure's opening words are compared.
    EXPECT_EQ(FailureOf([&] {
                  TTorvane::Consultar_Creditos(kLine, kKey, std::to_string(UnusedPort()), context);
              }).substr(0, 19),
              "Falha ao conectar a");
    EXPECT_EQ(calls, 2);
}

} // namespace
} // namespace client_test
