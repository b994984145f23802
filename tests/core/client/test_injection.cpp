// Whatever a text field holds, it reaches the service as exactly one value of
// its own key, and leaves the request line, the headers and the other pairs alone.
#include "ClientFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client_test {
namespace {

using TPairList = std::vector<std::pair<std::string, std::string>>;
using TArgs = std::vector<std::string>; // the operation's texts in calling order, Porta excluded

// Ties a form key to the index of the argument whose text must appear as that key's value.
struct TSlot {
    std::string key;
    int arg; // index into TArgs
};

// One operation as the injection test sees it: its parameter names in call order, a lambda that
// calls it, the method and path it must use, and which arguments must land, in order, in the query
// string and in the body.
struct TShape {
    std::string name;
    std::vector<std::string> params;
    std::function<std::string(const TArgs&, const std::string& port)> call;
    std::string method, path;
    std::vector<TSlot> query, body;
    // -1 means the operation has no such argument. Any other value is the index the test skips and
    // fills with valid Base64.
    int rawArg = -1; // the Base64 text, written unencoded by design
};

// The expected wire layout of every operation. Pairs are listed in the exact order the request
// must carry them. GET shapes have empty body lists. Consultar_Creditos names its key "key" in the
// query, while the other GETs use "AccessKey". Enviar_Arquivo puts lowercase app and key in the
// body with the file fields.
std::vector<TShape> Shapes() {
    using T = TTorvane;
    return {
        {"Enviar_Mensagem",
         {"Nome_App", "Chave_de_Acesso", "Linha", "Destino", "Referencia_Interna", "Mensagem"},
         [](const TArgs& a, const std::string& p) {
             return T::Enviar_Mensagem(a[0], a[1], a[2], a[3], a[4], a[5], p);
         },
         "POST",
         "/services/message_send",
         {{"line", 2}, {"destiny", 3}, {"reference", 4}, {"text", 5}},
         {{"App", 0}, {"AccessKey", 1}}},
        {"Consultar_Protocolo",
         {"Nome_App", "Chave_de_Acesso", "Linha", "Protocolo"},
         [](const TArgs& a, const std::string& p) {
             return T::Consultar_Protocolo(a[0], a[1], a[2], a[3], p);
         },
         "GET",
         "/services/message_search",
         {{"line", 2}, {"AccessKey", 1}, {"protocol", 3}},
         {}},
        {"Consultar_Creditos",
         {"Linha", "Chave_de_Acesso"},
         [](const TArgs& a, const std::string& p) { return T::Consultar_Creditos(a[0], a[1], p); },
         "GET",
         "/services/check_credits",
         {{"line", 0}, {"key", 1}},
         {}},
        {"Enviar_Arquivo",
         {"Nome_App", "Chave_de_Acesso", "Linha", "Destino", "Referencia_Interna", "ArquivoTipo",
          "ArquivoBase64", "ArquivoTitulo", "Mensagem"},
         [](const TArgs& a, const std::string& p) {
             return T::Enviar_Arquivo(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], p);
         },
         "POST",
         "/services/file_send",
         {{"line", 2}, {"destiny", 3}, {"reference", 4}},
         {{"app", 0}, {"key", 1}, {"text", 8}, {"type", 5}, {"stream", 6}, {"filename", 7}},
         6},
        {"Enviar_Pergunta",
         {"Nome_App", "Chave_de_Acesso", "Linha", "Destino", "Referencia_Interna",
          "Pergunta_Mensagem", "Pergunta_Opcoes"},
         [](const TArgs& a, const std::string& p) {
             return T::Enviar_Pergunta(a[0], a[1], a[2], a[3], a[4], a[5], a[6], p);
         },
         "POST",
         "/services/question_send",
         {{"line", 2}, {"destiny", 3}, {"reference", 4}, {"text", 5}, {"question", 6}},
         {{"App", 0}, {"AccessKey", 1}}},
        {"Consultar_Resposta",
         {"Nome_App", "Chave_de_Acesso", "Linha", "Protocolo"},
         [](const TArgs& a, const std::string& p) {
             return T::Consultar_Resposta(a[0], a[1], a[2], a[3], p);
         },
         "GET",
         "/services/question_search",
         {{"line", 2}, {"AccessKey", 1}, {"protocol", 3}},
         {}},
        {"Consultar_Acionamentos",
         {"Nome_App", "Chave_de_Acesso", "Linha"},
         [](const TArgs& a, const std::string& p) {
             return T::Consultar_Acionamentos(a[0], a[1], a[2], p);
         },
         "GET",
         "/reports/requests_start",
         {{"line", 2}, {"AccessKey", 1}},
         {}},
        {"Lista_Grupos",
         {"Nome_App", "Chave_de_Acesso", "Linha"},
         [](const TArgs& a, const std::string& p) { return T::Lista_Grupos(a[0], a[1], a[2], p); },
         "GET",
         "/services/group_search",
         {{"line", 2}, {"AccessKey", 1}},
         {}},
        {"Listas_de_Transmissao",
         {"Nome_App", "Chave_de_Acesso", "Linha"},
         [](const TArgs& a, const std::string& p) {
             return T::Listas_de_Transmissao(a[0], a[1], a[2], p);
         },
         "GET",
         "/services/broadcast_search",
         {{"line", 2}, {"AccessKey", 1}},
         {}},
    };
}

