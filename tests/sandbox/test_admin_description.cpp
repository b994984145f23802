// The admin API's description, docs/sandbox-admin.openapi.json, held to the
// sandbox: a real OpenAPI validator accepts it, the sandbox serves it as the
// file holds it, every admin address the sandbox answers is described with the
// methods it takes and no other, and real answers conform to their schemas.
#include "sandbox_fixture.h"

#include "../common/TestFiles.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The paths come from the TORVANE_DOCS_DIR and TORVANE_TOOLS_DIR macros defined at build time.
const fs::path kDocument = fs::path(TORVANE_DOCS_DIR) / "sandbox-admin.openapi.json";
const fs::path kTools = TORVANE_TOOLS_DIR;
// The only placeholder the document's paths hold; Call replaces its first occurrence with a real
// line.
const std::string kLinePlaceholder = "{line}";

// Failure messages show at most the first 400 characters of the text.
rapidjson::Document Parse(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    EXPECT_FALSE(document.HasParseError()) << text.substr(0, 400);
    return document;
}

// Runs `command` with its output in a file; its exit status and what it said.
std::pair<int, std::string> RunTool(const std::string& command) {
    // The file is named by process id, read back and removed. A tool ended by a signal gives -1 as
    // its status.
    const fs::path out =
        fs::temp_directory_path() / ("torvane-admin-doc-" + std::to_string(getpid()) + ".txt");
    const int status = std::system((command + " >'" + out.string() + "' 2>&1").c_str());
    std::string said = Slurp(out);
    fs::remove(out);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

// Single quotes keep paths with spaces whole for the shell.
std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// One answer of the sandbox, named by the document's path for it.
struct TExchange {
    std::string method;
    std::string path; // as the document writes it: "/sandbox/accounts/{line}/clock"
    // The request body as sent; empty for calls without one.
    std::string request;
    int status = 0;
    httplib::Headers headers;
    std::string body;

    // The first header of that name, or an empty string when it is absent.
    std::string Header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? "" : found->second;
    }
};

// Only Authorization; Call sets Content-Type itself when there is a body.
httplib::Headers Credentials() {
    return {{"Authorization", "Basic " + EncodeBase64("user:zqv")}};
}

class SandboxAdminDescription : public testing::Test {
protected:
    // The cap of two accounts lets RealAnswersConformToTheirSchemas reach the 409 answer for one
    // account too many.
    SandboxAdminDescription() : sandbox_(LimitedTo(2)) {}

    static TSandboxServerOptions LimitedTo(std::int64_t accounts) {
        TSandboxServerOptions options;
        options.store.max_accounts = accounts;
        return options;
    }

    // `target` is the document's path with {line} filled in with `line`.
    TExchange Call(const std::string& method, const std::string& path, const std::string& line,
                   const std::string& body = "", const std::string& query = "",
                   httplib::Headers headers = Credentials(),
                   const std::string& type = "application/json") {
        std::string target = path;
        if (const auto at = target.find(kLinePlaceholder); at != std::string::npos)
            target.replace(at, kLinePlaceholder.size(), line);
        // A request built by hand lets any method go out, PATCH, PUT and HEAD included, and the
        // query is appended after the line is filled in. Failed calls are not recorded. Recorded
        // calls keep the document's path rather than the filled-in target, so the checker can find
        // their schema.
        httplib::Request request;
        request.method = method;
        request.path = target + query;
        request.headers = std::move(headers);
        if (!body.empty()) {
            request.body = body;
            request.set_header("Content-Type", type);
        }
        auto client = sandbox_.Client();
        const auto result = client.send(request);
        EXPECT_TRUE(result) << method << " " << target;
        if (!result)
            return {method, path, body, 0, {}, ""};
        TExchange exchange{method, path, body, result->status, result->headers, result->body};
        exchanges_.push_back(exchange);
        return exchange;
    }

