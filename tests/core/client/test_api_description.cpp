// The API description: docs/openapi.json and docs/api.md are what the catalog
// writes, a real OpenAPI 3.1 validator accepts the document, and every request
// the client sends matches its operation there.
#include "ClientFixture.h"

#include "api/uApiDescription.h"
#include "api/uServices.h"
#include "client/uApiReference.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string_view>

namespace client_test {
namespace {

namespace fs = std::filesystem;

// The tests read and write the docs folder under TORVANE_SOURCE_DIR, the source tree, not a build
// copy.
const fs::path kDocs = fs::path(TORVANE_SOURCE_DIR) / "docs";

// Returns the whole file as bytes; a file that cannot be opened gives an empty string, which then
// fails the comparison rather than throwing.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// TORVANE_WRITE_DOCS=1 writes the files instead of comparing them.
TEST(ApiDescription, DocsAreWrittenFromTheCatalog) {
    // Each entry pairs a file name under docs with the text the catalog generates for it now.
    const std::pair<const char*, std::string> files[] = {{"openapi.json", OpenApiJson()},
                                                         {"api.md", ApiReferenceMarkdown()}};
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        // With the variable set, the file is rewritten first; the comparison that follows then
        // passes only if the write went through.
        if (std::getenv("TORVANE_WRITE_DOCS") != nullptr)
            std::ofstream(kDocs / name, std::ios::binary) << text;
        // EXPECT_TRUE prints only the message below, not both whole documents, and that message
        // gives the command that refreshes the files.
        EXPECT_TRUE(Read(kDocs / name) == text)
            << "docs/" << name << " is not what the catalog writes: run "
            << "TORVANE_WRITE_DOCS=1 client_tests --gtest_filter='ApiDescription.*'";
    }
}

// The validator's exit status and what it said of a file.
std::pair<int, std::string> Validate(const fs::path& validator, const fs::path& file) {
    // One fixed temporary file collects the validator's combined stdout and stderr, and it is
    // removed after being read.
    const fs::path out = fs::temp_directory_path() / "torvane-openapi-validation.txt";
    const std::string line =
        "'" + validator.string() + "' '" + file.string() + "' >'" + out.string() + "' 2>&1";
    const int status = std::system(line.c_str());
    const std::string said = Read(out);
    fs::remove(out);
    // std::system returns a wait status: a normal exit gives the tool's exit code, and anything
    // else, such as death by a signal, gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

TEST(ApiDescription, ARealValidatorAcceptsIt) {
    // TORVANE_OPENAPI_VALIDATOR, when set, names the tool; otherwise the copy installed under the
    // source tree's .tools is used.
    const char* named = std::getenv("TORVANE_OPENAPI_VALIDATOR");
    const fs::path validator =
        named ? fs::path(named)
              : fs::path(TORVANE_SOURCE_DIR) / ".tools/node_modules/.bin/validate-api";
    ASSERT_TRUE(fs::exists(validator))
        << "missing tool: validate-api (@seriousme/openapi-schema-validator), which "
           "scripts/setup installs into .tools/";
    // Both the exit code and the printed verdict are checked, so a tool that exits 0 without
    // saying valid still fails the test.
    const auto [status, said] = Validate(validator, kDocs / "openapi.json");
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("\"valid\": true"), std::string::npos) << said;

    // The same document with an operation's answers left out is refused.
    std::string broken = Read(kDocs / "openapi.json");
    // Renames the first "responses" key (11 characters, quotes included). The copy then differs
    // from the accepted file only there, so a nonzero status shows the validator really reads the
    // content.
    broken.replace(broken.find("\"responses\""), 11, "\"answers\"");
    const fs::path copy = fs::temp_directory_path() / "torvane-openapi-broken.json";
    std::ofstream(copy, std::ios::binary) << broken;
    // New names are bound here because status and said are already taken in this scope.
    const auto [refusedStatus, refused] = Validate(validator, copy);
    fs::remove(copy);
    EXPECT_NE(refusedStatus, 0) << refused;
    EXPECT_NE(refused.find("\"valid\": false"), std::string::npos) << refused;
}

using TCalls = std::map<TService, std::function<void()>>;
using TCheck = std::function<void(const TServiceInfo&, const TRequest&, std::string_view query)>;

// Derives from ClientTest, so each case starts with the TORVANE_* and proxy variables cleared. The
// helpers are static and keep no state between cases.
class ApiDescriptionWire : public ClientTest {
protected:
    // docs/openapi.json, parsed.
    static rapidjson::Document Docs() {
        // Parse errors are reported here, but callers assert on HasParseError again, since an
        // EXPECT inside a helper cannot stop the test.
        const std::string json = Read(kDocs / "openapi.json");
        rapidjson::Document doc;
        doc.Parse(json.c_str(), json.size());
        EXPECT_FALSE(doc.HasParseError());
        return doc;
    }

