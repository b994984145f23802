/*
 * Drives the client calls end to end against a sandbox server and reads each JSON answer back
 * through the record classes. Every test in the SandboxServices fixture works against the
 * fixture's own TTestSandbox, and the helpers fill in the application, the seeded key and line and
 * the port, so a test names only what varies. A successful answer is parsed as its own record. A
 * refused answer is parsed as an exception envelope and compared as a list of code, message and
 * type. Tests move time by assigning sb_.now and check the states before and after.
 */
#include "sandbox_fixture.h"

#include "api/uApiDescription.h"
#include "api/uUrlEncode.h"
#include "client/uTorvane.h"
#include "records/uDateTime.h"
#include "records/uTorvane_Class_JSON_Broadcast_Search.h"
#include "records/uTorvane_Class_JSON_Check_Credits.h"
#include "records/uTorvane_Class_JSON_Default.h"
#include "records/uTorvane_Class_JSON_Exception.h"
#include "records/uTorvane_Class_JSON_Group_Search.h"
#include "records/uTorvane_Class_JSON_Message_Search.h"
#include "records/uTorvane_Class_JSON_Question_Search.h"
#include "records/uTorvane_Class_JSON_Search_Requests.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

// Kept as std::string so both values can be concatenated straight into the URL targets of the raw
// HTTP tests.
const std::string kLine = kSeedLine;
const std::string kKey = kSeedAccessKey;

// One error of an exception envelope, flattened to plain strings so that whole lists of errors
// compare with EXPECT_EQ. The defaulted operator== compares code, message and type.
struct TError {
    std::string code;
    std::string message;
    std::string type;
    bool operator==(const TError&) const = default;
};

// Lets gtest print a readable TError when a comparison of error lists fails.
std::ostream& operator<<(std::ostream& os, const TError& e) {
    return os << "{" << e.code << ", " << e.message << ", " << e.type << "}";
}

// Reads an answer the way the window does when its own record does not fit.
std::vector<TError> Errors(const std::string& answer) {
    // An answer that does not parse as an envelope gives an empty list, which fails against any
    // expected error and matches an expected empty list.
    auto envelope = TRootException::FromJsonString(answer);
    if (!envelope)
        return {};
    std::vector<TError> errors;
    // Errors keep the envelope's order, so each expected list is written in the order the server
    // reports them, such as destination before text.
    for (const auto& e : envelope->errors())
        errors.push_back({e->code(), e->message(), e->type()});
    return errors;
}

// Pulls the protocol out of a successful send answer. A parse failure records a test failure
// showing the raw answer and returns an empty string, which callers then check with ASSERT_FALSE
// or EXPECT_FALSE on empty().
std::string Protocol(const std::string& answer) {
    auto record = TRootDefault::FromJsonString(answer);
    EXPECT_NE(record, nullptr) << answer;
    return record ? record->result() : "";
}

// Fixture whose helpers pass the seeded account and the sandbox port to each client call, leaving
// the destination, reference, text or protocol to the test.
class SandboxServices : public testing::Test {
protected:
    std::string Send(const std::string& destiny, const std::string& reference,
                     const std::string& text) {
        // Returns the raw answer, whether success or envelope, so the caller chooses Protocol or
        // Errors to read it.
        return TTorvane::Enviar_Mensagem(kApp, kKey, kLine, destiny, reference, text, sb_.Port());
    }
    std::unique_ptr<TRootMessageSearch> Search(const std::string& protocol) {
        // Parses a protocol lookup as a message record. The raw answer is reported if it does not
        // parse.
        const auto answer = TTorvane::Consultar_Protocolo(kApp, kKey, kLine, protocol, sb_.Port());
        auto record = TRootMessageSearch::FromJsonString(answer);
        EXPECT_NE(record, nullptr) << answer;
        return record;
    }
    std::unique_ptr<TRootQuestionSearch> SearchQuestion(const std::string& protocol) {
        // The same lookup for questions, parsed into the record that also carries the answer,
        // correctness and expiry fields.
        const auto answer = TTorvane::Consultar_Resposta(kApp, kKey, kLine, protocol, sb_.Port());
        auto record = TRootQuestionSearch::FromJsonString(answer);
        EXPECT_NE(record, nullptr) << answer;
        return record;
    }
    std::unique_ptr<TRootCheckCredits> Credits() {
        // The credits call takes the line before the key and no application name, unlike the other
        // calls here.
        auto record = TRootCheckCredits::FromJsonString(
            TTorvane::Consultar_Creditos(kLine, kKey, sb_.Port()));
        EXPECT_NE(record, nullptr);
        return record;
    }