    // The document's operations: each path with its methods in capitals.
    static std::map<std::string, std::set<std::string>> Operations() {
        // The document is read afresh on each call. Every member under a path is taken as a method
        // and upper-cased, so "get" becomes "GET", to match the names the sandbox puts in Allow.
        const rapidjson::Document doc = Parse(Slurp(kDocument));
        std::map<std::string, std::set<std::string>> out;
        for (const auto& path : doc["paths"].GetObject())
            for (const auto& operation : path.value.GetObject()) {
                std::string method = operation.name.GetString();
                for (char& c : method)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                out[path.name.GetString()].insert(method);
            }
        return out;
    }

    // The exchanges so far as the checking script reads them.
    std::string ExchangesJson() const {
        // Request and body are written with their lengths, so bytes after an embedded NUL are
        // kept. Each exchange's header names become the keys of one object.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
        w.StartArray();
        for (const auto& e : exchanges_) {
            w.StartObject();
            w.Key("method");
            w.String(e.method.c_str());
            w.Key("path");
            w.String(e.path.c_str());
            w.Key("request");
            w.String(e.request.c_str(), static_cast<rapidjson::SizeType>(e.request.size()));
            w.Key("status");
            w.Int(e.status);
            w.Key("headers");
            w.StartObject();
            for (const auto& [name, value] : e.headers) {
                w.Key(name.c_str());
                w.String(value.c_str());
            }
            w.EndObject();
            w.Key("body");
            w.String(e.body.c_str(), static_cast<rapidjson::SizeType>(e.body.size()));
            w.EndObject();
        }
        w.EndArray();
        return buffer.GetString();
    }

    // A send of each kind by `line`, made the way the client makes them.
    void SendOneOfEach(const std::string& line, const std::string& key) {
        // These sends go through the client directly rather than Call, so they are not among the
        // recorded admin exchanges. Each must answer with a result member.
        auto client = sandbox_.Client();
        const std::string account = "?line=" + line + "&destiny=5511999990000&reference=r";
        // file_send takes lower-case app and key in its body, where the other two sends take App
        // and AccessKey.
        const std::pair<std::string, std::string> sends[] = {
            {"/services/message_send" + account + "&text=Oi", "App=A&AccessKey=" + key},
            {"/services/file_send" + account,
             "app=A&key=" + key + "&text=t&type=PDF&stream=JVBERi0xLjQK&filename=f.pdf"},
            {"/services/question_send" + account + "&text=Vem&question=%5BSim%3BNao%5D",
             "App=A&AccessKey=" + key},
        };
        for (const auto& [target, body] : sends) {
            const auto res =
                client.Post(target, BasicAuth(), body, "application/x-www-form-urlencoded");
            ASSERT_TRUE(res);
            EXPECT_NE(res->body.find("\"result\""), std::string::npos) << target << res->body;
        }
    }

    TTestSandbox sandbox_;
    std::vector<TExchange> exchanges_;
};

TEST_F(SandboxAdminDescription, ARealValidatorAcceptsIt) {
    // TORVANE_OPENAPI_VALIDATOR names the validator when it is set; otherwise the copy under the
    // tools directory is used.
    const char* named = std::getenv("TORVANE_OPENAPI_VALIDATOR");
    const fs::path validator = named ? fs::path(named) : kTools / "node_modules/.bin/validate-api";
    ASSERT_TRUE(fs::exists(validator))
        << "missing tool: validate-api (@seriousme/openapi-schema-validator), which "
           "scripts/setup installs into .tools/";
    const auto [status, said] = RunTool(Quoted(validator) + " " + Quoted(kDocument));
    EXPECT_EQ(status, 0) << said;
    // Both an exit status of 0 and the validator's "valid": true line are required.
    EXPECT_NE(said.find("\"valid\": true"), std::string::npos) << said;
}