    // Makes each service's call of `calls` and hands `check` the request the
    // server took, with its raw query.
    static void EachCall(TCaptureServer& server, const TCalls& calls, const TCheck& check) {
        // Together with calls.at below, this requires exactly one call per service in the catalog;
        // a missing service makes at throw.
        ASSERT_EQ(calls.size(), Services().size());
        for (const TServiceInfo& s : Services()) {
            SCOPED_TRACE(std::string(s.name));
            calls.at(s.service)();
            // The server records requests in arrival order and calls run one after another, so
            // back() is the request of the call just made.
            const TRequest r = ParseRequest(server.requests().back());
            // The raw query is whatever follows the first '?', still encoded; without a '?' it is
            // empty, and DecodeForm gives no pairs for it.
            const std::size_t q = r.target.find('?');
            check(s, r,
                  q == std::string::npos ? std::string_view()
                                         : std::string_view(r.target).substr(q + 1));
        }
    }
};

// Copies with the explicit length, so an embedded NUL does not cut the string short; v must hold a
// string.
std::string Text(const rapidjson::Value& v) {
    return std::string(v.GetString(), v.GetStringLength());
}

// Each service called with the same awkward values: the request's path,
// method, query keys, body keys (in order), content type, credentials and the
// place of the key are those of its operation in docs/openapi.json.
TEST_F(ApiDescriptionWire, EveryRequestMatchesItsOperation) {
    const rapidjson::Document doc = Docs();
    ASSERT_FALSE(doc.HasParseError());
    // Basic credentials are set so that every request should carry the Authorization header
    // checked at the end.
    env.Set("TORVANE_BASIC_USER", "user");
    env.Set("TORVANE_BASIC_PASSWORD", "pass");
    TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "{}")));
    // The key holds a '+' and a space, so its encoded form differs from its text; finding it among
    // decoded values shows where it was placed, whatever the encoding.
    const std::string p = server.portText(), k = "Chave+ 1", a = "App", l = "5511";
    using T = TTorvane;
    const TCalls calls = {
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
    EachCall(server, calls, [&](const TServiceInfo&, const TRequest& r, std::string_view query) {
        // The path is the target up to '?', matched literally against the keys of paths; the
        // method is lowercased because the document names operations in lower case.
        const std::string path = r.target.substr(0, r.target.find('?'));
        std::string method = r.method;
        for (char& c : method)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_TRUE(doc["paths"].HasMember(path.c_str())) << path;
        const rapidjson::Value& item = doc["paths"][path.c_str()];
        ASSERT_TRUE(item.HasMember(method.c_str())) << method;
        const rapidjson::Value& op = item[method.c_str()];

        std::vector<std::string> queryKeys, documented;
        std::string keyIn;
        // keyIn keeps the last place where the key's decoded value was found. The body is searched
        // after the query, so if the key appears in both, the body wins.
        for (const auto& [key, value] : DecodeForm(query)) {
            queryKeys.push_back(key);
            if (value == k)
                keyIn = "query:" + key;
        }
        // The query keys must equal the documented parameter names in order and count, and every
        // parameter must be documented as in the query.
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
        // The Content-Type header must be exactly a key of the operation's content, so a value
        // with parameters would have to appear with them in the document too.
        std::string contentType;
        for (const auto& [name, value] : r.headers)
            if (name == "Content-Type")
                contentType = value;
        // An operation without a requestBody leaves fields empty, so its request must send no body
        // fields either.
        if (op.HasMember("requestBody")) {
            const auto& content = op["requestBody"]["content"];
            ASSERT_TRUE(content.HasMember(contentType.c_str())) << contentType;
            for (const auto& m : content[contentType.c_str()]["schema"]["properties"].GetObject())
                fields.push_back(Text(m.name));
        }
        EXPECT_EQ(bodyKeys, fields);

        // x-torvane-access-key gives the key's place as in and name, joined here in the same
        // "in:name" form as keyIn.
        const auto& where = op["x-torvane-access-key"];
        EXPECT_EQ(keyIn, Text(where["in"]) + ":" + Text(where["name"]));
        bool basic = false;
        for (const auto& [name, value] : r.headers)
            basic = basic || (name == "Authorization" && value.starts_with("Basic "));
        EXPECT_TRUE(basic);
        // Beyond each request carrying Basic credentials, the document's first top-level security
        // requirement must name basic.
        EXPECT_TRUE(doc["security"][0].HasMember("basic"));
    });
}