    TTestSandbox sb_;
};

// A message is pending right after the send, with sent false and sent_datehour 0. Once the time is
// kTestStart + 5 it reads as sent at that time.
TEST_F(SandboxServices, MessageIsSentAfterTheDelay) {
    const std::string protocol = Protocol(Send("5511988887777", "pedido-1", "Olá!"));
    ASSERT_FALSE(protocol.empty());
    auto state = Search(protocol);
    EXPECT_FALSE(state->sent());
    EXPECT_EQ(state->sent_datehour(), 0);
    EXPECT_FALSE(state->error());
    EXPECT_EQ(state->destiny(), "5511988887777");
    EXPECT_EQ(state->reference(), "pedido-1");

    // Five seconds past kTestStart reaches the send delay. The expected date 2024-03-01 12:00:05
    // is kTestStart plus those 5 seconds.
    sb_.now = kTestStart + 5;
    state = Search(protocol);
    EXPECT_TRUE(state->sent());
    EXPECT_DOUBLE_EQ(state->sent_datehour(), EncodeDateTime(2024, 3, 1, 12, 0, 5, 0));

    // The raw answer is also checked byte for byte. Every field, booleans included, arrives as a
    // JSON string, and the date arrives as text with no zone, which the record turned into the
    // double checked above.
    const auto raw = TTorvane::Consultar_Protocolo(kApp, kKey, kLine, protocol, sb_.Port());
    EXPECT_EQ(raw, "{\"destiny\":\"5511988887777\",\"error\":\"false\",\"reference\":\"pedido-1\","
                   "\"sent\":\"true\",\"sent_datehour\":\"2024-03-01T12:00:05\"}");
}

TEST_F(SandboxServices, ValuesComeBackExactlyAsSent) {
    // Each reference crosses URL encoding, the server and the JSON answer and must come back
    // unchanged. The list covers quotes, multi-byte UTF-8, URL-reserved characters, CR LF, a
    // literal backslash, the empty string and SQL text.
    const std::string references[] = {
        "aspas \"duplas\" e 'simples'", "emoji 😀 e acentuação ção", "a+b=c&d?e/f%20g~h",
        "linha 1\r\nlinha 2",           "barra \\n invertida",      "",
        "'; DROP TABLE send; --",
    };
    for (const auto& reference : references) {
        const std::string protocol = Protocol(Send("1001", reference, "texto " + reference));
        ASSERT_FALSE(protocol.empty()) << reference;
        const auto state = Search(protocol);
        EXPECT_EQ(state->reference(), reference);
        EXPECT_EQ(state->destiny(), "1001");
    }
    // All seven sends are charged, so used credits equal the array size.
    EXPECT_EQ(Credits()->used(), static_cast<double>(std::size(references)));
}

// Five messages, one file and one question must each get a distinct protocol and each cost one
// credit.
TEST_F(SandboxServices, ProtocolsAreUniqueAndCreditsCounted) {
    std::set<std::string> protocols;
    for (int i = 0; i < 5; ++i)
        protocols.insert(Protocol(Send("5511988887777", "", "m" + std::to_string(i))));
    const std::string pdf = EncodeBase64("%PDF-1.4 x");
    protocols.insert(Protocol(TTorvane::Enviar_Arquivo(kApp, kKey, kLine, "2001", "", "PDF", pdf,
                                                       "a.pdf", "Segue", sb_.Port())));
    protocols.insert(Protocol(
        TTorvane::Enviar_Pergunta(kApp, kKey, kLine, "1002", "", "Vem?", "[1;2]", sb_.Port())));
    // The set holds 7 only if no two protocols repeat. An empty protocol from a failed parse would
    // also count once.
    EXPECT_EQ(protocols.size(), 7u);
    const auto credits = Credits();
    EXPECT_TRUE(credits->control());
    EXPECT_FALSE(credits->limit_reached());
    // From the seed, 1000 purchased minus 7 used leaves 993 remaining.
    EXPECT_EQ(credits->purchased_credits(), 1000);
    EXPECT_EQ(credits->used(), 7);
    EXPECT_EQ(credits->remaining(), 993);
    EXPECT_EQ(credits->activation_date(), 43678); // 2019-08-01
}