// Builds the ordered pairs a request must decode to. For Consultar_Creditos with arguments {"a&b",
// "v1"} it gives {("line", "a&b"), ("key", "v1")}. The whole list is compared, so an extra pair, a
// missing one or a reordering fails.
TPairList Expected(const std::vector<TSlot>& slots, const TArgs& args) {
    TPairList out;
    for (const auto& s : slots)
        out.emplace_back(s.key, args[s.arg]);
    return out;
}

class InjectionTest : public ClientTest {};

// Every operation × every field but the raw Base64 one × every payload, all against one server
// that records each request. Each request is then checked in method, path, query pairs, body pairs
// and header count.
TEST_F(InjectionTest, EveryFieldEveryPayload) {
    // Each payload holds something with meaning to form encoding, URLs or HTTP framing: & = ? #, a
    // percent sign, a '+' that form decoding reads as space, a CRLF, an embedded NUL kept by the
    // length-3 constructor, quotes, a four-byte emoji, and a value that tries to add a pair and a
    // header.
    const std::vector<std::string> payloads = {
        "a&b",
        "a=b",
        "a?b",
        "a#b",
        "100%",
        "1+1",
        "l1\r\nl2",
        std::string("a\0b", 3),
        "\"'`",
        "oi 😀",
        "a&line=evil\r\nHost: evil\r\n\r\n",
    };
    TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "{}")));
    std::size_t calls = 0;
    for (const auto& shape : Shapes()) {
        for (std::size_t field = 0; field < shape.params.size(); ++field) {
            // The raw Base64 argument is written unencoded by design, so a payload there would
            // change the form itself; it gets a fixed valid value instead.
            if (static_cast<int>(field) == shape.rawArg)
                continue;
            for (const auto& payload : payloads) {
                SCOPED_TRACE(shape.name + " / " + shape.params[field] + " / " + payload);
                TArgs args;
                // All other arguments get distinct values "v0", "v1", …, so a payload that leaks
                // into a neighbour shows up as a wrong value in Expected.
                for (std::size_t i = 0; i < shape.params.size(); ++i)
                    args.push_back(static_cast<int>(i) == shape.rawArg ? "QUJD"
                                                                       : "v" + std::to_string(i));
                args[field] = payload;
                EXPECT_EQ(shape.call(args, server.portText()), "{}");
                ++calls;

                const auto raw = server.requests();
                // The server keeps every request, so the count matching the number of calls proves
                // each call made exactly one request.
                ASSERT_EQ(raw.size(), calls);
                const TRequest r = ParseRequest(raw.back());
                EXPECT_EQ(r.method, shape.method);
                const auto q = r.target.find('?');
                // Every shape has query slots, so every target must carry a '?'.
                ASSERT_NE(q, std::string::npos);
                EXPECT_EQ(r.target.substr(0, q), shape.path);
                EXPECT_EQ(DecodeForm(r.target.substr(q + 1)), Expected(shape.query, args));
                // For GET shapes the body slot list is empty, so the body must decode to no pairs
                // at all.
                EXPECT_EQ(DecodeForm(r.body), Expected(shape.body, args));
                // A fixed header count, six for POST and five for GET, shows no payload added a
                // header line.
                EXPECT_EQ(r.headers.size(), shape.method == "POST" ? 6u : 5u);
            }
        }
    }
}

} // namespace
} // namespace client_test