// What the client sends with every field left empty conforms to the document:
// each parameter it always sends is required, and one it sends empty allows an
// empty value (a form property with no least length); the application's name,
// fixed by the client, is the one value that is never empty.
TEST_F(ApiDescriptionWire, CallsWithEmptyValuesConform) {
    const rapidjson::Document doc = Docs();
    ASSERT_FALSE(doc.HasParseError());
    TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "{}")));
    // e, the empty string, is passed for every field; only the application's name a is filled.
    const std::string p = server.portText(), a = "Brisanto 1.0", e;
    using T = TTorvane;
    const TCalls calls = {
        {TService::MessageSend, [&] { T::Enviar_Mensagem(a, e, e, e, e, e, p); }},
        {TService::MessageSearch, [&] { T::Consultar_Protocolo(a, e, e, e, p); }},
        {TService::CheckCredits, [&] { T::Consultar_Creditos(e, e, p); }},
        {TService::FileSend, [&] { T::Enviar_Arquivo(a, e, e, e, e, e, e, e, e, p); }},
        {TService::QuestionSend, [&] { T::Enviar_Pergunta(a, e, e, e, e, e, e, p); }},
        {TService::QuestionSearch, [&] { T::Consultar_Resposta(a, e, e, e, p); }},
        {TService::RequestsStart, [&] { T::Consultar_Acionamentos(a, e, e, p); }},
        {TService::GroupSearch, [&] { T::Lista_Grupos(a, e, e, p); }},
        {TService::BroadcastSearch, [&] { T::Listas_de_Transmissao(a, e, e, p); }},
    };
    EachCall(server, calls, [&](const TServiceInfo& s, const TRequest& r, std::string_view query) {
        // The operation is found from the catalog's own path and method, not from the request, so
        // each service is held to its documented operation.
        std::string method = s.method == THttpMethod::Get ? "get" : "post";
        const rapidjson::Value& op = doc["paths"][std::string(s.path).c_str()][method.c_str()];
        std::map<std::string, std::string> sent;
        for (const auto& [key, value] : DecodeForm(query))
            sent[key] = value;
        for (const auto& parameter : op["parameters"].GetArray()) {
            const std::string name = Text(parameter["name"]);
            SCOPED_TRACE(name);
            // Each documented parameter must have been sent, even when empty.
            ASSERT_TRUE(sent.count(name));
            EXPECT_TRUE(parameter["required"].GetBool());
            const bool allowsEmpty =
                parameter.HasMember("allowEmptyValue") && parameter["allowEmptyValue"].GetBool();
            // allowEmptyValue must be set exactly when the client sent the parameter empty; a
            // filled parameter marked as allowing empty fails too.
            EXPECT_EQ(allowsEmpty, sent[name].empty());
        }
        // Operations without a body have nothing more to check.
        if (!op.HasMember("requestBody"))
            return;
        const auto& schema =
            op["requestBody"]["content"]["application/x-www-form-urlencoded"]["schema"];
        std::map<std::string, std::string> fields;
        for (const auto& [key, value] : DecodeForm(r.body))
            fields[key] = value;
        // Every required property must appear in the body, empty or not.
        for (const auto& required : schema["required"].GetArray())
            EXPECT_TRUE(fields.count(Text(required))) << Text(required);
        for (const auto& [key, value] : fields) {
            SCOPED_TRACE(key);
            const auto& property = schema["properties"][key.c_str()];
            EXPECT_EQ(Text(property["type"]), "string");
            // An empty value needs a property without minLength; a filled one must be the
            // application's name.
            if (value.empty())
                EXPECT_FALSE(property.HasMember("minLength"));
            else
                EXPECT_EQ(value, a); // only the application's name comes filled
        }
    });
}