TEST_F(SandboxServices, FileStreamKeepsPlusSlashAndDropsLineBreaks) {
    // Bytes chosen so that their Base64 holds "+" and "/"; broken into 76-character lines.
    // 200 KB, the size of a real document, well past the 8 KiB that httplib's
    // own form reading would take.
    std::string content = "%PDF-1.7\n";
    // 50000 copies of four bytes plus the 9-byte header give 200009 bytes of content.
    for (int i = 0; i < 50000; ++i)
        content += "\xFB\xEF\xBE\xFF";
    std::string base64 = EncodeBase64(content);
    // Guards the premise: if the encoding held no '+' or no '/', the rest of the test would not
    // exercise them.
    ASSERT_NE(base64.find('+'), std::string::npos);
    ASSERT_NE(base64.find('/'), std::string::npos);
    std::string wrapped;
    // Cuts the stream into 76-character lines joined by CR LF, with no break after the last line.
    // For example, 152 characters become two lines and one CR LF.
    for (std::size_t i = 0; i < base64.size(); i += 76)
        wrapped += base64.substr(i, 76) + (i + 76 < base64.size() ? "\r\n" : "");
    // The large body also carries a reference with quotes and a file name with '+' and an emoji,
    // all of which must arrive intact.
    const std::string answer =
        TTorvane::Enviar_Arquivo(kApp, kKey, kLine, "5511988887777", "nota \"1\"", "PDF", wrapped,
                                 "Nota fiscal + 😀.pdf", "Segue a nota", sb_.Port());
    const std::string protocol = Protocol(answer);
    ASSERT_FALSE(protocol.empty()) << answer;
    // The protocol lookup returns the stored reference, quotes included.
    EXPECT_EQ(Search(protocol)->reference(), "nota \"1\"");

    // The same stream with "+" read as a space would no longer be Base64.
    std::string spaced = wrapped;
    // Turning every '+' into a space imitates a form decoder reading an unescaped '+'. The server
    // must refuse the result with code 203.
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    const auto refused = TTorvane::Enviar_Arquivo(kApp, kKey, kLine, "5511988887777", "", "PDF",
                                                  spaced, "a.pdf", "x", sb_.Port());
    EXPECT_EQ(Errors(refused),
              (std::vector<TError>{
                  {"203", "O conteúdo do arquivo não é um Base64 válido.", "validacao"}}));
}

// Three special destinations behave differently once their question is sent. kAnswersFirstOption
// answers Sim, the first of [Sim;Não], and the answer counts as correct. kAnswersWrongly answers
// Não sei, which is not an option. kNeverAnswers stays silent until the question expires.
TEST_F(SandboxServices, QuestionsAreAnsweredAndCompared) {
    const std::string right = Protocol(TTorvane::Enviar_Pergunta(
        kApp, kKey, kLine, kAnswersFirstOption, "r1", "Confirma?", "[Sim;Não]", sb_.Port()));
    const std::string wrong = Protocol(TTorvane::Enviar_Pergunta(
        kApp, kKey, kLine, kAnswersWrongly, "r2", "Confirma?", "[Sim;Não]", sb_.Port()));
    const std::string silent = Protocol(TTorvane::Enviar_Pergunta(
        kApp, kKey, kLine, kNeverAnswers, "r3", "Confirma?", "[Sim;Não]", sb_.Port()));

    // Before the send delay nothing has happened: not sent, no answer, not expired, and an empty
    // response.
    auto state = SearchQuestion(right);
    EXPECT_FALSE(state->sent());
    EXPECT_FALSE(state->question_answer());
    EXPECT_FALSE(state->question_answer_correct());
    EXPECT_FALSE(state->question_expired());
    EXPECT_EQ(state->question_response(), "");
    EXPECT_EQ(state->reference(), "r1");
    EXPECT_EQ(state->destiny(), kAnswersFirstOption);

    sb_.now = kTestStart + 5;
    state = SearchQuestion(right);
    EXPECT_TRUE(state->sent());
    EXPECT_TRUE(state->question_answer());
    EXPECT_TRUE(state->question_answer_correct());
    EXPECT_EQ(state->question_response(), "Sim");
    EXPECT_DOUBLE_EQ(state->sent_datehour(), EncodeDateTime(2024, 3, 1, 12, 0, 5, 0));

    state = SearchQuestion(wrong);
    EXPECT_TRUE(state->question_answer());
    EXPECT_FALSE(state->question_answer_correct());
    EXPECT_EQ(state->question_response(), "Não sei");

    // 300 seconds after the send at kTestStart + 5, the silent question reads as expired and still
    // unanswered.
    sb_.now = kTestStart + 5 + 300;
    state = SearchQuestion(silent);
    EXPECT_TRUE(state->sent());
    EXPECT_FALSE(state->question_answer());
    EXPECT_TRUE(state->question_expired());

    // A question is also a message for the message lookup.
    EXPECT_TRUE(Search(right)->sent());
}

