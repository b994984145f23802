/*
 * Drives a sandbox server with raw HTTP requests that have bad keys, encodings, methods, paths and
 * sizes. Each request must get its expected status and its expected list of coded errors, and
 * afterwards sends and used credits must still be zero. One client replays a table of TRawCase
 * rows, and Errors turns each answer's JSON envelope into code/message pairs for comparison. A
 * second test sends the server log into a string stream and checks that keys and basic-auth
 * credentials are masked while request lines with their statuses still appear.
 */
#include "sandbox_fixture.h"

#include "records/uTorvane_Class_JSON_Exception.h"

#include <gtest/gtest.h>

namespace {

const std::string kLine = kSeedLine;
const std::string kKey = kSeedAccessKey;
// The send query carries line, destiny, reference and text, and App and AccessKey go in kSendBody,
// so cases that move or rename them show which half the server reads each one from.
const std::string kSendQuery = "line=" + kLine + "&destiny=5511988887777&reference=&text=Oi";
const std::string kSendBody = "App=Brisanto+1.0&AccessKey=" + kKey;

// One raw request with its expected outcome; errors must match in order, since vectors compare
// element by element.
struct TRawCase {
    const char* name;
    std::string method;
    std::string target;
    std::string body;
    std::string content_type;
    int status;
    std::vector<std::pair<std::string, std::string>> errors; // code, message
};

// Returns the envelope's errors as (code, message) pairs in their original order. When
// FromJsonString yields nothing, the result is empty, so a case that expects errors fails its
// comparison instead of crashing.
std::vector<std::pair<std::string, std::string>> Errors(const std::string& answer) {
    std::vector<std::pair<std::string, std::string>> errors;
    auto envelope = TRootException::FromJsonString(answer);
    if (envelope)
        for (const auto& e : envelope->errors())
            errors.emplace_back(e->code(), e->message());
    return errors;
}

TEST(SandboxMalformed, RequestsGetAClearAnswerAndChangeNothing) {
    TSandboxServerOptions options;
    // Sets a 64 KiB cap; big_stream's 70 * 1024 = 71680 bytes alone exceed it, which is why "body
    // over the limit" expects 413.
    options.max_body_bytes = 64 * 1024;
    TTestSandbox sb(options);
    const std::string form = "application/x-www-form-urlencoded";
    const std::string big_stream(70 * 1024, 'A');
    // The cases cover missing or misnamed keys, bad percent escapes ("100%" has no hex digits,
    // "%G0" has a non-hex one), invalid UTF-8, a text key repeated across query and body, a wrong
    // content type, unknown or wrongly cased paths, wrong methods, size limits, and a Base64 error
    // that the rules answer with status 200.
    const TRawCase cases[] = {
        {"send without any key",
         "POST",
         "/services/message_send",
         "",
         form,
         400,
         {{"500", "Parâmetro obrigatório ausente: line."},
          {"500", "Parâmetro obrigatório ausente: destiny."},
          {"500", "Parâmetro obrigatório ausente: reference."},
          {"500", "Parâmetro obrigatório ausente: text."},
          {"500", "Parâmetro obrigatório ausente: App."},
          {"500", "Parâmetro obrigatório ausente: AccessKey."}}},
        {"key spelt as another service spells it",
         "POST",
         "/services/message_send?" + kSendQuery,
         "app=x&key=" + kKey,
         form,
         400,
         {{"500", "Parâmetro obrigatório ausente: App."},
          {"500", "Parâmetro obrigatório ausente: AccessKey."}}},
        {"access key in the query instead of the body",
         "POST",
         "/services/message_send?" + kSendQuery + "&App=x&AccessKey=" + kKey,
         "",
         form,
         400,
         {{"500", "Parâmetro obrigatório ausente: App."},
          {"500", "Parâmetro obrigatório ausente: AccessKey."}}},
        {"file send without stream",
         "POST",
         "/services/file_send?line=" + kLine + "&destiny=1001&reference=",
         "app=x&key=" + kKey + "&text=t&type=PDF&filename=a.pdf",
         form,
         400,
         {{"500", "Parâmetro obrigatório ausente: stream."}}},
        {"credits without key",
         "GET",
         "/services/check_credits?line=" + kLine,
         "",
         form,
         400,
         {{"500", "Parâmetro obrigatório ausente: key."}}},
        {"bad escape in the query",
         "POST",
         "/services/message_send?line=" + kLine + "&destiny=1001&reference=&text=100%",
         kSendBody,
         form,
         400,
         {{"501", "Codificação inválida no parâmetro text."}}},
        {"bad escape in the body",
         "POST",
         "/services/message_send?" + kSendQuery,
         "App=x&AccessKey=%G0",
         form,
         400,
         {{"501", "Codificação inválida no parâmetro AccessKey."}}},
        {"invalid UTF-8",
         "POST",
         "/services/message_send?line=" + kLine + "&destiny=1001&reference=%C0%AF&text=Oi",
         kSendBody,
         form,
         400,
         {{"502", "Texto UTF-8 inválido no parâmetro reference."}}},
        {"repeated key",
         "POST",
         "/services/message_send?" + kSendQuery + "&text=again",
         kSendBody,
         form,
         400,
         {{"503", "Parâmetro repetido: text."}}},
        {"body that is not a form",
         "POST",
         "/services/message_send?" + kSendQuery,
         "{\"App\":\"x\"}",
         "application/json",
         415,
         {{"504", "Tipo de conteúdo não suportado: use application/x-www-form-urlencoded."}}},
        {"unknown path",
         "GET",
         "/services/unknown?line=" + kLine,
         "",
         form,
         404,
         {{"510", "Serviço não encontrado: /services/unknown."}}},
        {"path in another case",
         "GET",
         "/services/CHECK_CREDITS?line=" + kLine + "&key=" + kKey,
         "",
         form,
         404,
         {{"510", "Serviço não encontrado: /services/CHECK_CREDITS."}}},
        {"send by GET",
         "GET",
         "/services/message_send?" + kSendQuery,
         "",
         form,
         405,
         {{"511", "Método GET não permitido para /services/message_send."}}},
        {"lookup by POST",
         "POST",
         "/services/group_search?line=" + kLine + "&AccessKey=" + kKey,
         "",
         form,
         405,
         {{"511", "Método POST não permitido para /services/group_search."}}},
        {"send by PUT",
         "PUT",
         "/services/message_send?" + kSendQuery,
         kSendBody,
         form,
         405,
         {{"511", "Método PUT não permitido para /services/message_send."}}},
        {"body over the limit",
         "POST",
         "/services/file_send?line=" + kLine + "&destiny=1001&reference=",
         "app=x&key=" + kKey + "&text=t&type=PDF&filename=a.pdf&stream=" + big_stream,
         form,
         413,
         {{"505", "Requisição grande demais."}}},
        {"address over httplib's limit",
         "GET",
         "/services/check_credits?line=" + std::string(9000, '1') + "&key=" + kKey,
         "",
         form,
         414,
         {{"514", "Endereço da requisição longo demais."}}},
        {"invalid Base64 is refused by the rules",
         "POST",
         "/services/file_send?line=" + kLine + "&destiny=1001&reference=",
         "app=x&key=" + kKey + "&text=t&type=PDF&filename=a.pdf&stream=JVBER%0A",
         form,
         200,
         {{"203", "O conteúdo do arquivo não é um Base64 válido."}}},
    };
    auto client = sb.Client();
    for (const auto& c : cases) {
        // The Content-Type from BasicAuth() is erased before adding the case's own, so the headers
        // never carry two Content-Type entries, and GET cases still send one.
        httplib::Headers headers = BasicAuth();
        headers.erase("Content-Type");
        headers.emplace("Content-Type", c.content_type);
        // Any method other than GET or POST is sent as PUT, and "PUT" is the only other method in
        // the table.
        httplib::Result res =
            c.method == "GET" ? client.Get(c.target.c_str(), headers)
            : c.method == "POST"
                ? client.Post(c.target.c_str(), headers, c.body, c.content_type.c_str())
                : client.Put(c.target.c_str(), headers, c.body, c.content_type.c_str());
        // ASSERT aborts the test on a transport failure, because otherwise the lines below would
        // dereference an empty result.
        ASSERT_TRUE(res) << c.name << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status) << c.name;
        EXPECT_EQ(Errors(res->body), c.errors) << c.name << ": " << res->body;
    }
    // Checked once after all cases, so a send or credit charge caused by any case fails here.
    EXPECT_EQ(sb.server->store().CountSends(), 0);
    EXPECT_EQ(sb.server->store().Credits({kLine, kKey}).value.used, 0);
}