// Every operation names its tag and tells of the misdirected (421) and busy
// (503, with the Retry-After header) answers the sandbox may give.
TEST(ApiDescription, OperationsAreTaggedAndTellOfEveryAnswer) {
    // Checks the text that OpenApiJson produces now, not the checked-in file.
    rapidjson::Document doc;
    const std::string json = OpenApiJson();
    doc.Parse(json.c_str(), json.size());
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_TRUE(doc["info"]["contact"].HasMember("name"));
    EXPECT_TRUE(doc["info"]["license"].HasMember("name"));
    EXPECT_TRUE(doc["components"]["responses"]["Busy"]["headers"].HasMember("Retry-After"));
    std::vector<std::string> tags;
    for (const auto& tag : doc["tags"].GetArray())
        tags.push_back(Text(tag["name"]));
    // Every operation under every path must have exactly one tag, declared among the top-level
    // tags, and must point its 421 and 503 answers to the shared components.
    for (const auto& path : doc["paths"].GetObject()) {
        for (const auto& op : path.value.GetObject()) {
            SCOPED_TRACE(Text(op.value["operationId"]));
            ASSERT_EQ(op.value["tags"].Size(), 1u);
            EXPECT_NE(std::find(tags.begin(), tags.end(), Text(op.value["tags"][0])), tags.end());
            EXPECT_EQ(Text(op.value["responses"]["421"]["$ref"]), "#/components/responses/Error");
            EXPECT_EQ(Text(op.value["responses"]["503"]["$ref"]), "#/components/responses/Busy");
        }
    }
}

// Served, the document names how it was reached; a Host that cannot stand in a
// URL leaves the default.
TEST(ApiDescription, ServedUrlIsTheSchemeAndTheHostAsAsked) {
    // Each case pairs (secure, host) with the expected URL. The flag picks https or http, while an
    // empty host, one holding a quote or a slash, or one of 300 characters gives an empty string.
    const std::pair<std::pair<bool, std::string>, std::string> cases[] = {
        {{true, "localhost:13443"}, "https://localhost:13443"},
        {{false, "127.0.0.1:40001"}, "http://127.0.0.1:40001"},
        {{true, "[::1]:8443"}, "https://[::1]:8443"},
        {{false, ""}, ""},
        {{false, "a\"b:1"}, ""},
        {{false, "h/x:1"}, ""},
        {{true, std::string(300, 'a')}, ""},
    };
    for (const auto& [in, url] : cases)
        EXPECT_EQ(ServedUrl(in.first, in.second), url) << in.second;
    const std::string served = OpenApiJson("https://localhost:13443");
    EXPECT_NE(served.find("\"url\": \"https://localhost:13443\""), std::string::npos);
    EXPECT_EQ(OpenApiJson().find("https://localhost"), std::string::npos);
}

} // namespace
} // namespace client_test