// The seed holds three conversations. The first listing returns them and marks them taken, so the
// next listing returns an empty string rather than an empty array.
TEST_F(SandboxServices, NewConversationsAreListedOnceThenNothing) {
    const std::string answer = TTorvane::Consultar_Acionamentos(kApp, kKey, kLine, sb_.Port());
    const auto record = TRootSearchRequests::FromJsonString(answer);
    ASSERT_NE(record, nullptr);
    struct Msg {
        std::string id;
        double datehour;
        std::string text;
    };
    struct Conv {
        std::string phone;
        double first, last;
        std::vector<Msg> messages;
    };
    // All seeded messages share the date 2019-08-08, so only the time varies.
    const auto at = [](int h, int m, int s) { return EncodeDateTime(2019, 8, 8, h, m, s, 0); };
    // The expected order is the one the server gives. It is neither by time of first message nor
    // by time of last message.
    const Conv expected[] = {
        {"5511940001234", at(19, 9, 52), at(19, 9, 52), {{"21", at(19, 9, 52), "Oi"}}},
        {"5511930004321",
         at(15, 17, 1),
         at(18, 18, 18),
         {{"18", at(15, 17, 1), "Oi"}, {"19", at(18, 18, 18), "Boa tarde"}}},
        {"551140002222",
         at(19, 9, 52),
         at(19, 9, 58),
         {{"20", at(19, 9, 52), "Oi"}, {"22", at(19, 9, 58), "Boa noite"}}},
    };
    ASSERT_EQ(record->root().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& got = *record->root()[i];
        const auto& want = expected[i];
        EXPECT_EQ(got.phone(), want.phone);
        EXPECT_DOUBLE_EQ(got.message_datehour_first(), want.first);
        EXPECT_DOUBLE_EQ(got.message_datehour_last(), want.last);
        // The record holds messages_count as a double, so the vector size is converted before
        // comparing.
        EXPECT_EQ(got.messages_count(), static_cast<double>(want.messages.size()));
        ASSERT_EQ(got.messages().size(), want.messages.size());
        for (std::size_t k = 0; k < want.messages.size(); ++k) {
            EXPECT_EQ(got.messages()[k]->id(), want.messages[k].id);
            EXPECT_DOUBLE_EQ(got.messages()[k]->datehour(), want.messages[k].datehour);
            EXPECT_EQ(got.messages()[k]->message(), want.messages[k].text);
        }
    }
    // Once taken, the same conversations are not listed again.
    EXPECT_EQ(TTorvane::Consultar_Acionamentos(kApp, kKey, kLine, sb_.Port()), "");

    // An incoming message added straight to the server's store gets the next id, 23, after the
    // seeded 18 to 22. It is listed once and then no more.
    sb_.server->store().AddIncoming("5511922223333", "Bom dia 😀 \"ok\"");
    const auto next = TRootSearchRequests::FromJsonString(
        TTorvane::Consultar_Acionamentos(kApp, kKey, kLine, sb_.Port()));
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(next->root().size(), 1u);
    EXPECT_EQ(next->root()[0]->phone(), "5511922223333");
    ASSERT_EQ(next->root()[0]->messages().size(), 1u);
    EXPECT_EQ(next->root()[0]->messages()[0]->message(), "Bom dia 😀 \"ok\"");
    EXPECT_EQ(next->root()[0]->messages()[0]->id(), "23");
    EXPECT_EQ(TTorvane::Consultar_Acionamentos(kApp, kKey, kLine, sb_.Port()), "");
}