TEST(SandboxMalformed, LogRedactsKeysAndCredentials) {
    std::ostringstream log;
    TSandboxServerOptions options;
    // The server writes its log into this stream, which outlives the sandbox scope below.
    options.log = &log;
    {
        // The sandbox is destroyed at the end of this scope, before log.str() is read.
        TTestSandbox sb(options);
        auto client = sb.Client();
        client.Get(("/services/check_credits?line=" + kLine + "&key=" + kKey).c_str(), BasicAuth());
        client.Get(("/services/group_search?line=" + kLine + "&AccessKey=" + kKey).c_str(),
                   BasicAuth());
        client.Post(("/services/message_send?" + kSendQuery).c_str(), BasicAuth(), kSendBody,
                    "application/x-www-form-urlencoded");
        // Sent with no headers at all, so there are no credentials to leak, and the path is
        // expected to answer 404.
        client.Get("/nowhere", httplib::Headers{});
    }
    const std::string text = log.str();
    // The key must appear nowhere, including in the message_send entry whose AccessKey travelled
    // only in the body.
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    // Neither the encoded basic credentials nor the plain substring checked next may appear.
    EXPECT_EQ(text.find(EncodeBase64("user:zqv")), std::string::npos) << text;
    EXPECT_EQ(text.find("zqv"), std::string::npos) << text;
    // Key values show as *** while their parameter names stay. The message_send entry shows only
    // the query and not the body. The trailing space after each status keeps "200" from matching a
    // longer number.
    for (const std::string& expected :
         {"GET /services/check_credits?line=" + kLine + "&key=*** 200 ",
          "GET /services/group_search?line=" + kLine + "&AccessKey=*** 200 ",
          "POST /services/message_send?" + kSendQuery + " 200 ", std::string("GET /nowhere 404 ")})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

} // namespace
