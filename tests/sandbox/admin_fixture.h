/*
 * Gives each test its own in-process sandbox, through a TTestSandbox that the fixture owns and
 * rebuilds for every test. Admin calls go through Call and Admin, which check the status and the
 * JSON content type before parsing. Service calls go through Service, which puts the account's
 * line and key in the request the way the client does. SendMessage, SendQuestion, Remaining and
 * FirstErrorCode build on Service and reduce its answer to the one value a test compares.
 */
#pragma once
// A sandbox on loopback with the admin calls and the service calls a test suite
// makes: accounts of its own, faults, sends, credits.
#include "sandbox_fixture.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>

// A parse error fails the current test, but the document is still returned, so callers carry on
// and fail on the members they read.
inline rapidjson::Document Parse(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

inline httplib::Headers JsonAuth() {
    return {{"Authorization", "Basic " + EncodeBase64("user:zqv")}};
}

struct TAccount {
    std::string line;
    std::string key;
};

class SandboxAdmin : public testing::Test {
protected:
    explicit SandboxAdmin(TSandboxServerOptions options = {})
        : sandbox_(std::make_unique<TTestSandbox>(std::move(options))) {}

    // Only GET and DELETE are told apart; any other method goes out as a POST with a JSON body.
    httplib::Result Call(const std::string& method, const std::string& path,
                         const std::string& body = "", httplib::Headers headers = JsonAuth()) {
        auto client = sandbox_->Client();
        if (method == "GET")
            return client.Get(path, headers);
        if (method == "DELETE")
            return client.Delete(path, headers);
        return client.Post(path, headers, body, "application/json");
    }

    rapidjson::Document Admin(const std::string& method, const std::string& path,
                              const std::string& body, int expected_status) {
        const auto res = Call(method, path, body);
        EXPECT_TRUE(res) << method << " " << path;
        // When no answer came, an empty object is returned so the caller can keep going after the
        // failure is recorded.
        if (!res)
            return Parse("{}");
        EXPECT_EQ(res->status, expected_status) << res->body;
        EXPECT_NE(res->get_header_value("Content-Type").find("application/json"),
                  std::string::npos);
        return Parse(res->body);
    }

    TAccount NewAccount(const std::string& body = "") {
        const auto json = Admin("POST", "/sandbox/accounts", body, 201);
        return {json["line"].GetString(), json["key"].GetString()};
    }

    // A service call as the window makes it, for `account`.
    httplib::Result Service(const std::string& path, const TAccount& account,
                            const std::string& query = "", const std::string& body = "") {
        auto client = sandbox_->Client();
        // The query must begin with & because it is appended after line. A call with no body goes
        // as a GET that carries the key both as key and as AccessKey. A call with a body is a form
        // POST that appends AccessKey to the body instead.
        const std::string target = path + "?line=" + account.line + query;
        if (body.empty())
            return client.Get(target + "&key=" + account.key + "&AccessKey=" + account.key,
                              BasicAuth());
        return client.Post(target, BasicAuth(), body + "&AccessKey=" + account.key,
                           "application/x-www-form-urlencoded");
    }

    std::string SendMessage(const TAccount& account, const std::string& destiny = "5511999990000") {
        const auto res = Service("/services/message_send", account,
                                 "&destiny=" + destiny + "&reference=r1&text=Oi", "App=Brisanto");
        EXPECT_TRUE(res);
        const auto json = Parse(res ? res->body : "{}");
        EXPECT_TRUE(json.HasMember("result")) << (res ? res->body : "");
        // An empty protocol tells the caller that the send was refused.
        return json.HasMember("result") ? json["result"].GetString() : "";
    }

    std::string SendQuestion(const TAccount& account, const std::string& destiny) {
        const auto res =
            Service("/services/question_send", account,
                    "&destiny=" + destiny + "&reference=q&text=Vem&question=%5BSim%3BNao%5D",
                    "App=Brisanto");
        const auto json = Parse(res ? res->body : "{}");
        EXPECT_TRUE(json.HasMember("result")) << (res ? res->body : "");
        return json.HasMember("result") ? json["result"].GetString() : "";
    }

    std::string FirstErrorCode(const httplib::Result& res) {
        // "no answer" means no HTTP answer came, and "none" means the answer had no errors member.
        if (!res)
            return "no answer";
        const auto json = Parse(res->body);
        if (!json.IsObject() || !json.HasMember("errors"))
            return "none";
        return json["errors"][0]["code"].GetString();
    }

    std::int64_t Remaining(const TAccount& account) {
        const auto res = Service("/services/check_credits", account);
        const auto json = Parse(res ? res->body : "{}");
        // Returns -1 when the answer has no remaining member.
        return json.HasMember("remaining") ? json["remaining"].GetInt64() : -1;
    }

    // A pointer so the constructor can pass server options through; destroying the TTestSandbox
    // stops its server.
    std::unique_ptr<TTestSandbox> sandbox_;
};