// The ids returned by the group and broadcast list lookups are accepted as send destinations, and
// each send yields a protocol.
TEST_F(SandboxServices, GroupsAndBroadcastListsAreValidDestinations) {
    const auto groups =
        TRootGroupSearch::FromJsonString(TTorvane::Lista_Grupos(kApp, kKey, kLine, sb_.Port()));
    ASSERT_NE(groups, nullptr);
    ASSERT_EQ(groups->root().size(), 2u);
    EXPECT_EQ(groups->root()[0]->id(), "1001");
    EXPECT_EQ(groups->root()[0]->descricao(), "Equipe de Vendas");
    EXPECT_EQ(groups->root()[1]->id(), "1002");
    EXPECT_EQ(groups->root()[1]->descricao(), "Suporte Técnico");
    const auto lists = TRootBroadcastSearch::FromJsonString(
        TTorvane::Listas_de_Transmissao(kApp, kKey, kLine, sb_.Port()));
    ASSERT_NE(lists, nullptr);
    ASSERT_EQ(lists->root().size(), 2u);
    EXPECT_EQ(lists->root()[0]->id(), "2001");
    EXPECT_EQ(lists->root()[0]->descricao(), "Clientes Ouro");
    EXPECT_EQ(lists->root()[1]->id(), "2002");
    EXPECT_EQ(lists->root()[1]->descricao(), "Promoções da Semana");
    for (const auto& entry : groups->root())
        EXPECT_FALSE(Protocol(Send(entry->id(), "", "Oi")).empty());
    for (const auto& entry : lists->root())
        EXPECT_FALSE(Protocol(Send(entry->id(), "", "Oi")).empty());
}