TEST_F(SandboxAdminDescription, TheSandboxServesItWithTheAdminCredentials) {
    const std::string file = Slurp(kDocument);
    // The document must declare OpenAPI 3.1 before its text is compared with what is served.
    ASSERT_NE(file.find("\"openapi\": \"3.1"), std::string::npos);
    const auto got = Call("GET", "/sandbox/openapi.json", "");
    EXPECT_EQ(got.status, 200);
    // Compared byte for byte with the file.
    EXPECT_TRUE(got.body == file) << "the sandbox serves another text than docs/";
    EXPECT_NE(got.Header("Content-Type").find("application/json"), std::string::npos);
    // HEAD answers 200 like GET, but with an empty body. Without credentials the answer is 401,
    // and POST is 405.
    const auto head = Call("HEAD", "/sandbox/openapi.json", "");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(Call("GET", "/sandbox/openapi.json", "", "", "", {}).status, 401);
    EXPECT_EQ(Call("POST", "/sandbox/openapi.json", "", "{}").status, 405);
}

// Every described path answers exactly its described methods (the sandbox names
// what it takes in Allow), and the addresses beside them are not served.
TEST_F(SandboxAdminDescription, EveryAdminAddressIsDescribedAndNoOther) {
    const auto operations = Operations();
    // Requiring at least seven paths keeps a wrongly read document from passing with an empty map.
    ASSERT_GE(operations.size(), 7u);
    std::set<std::string> segments;
    for (const auto& [path, methods] : operations) {
        SCOPED_TRACE(path);
        // No described path takes PATCH, so each must answer 405 with an Allow header listing
        // exactly its described methods. The seed line fills {line}.
        const auto refused = Call("PATCH", path, kSeedLine, "{}");
        EXPECT_EQ(refused.status, 405) << refused.body;
        std::set<std::string> allowed;
        std::stringstream allow(refused.Header("Allow"));
        // Allow is split on commas with leading spaces dropped, so "GET, HEAD" gives {GET, HEAD}.
        for (std::string method; std::getline(allow >> std::ws, method, ',');)
            allowed.insert(method);
        EXPECT_EQ(allowed, methods);
        // Collects every literal segment of the described paths for the probes below.
        std::stringstream parts(path);
        for (std::string part; std::getline(parts, part, '/');)
            if (!part.empty() && part != kLinePlaceholder)
                segments.insert(part);
    }
    // The described names and those the console and the shell use, in every
    // place an admin address could hold them.
    for (const char* name : {"messages", "sends", "state", "reset", "answer", "deliver", "expire",
                             "credits", "prepaid", "fault", "account", "version", "console"})
        segments.insert(name);
    // Each segment is tried in four positions, and any path the document does not describe must
    // answer 404.
    for (const std::string& segment : segments)
        for (const std::string& path :
             {"/sandbox/" + segment, "/sandbox/accounts/" + segment,
              "/sandbox/accounts/{line}/" + segment, "/sandbox/accounts/{line}/clock/" + segment})
            if (!operations.count(path)) {
                SCOPED_TRACE(path);
                EXPECT_EQ(Call("GET", path, kSeedLine).status, 404);
            }
    // The bare prefix, with and without a slash, and the accounts list with a trailing slash must
    // not be served either.
    for (const char* path : {"/sandbox", "/sandbox/", "/sandbox/accounts/"})
        EXPECT_EQ(Call("GET", path, kSeedLine).status, 404) << path;
}

