// The API description: docs/openapi.json and docs/api.md are what the catalog
// writes, a real OpenAPI 3.1 validator accepts the document, and every request
// the client sends matches its operation there.
#include "ClientFixture.h"

#include "client/uApiDescription.h"
#include "client/uServices.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace client_test {
namespace {

namespace fs = std::filesystem;

const fs::path kDocs = fs::path(TORVANE_SOURCE_DIR) / "docs";

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// TORVANE_WRITE_DOCS=1 writes the files instead of comparing them.
TEST(ApiDescription, DocsAreWrittenFromTheCatalog) {
    const std::pair<const char*, std::string> files[] = {{"openapi.json", OpenApiJson()},
                                                         {"api.md", ApiReferenceMarkdown()}};
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        if (std::getenv("TORVANE_WRITE_DOCS") != nullptr)
            std::ofstream(kDocs / name, std::ios::binary) << text;
        EXPECT_TRUE(Read(kDocs / name) == text)
            << "docs/" << name << " is not what the catalog writes: run "
            << "TORVANE_WRITE_DOCS=1 client_tests --gtest_filter='ApiDescription.*'";
    }
}

// The validator's exit status and what it said of a file.
std::pair<int, std::string> Validate(const fs::path& validator, const fs::path& file) {
    const fs::path out = fs::temp_directory_path() / "torvane-openapi-validation.txt";
    const std::string line =
        "'" + validator.string() + "' '" + file.string() + "' >'" + out.string() + "' 2>&1";
    const int status = std::system(line.c_str());
    const std::string said = Read(out);
    fs::remove(out);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

TEST(ApiDescription, ARealValidatorAcceptsIt) {
    const char* named = std::getenv("TORVANE_OPENAPI_VALIDATOR");
    const fs::path validator =
        named ? fs::path(named)
              : fs::path(TORVANE_SOURCE_DIR) / ".tools/node_modules/.bin/validate-api";
    ASSERT_TRUE(fs::exists(validator))
        << "missing tool: validate-api (@seriousme/openapi-schema-validator), which "
           "scripts/setup installs into .tools/";
    const auto [status, said] = Validate(validator, kDocs / "openapi.json");
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("\"valid\": true"), std::string::npos) << said;

    // The same document with an operation's answers left out is refused.
    std::string broken = Read(kDocs / "openapi.json");
    broken.replace(broken.find("\"responses\""), 11, "\"answers\"");
    const fs::path copy = fs::temp_directory_path() / "torvane-openapi-broken.json";
    std::ofstream(copy, std::ios::binary) << broken;
    const auto [refusedStatus, refused] = Validate(validator, copy);
    fs::remove(copy);
    EXPECT_NE(refusedStatus, 0) << refused;
    EXPECT_NE(refused.find("\"valid\": false"), std::string::npos) << refused;
}

class ApiDescriptionWire : public ClientTest {};

std::string Text(const rapidjson::Value& v) {
    return std::string(v.GetString(), v.GetStringLength());
}

// Each service called with the same awkward values: the request's path,
// method, query keys, body keys (in order), content type, credentials and the
// place of the key are those of its operation in docs/openapi.json.
TEST_F(ApiDescriptionWire, EveryRequestMatchesItsOperation) {
    const std::string json = Read(kDocs / "openapi.json");
    rapidjson::Document doc;
    doc.Parse(json.c_str(), json.size());
    ASSERT_FALSE(doc.HasParseError());
    env.Set("TORVANE_BASIC_USER", "user");
    env.Set("TORVANE_BASIC_PASSWORD", "pass");
    TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "{}")));
    const std::string p = server.portText(), k = "Chave+ 1", a = "App", l = "5511";
    using T = TTorvane;
    const std::map<TService, std::function<void()>> calls = {
        {TService::MessageSend, [&] { T::Enviar_Mensagem(a, k, l, "1", "r", "t", p); }},
        {TService::MessageSearch, [&] { T::Consultar_Protocolo(a, k, l, "9", p); }},
        {TService::CheckCredits, [&] { T::Consultar_Creditos(l, k, p); }},
        {TService::FileSend,
         [&] { T::Enviar_Arquivo(a, k, l, "1", "r", "PDF", "QUJD\r\n", "f.pdf", "t", p); }},
        {TService::QuestionSend, [&] { T::Enviar_Pergunta(a, k, l, "1", "r", "t", "[1;2]", p); }},
        {TService::QuestionSearch, [&] { T::Consultar_Resposta(a, k, l, "9", p); }},
        {TService::RequestsStart, [&] { T::Consultar_Acionamentos(a, k, l, p); }},
        {TService::GroupSearch, [&] { T::Lista_Grupos(a, k, l, p); }},
        {TService::BroadcastSearch, [&] { T::Listas_de_Transmissao(a, k, l, p); }},
    };
    ASSERT_EQ(calls.size(), Services().size());
    for (const TServiceInfo& s : Services()) {
        SCOPED_TRACE(std::string(s.name));
        calls.at(s.service)();
        const TRequest r = ParseRequest(server.requests().back());
        const std::size_t q = r.target.find('?');
        const std::string path = r.target.substr(0, q);
        std::string method = r.method;
        for (char& c : method)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_TRUE(doc["paths"].HasMember(path.c_str())) << path;
        const rapidjson::Value& item = doc["paths"][path.c_str()];
        ASSERT_TRUE(item.HasMember(method.c_str())) << method;
        const rapidjson::Value& op = item[method.c_str()];

        std::vector<std::string> queryKeys, documented;
        std::string keyIn;
        for (const auto& [key, value] : DecodeForm(std::string_view(r.target).substr(q + 1))) {
            queryKeys.push_back(key);
            if (value == k)
                keyIn = "query:" + key;
        }
        for (const auto& parameter : op["parameters"].GetArray()) {
            EXPECT_EQ(Text(parameter["in"]), "query");
            documented.push_back(Text(parameter["name"]));
        }
        EXPECT_EQ(queryKeys, documented);

        std::vector<std::string> bodyKeys, fields;
        for (const auto& [key, value] : DecodeForm(r.body)) {
            bodyKeys.push_back(key);
            if (value == k)
                keyIn = "body:" + key;
        }
        std::string contentType;
        for (const auto& [name, value] : r.headers)
            if (name == "Content-Type")
                contentType = value;
        if (op.HasMember("requestBody")) {
            const auto& content = op["requestBody"]["content"];
            ASSERT_TRUE(content.HasMember(contentType.c_str())) << contentType;
            for (const auto& m : content[contentType.c_str()]["schema"]["properties"].GetObject())
                fields.push_back(Text(m.name));
        }
        EXPECT_EQ(bodyKeys, fields);

        const auto& where = op["x-torvane-access-key"];
        EXPECT_EQ(keyIn, Text(where["in"]) + ":" + Text(where["name"]));
        bool basic = false;
        for (const auto& [name, value] : r.headers)
            basic = basic || (name == "Authorization" && value.starts_with("Basic "));
        EXPECT_TRUE(basic);
        EXPECT_TRUE(doc["security"][0].HasMember("basic"));
    }
}

} // namespace
} // namespace client_test