// Each refused call must return exactly the listed envelope errors. In this table 100 is
// authentication, the 2xx codes are validation and the 4xx codes are lookups.
TEST_F(SandboxServices, BusinessErrorsComeAsEnvelopes) {
    const std::string port = sb_.Port();
    const TError account{"100", "Linha ou chave de acesso inválida.", "autenticacao"};
    const TError destination{"200",
                             "Destino inválido: informe um telefone (somente dígitos, de 8 a 15) "
                             "ou o id de um grupo ou lista de transmissão da linha.",
                             "validacao"};
    const TError text{"201", "O texto da mensagem é obrigatório.", "validacao"};
    const TError not_found{"400", "Protocolo não encontrado.", "consulta"};
    // One valid send supplies a real protocol for the lookups below. It is also the only send the
    // store should count at the end.
    const std::string message = Protocol(Send("5511988887777", "", "Oi"));
    // Each case carries a name for failure output, a deferred call capturing port and message by
    // reference, and the expected errors in order.
    const struct {
        const char* name;
        std::function<std::string()> call;
        std::vector<TError> errors;
    } cases[] = {
        {"wrong key on send",
         [&] {
             // A wrong key is refused as authentication with code 100, even though the rest of the
             // send is valid.
             return TTorvane::Enviar_Mensagem(kApp, "x", kLine, "5511988887777", "", "Oi", port);
         },
         {account}},
        {"unknown line",
         [&] {
             // An unknown line gets the same error as a wrong key.
             return TTorvane::Enviar_Mensagem(kApp, kKey, "5511000000000", "5511988887777", "",
                                              "Oi", port);
         },
         {account}},
        {"bad destination and no text",
         [&] { return TTorvane::Enviar_Mensagem(kApp, kKey, kLine, "abc", "", "", port); },
         {destination, text}},
        {"unknown group",
         [&] { return TTorvane::Enviar_Mensagem(kApp, kKey, kLine, "9999", "", "Oi", port); },
         {destination}},
        {"file of another type",
         [&] {
             // GIF is not among the accepted types, so the send is refused with 202.
             return TTorvane::Enviar_Arquivo(kApp, kKey, kLine, "1001", "", "GIF", "R0lGODlh",
                                             "a.gif", "x", port);
         },
         {{"202", "Tipo de arquivo inválido: use PDF, PNG, JPG ou JPEG.", "validacao"}}},
        {"PNG that is a PDF",
         [&] {
             // Declared as PNG, but the decoded bytes are the start of a PDF, so the content does
             // not fit the type and the send is refused with 204.
             return TTorvane::Enviar_Arquivo(kApp, kKey, kLine, "1001", "", "PNG",
                                             EncodeBase64("%PDF-1.4"), "a.png", "x", port);
         },
         {{"204", "O conteúdo do arquivo não é do tipo PNG.", "validacao"}}},
        {"file without content and name",
         [&] {
             // Empty content and an empty name are reported together, content (207) before name
             // (205).
             return TTorvane::Enviar_Arquivo(kApp, kKey, kLine, "1001", "", "PDF", "", "", "x",
                                             port);
         },
         {{"207", "O conteúdo do arquivo é obrigatório.", "validacao"},
          {"205", "O nome do arquivo é obrigatório.", "validacao"}}},
        {"wrong key on file",
         [&] {
             // With a wrong key, the empty content and name are not reported: the authentication
             // error stands alone.
             return TTorvane::Enviar_Arquivo(kApp, "x", kLine, "1001", "", "PDF", "", "", "x",
                                             port);
         },
         {account}},
        {"options without brackets",
         [&] {
             // Options must be enclosed in brackets, so '1;2' gets 206.
             return TTorvane::Enviar_Pergunta(kApp, kKey, kLine, "1001", "", "Vem?", "1;2", port);
         },
         {{"206", "Opções da pergunta inválidas: use o formato [opção1;opção2;...].",
           "validacao"}}},
        {"unknown protocol",
         [&] { return TTorvane::Consultar_Protocolo(kApp, kKey, kLine, "42", port); },
         {not_found}},
        {"protocol of another line's key",
         [&] { return TTorvane::Consultar_Protocolo(kApp, "x", kLine, message, port); },
         {account}},
        {"message read as question",
         [&] { return TTorvane::Consultar_Resposta(kApp, kKey, kLine, message, port); },
         {{"401", "O protocolo informado não é de uma pergunta.", "consulta"}}},
        {"credits with a wrong key",
         [&] { return TTorvane::Consultar_Creditos(kLine, "", port); },
         {account}},
        {"conversations with a wrong key",
         [&] { return TTorvane::Consultar_Acionamentos(kApp, "x", kLine, port); },
         {account}},
        {"groups with a wrong key",
         [&] { return TTorvane::Lista_Grupos(kApp, "x", kLine, port); },
         {account}},
        {"lists with a wrong key",
         [&] { return TTorvane::Listas_de_Transmissao(kApp, "x", kLine, port); },
         {account}},
    };
    // When the errors differ, the case name and the raw answer are printed.
    for (const auto& c : cases) {
        const std::string answer = c.call();
        EXPECT_EQ(Errors(answer), c.errors) << c.name << ": " << answer;
    }
    // Only the one valid send above was stored and charged. The refused calls used no credit.
    EXPECT_EQ(sb_.server->store().CountSends(), 1);
    EXPECT_EQ(Credits()->used(), 1);
    // The conversations were not taken by the refused request.
    EXPECT_NE(TTorvane::Consultar_Acionamentos(kApp, kKey, kLine, port), "");
}

// A second sandbox seeded with 2 credits. Two sends succeed, the third gets 300, remaining drops
// to 0, limit_reached turns true and the store holds only two sends.
TEST_F(SandboxServices, CreditsRunOut) {
    TSandboxServerOptions options;
    options.store.seed_credits = 2;
    TTestSandbox small(options);
    const auto send = [&] {
        return TTorvane::Enviar_Mensagem(kApp, kKey, kLine, "5511988887777", "", "Oi",
                                         small.Port());
    };
    EXPECT_FALSE(Protocol(send()).empty());
    EXPECT_FALSE(Protocol(send()).empty());
    EXPECT_EQ(Errors(send()),
              (std::vector<TError>{{"300", "Créditos insuficientes para o envio.", "creditos"}}));
    const auto credits =
        TRootCheckCredits::FromJsonString(TTorvane::Consultar_Creditos(kLine, kKey, small.Port()));
    EXPECT_EQ(credits->remaining(), 0);
    EXPECT_EQ(credits->used(), 2);
    EXPECT_TRUE(credits->limit_reached());
    EXPECT_EQ(small.server->store().CountSends(), 2);
}