// Each call made for real, its reads after sends of every kind, faults of every
// kind and a moved clock, and the refusals: each answer is checked against the
// document by Ajv.
TEST_F(SandboxAdminDescription, RealAnswersConformToTheirSchemas) {
    // node is expected at this fixed path, and ajv under the tools directory.
    const fs::path node = "/usr/bin/node";
    ASSERT_TRUE(fs::exists(kTools / "node_modules/ajv")) << "missing tool: ajv, in .tools/";
    // The account is made through Call, so its 201 is among the checked answers.
    const auto made = Parse(Call("POST", "/sandbox/accounts", "", R"({"credits": 20})").body);
    ASSERT_TRUE(made.HasMember("key"));
    const std::string line = made["line"].GetString();
    SendOneOfEach(line, made["key"].GetString());
    const std::string faults = "/sandbox/accounts/{line}/faults";
    // One fault of each kind is queued, so the fault list read back below holds every kind.
    for (const char* fault : {R"({"service": "check_credits", "count": 2, "status": 503})",
                              R"({"service": "*", "error": 300, "when": "after"})",
                              R"({"service": "message_send", "delay_ms": 2000})",
                              R"({"service": "file_send", "drop": true})",
                              R"({"service": "question_send", "status": 429, "retry_after": 5})"})
        EXPECT_EQ(Call("POST", faults, line, fault).status, 201) << fault;
    EXPECT_EQ(Call("POST", "/sandbox/accounts/{line}/incoming", line,
                   R"({"from": "5511987654321", "text": "Olá"})")
                  .status,
              201);
    EXPECT_EQ(Call("POST", "/sandbox/accounts/{line}/clock", line, R"({"advance": 30})").status,
              200);
    // Every read, with and without a body.
    for (const auto& [path, methods] : Operations())
        for (const char* method : {"GET", "HEAD"})
            if (methods.count(method)) {
                const auto read = Call(method, path, line);
                EXPECT_EQ(read.status, 200) << method << " " << path << " " << read.body;
            }
    // A read with the limit query, recorded like the others for checking.
    Call("GET", "/sandbox/accounts/{line}/messages", line, "", "?limit=2");
    EXPECT_EQ(Call("DELETE", faults, line).status, 200);
    // The refusals: a bad body, an unknown line, another site, no credentials, a
    // wrong method, another type, one account too many; then the deletion.
    Call("POST", faults, line, R"({"service": "check_credits"})");
    Call("GET", "/sandbox/accounts/{line}/clock", "5500000000000");
    httplib::Headers elsewhere = Credentials();
    elsewhere.emplace("Origin", "http://elsewhere.example");
    Call("POST", "/sandbox/accounts", "", "{}", "", elsewhere);
    Call("GET", "/sandbox/accounts", "", "", "", {});
    Call("PUT", "/sandbox/accounts/{line}", line, "{}");
    Call("POST", "/sandbox/accounts", "", "credits=1", "", Credentials(), "text/plain");
    // Two creations exceed the cap of two accounts whichever way the seed account is counted, so
    // the second one must be 409.
    Call("POST", "/sandbox/accounts", "", "{}");
    EXPECT_EQ(Call("POST", "/sandbox/accounts", "", "{}").status, 409);
    EXPECT_EQ(Call("DELETE", "/sandbox/accounts/{line}", line).status, 200);
    std::set<int> statuses;
    for (const auto& e : exchanges_)
        statuses.insert(e.status);
    // Requiring exactly this set shows that each refusal above reached the sandbox and is among
    // the checked answers.
    EXPECT_EQ(statuses, (std::set<int>{200, 201, 400, 401, 403, 404, 405, 409, 415}));

    const fs::path answers =
        fs::temp_directory_path() / ("torvane-admin-answers-" + std::to_string(getpid()) + ".json");
    // The recorded exchanges go to a temp file named by process id. admin_answers.mjs is given the
    // tools directory, the document and that file.
    std::ofstream(answers, std::ios::binary) << ExchangesJson();
    const auto [status, said] = RunTool(
        Quoted(node) + " " + Quoted(fs::path(TORVANE_SANDBOX_TESTS_DIR) / "admin_answers.mjs") +
        " " + Quoted(kTools) + " " + Quoted(kDocument) + " " + Quoted(answers));
    fs::remove(answers);
    EXPECT_EQ(status, 0) << said;
    // The script must report checking as many answers as were recorded, so none was skipped.
    EXPECT_NE(said.find("checked " + std::to_string(exchanges_.size()) + " answers"),
              std::string::npos)
        << said;
}

} // namespace