// Requests whose Basic credentials do not match get 401, a challenge header and an error 512
// envelope. The cases cover no header, a wrong password, a wrong user, trailing text after the
// Base64, a shortened password, another scheme and the bare word Basic.
TEST_F(SandboxServices, WrongCredentialsGet401) {
    auto client = sb_.Client();
    const std::string target = "/services/check_credits?line=" + kLine + "&key=" + kKey;
    const httplib::Headers cases[] = {
        {},
        {{"Authorization", "Basic " + EncodeBase64("user:wrong")}},
        {{"Authorization", "Basic " + EncodeBase64("other:zqv")}},
        {{"Authorization", "Basic " + EncodeBase64("user:zqv") + "x"}},
        {{"Authorization", "Basic " + EncodeBase64("user:zq")}},
        {{"Authorization", "Bearer " + EncodeBase64("user:zqv")}},
        {{"Authorization", "Basic"}},
    };
    for (const auto& headers : cases) {
        auto res = client.Get(target.c_str(), headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401);
        EXPECT_EQ(res->get_header_value("WWW-Authenticate"),
                  "Basic realm=\"torvane-sandbox\", charset=\"UTF-8\"");
        EXPECT_EQ(Errors(res->body),
                  (std::vector<TError>{{"512", "Credenciais inválidas.", "autenticacao"}}));
    }
    // The scheme word is matched regardless of case: lower-case 'basic' with the right credentials
    // gets 200.
    auto ok = client.Get(target.c_str(), {{"Authorization", "basic " + EncodeBase64("user:zqv")}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);

    // With this variable set the client sends a wrong password. The test expects ETorvaneHttpError
    // carrying the status line instead of a returned envelope.
    setenv("TORVANE_BASIC_PASSWORD", "wrong", 1);
    try {
        TTorvane::Enviar_Mensagem(kApp, kKey, kLine, "5511988887777", "", "Oi", sb_.Port());
        ADD_FAILURE() << "a send with wrong credentials was answered";
    } catch (const ETorvaneHttpError& e) {
        EXPECT_STREQ(e.what(), "HTTP/1.1 401 Unauthorized");
    }
    // Removed so that later client calls in the process do not read the wrong password.
    unsetenv("TORVANE_BASIC_PASSWORD");
    // The refused send stored nothing.
    EXPECT_EQ(sb_.server->store().CountSends(), 0);
}

// A sandbox built with a password holding '@', a space and accented letters accepts exactly those
// credentials and refuses BasicAuth() called with no arguments.
TEST(SandboxServicesCredentials, TakesTheConfiguredCredentials) {
    TSandboxServerOptions options;
    options.user = "operador";
    options.password = "s3nh@ çé";
    TTestSandbox sb(options);
    auto client = sb.Client();
    const std::string target = "/services/group_search?line=" + kLine + "&AccessKey=" + kKey;
    auto res = client.Get(target.c_str(), BasicAuth("operador", "s3nh@ çé"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    res = client.Get(target.c_str(), BasicAuth());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
}

} // namespace

// The API description is served as built, to anyone (it holds no secret), and
// only read.
TEST(SandboxApiDescription, ServedWithoutCredentials) {
    // The served body must be the docs file, with its server entry replaced by the address the
    // client used to reach the sandbox.
    TTestSandbox sandbox;
    auto client = sandbox.Client();
    // Read in binary mode so the bytes compare without newline translation.
    std::ifstream in(std::string(TORVANE_DOCS_DIR) + "/openapi.json", std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    auto res = client.Get("/openapi.json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    // The file's document, but naming as its server the sandbox as it was asked.
    const std::string asked = "http://127.0.0.1:" + sandbox.Port();
    // OpenApiJson builds the same body from the given base address. The file-based text below is
    // checked against the body as well.
    EXPECT_EQ(res->body, OpenApiJson(asked));
    std::string expected = file.str();
    // The exact text of the file's server entry, with its line break and indentation. The ASSERT
    // stops the test if the file's formatting no longer matches.
    const std::string fileServer = "\"url\": \"http://127.0.0.1:13005\",\n      "
                                   "\"description\": \"torvane-sandbox on its default port\"";
    ASSERT_NE(expected.find(fileServer), std::string::npos);
    expected.replace(expected.find(fileServer), fileServer.size(),
                     "\"url\": \"" + asked +
                         "\",\n      \"description\": \"the torvane-sandbox that serves this\"");
    EXPECT_EQ(res->body, expected);
    // A POST is refused with 405 even when credentials are sent.
    auto post = client.Post("/openapi.json", BasicAuth(), "", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
}
