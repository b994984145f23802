// Where a call's time went and how far its transfer got: the phases libcurl
// measured, in the record and in the HAR, against the sandbox on loopback
// (plain and HTTPS), one of them slowed by a fault the admin API schedules;
// and the progress a context's observer follows.
#include "ClientFixture.h"

#include "client/uRender.h"
#include "client/uTorvane.h"
#include "tools/uBase64.h"
#include "uSandboxCert.h"
#include "uSandboxServer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace client_test;

struct TAccount {
    std::string line, key;
};

// A sandbox on 127.0.0.1, port 0; HTTPS with its own certificate when asked.
class TSandbox {
public:
    explicit TSandbox(const std::optional<TTlsFiles>& tls = std::nullopt) {
        TSandboxServerOptions options;
        if (tls) {
            options.tls_cert = tls->cert;
            options.tls_key = tls->key;
        }
        FServer = std::make_unique<TSandboxServer>(std::move(options));
        FPort = FServer->Bind("127.0.0.1", 0);
        FServer->Start();
    }
    ~TSandbox() { FServer->Stop(); }
    std::string Port() const { return std::to_string(FPort); }

    // An account of the test's own, through the admin API (plain HTTP only).
    TAccount NewAccount() const {
        const auto res = Admin().Post("/sandbox/accounts", Auth(), "", "application/json");
        EXPECT_TRUE(res && res->status == 201);
        rapidjson::Document json;
        json.Parse(res ? res->body.c_str() : "{}");
        if (!json.IsObject() || !json.HasMember("line"))
            return {};
        return {json["line"].GetString(), json["key"].GetString()};
    }
    void AddFault(const TAccount& account, const std::string& fault) const {
        const auto res = Admin().Post("/sandbox/accounts/" + account.line + "/faults", Auth(),
                                      fault, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 201) << res->body;
    }

private:
    httplib::Client Admin() const {
        httplib::Client client("127.0.0.1", FPort);
        client.set_keep_alive(false);
        return client;
    }
    static httplib::Headers Auth() {
        return {{"Authorization", "Basic " + EncodeBase64("user:zqv")}};
    }

    std::unique_ptr<TSandboxServer> FServer;
    int FPort = 0;
};

// The phases that happened add up to the total, within a millisecond.
void ExpectConsistent(const TExchangeTimings& t) {
    double sum = 0;
    for (double phase : {t.dnsMs, t.connectMs, t.tlsMs, t.sendMs, t.waitMs, t.receiveMs}) {
        EXPECT_GE(phase, -1.0);
        if (phase >= 0)
            sum += phase;
    }
    EXPECT_NEAR(sum, t.totalMs, 1.0);
}

class TimingsTest : public ClientTest {
protected:
    // Checks the credits of `account` and returns the record of the exchange.
    static TExchange Recorded(const TAccount& account, const std::string& port,
                              TCallContext context) {
        std::optional<TExchange> seen;
        context.observer = [&](TExchange&& done) { seen = std::move(done); };
        try {
            TTorvane::Call(TService::CheckCredits,
                           TServiceValues()
                               .set(TServiceValue::AccessKey, account.key)
                               .set(TServiceValue::Line, account.line),
                           port, context);
        } catch (const ETorvaneError&) {
            // The record says how the call ended.
        }
        EXPECT_TRUE(seen.has_value());
        return seen.value_or(TExchange{});
    }
};

TEST_F(TimingsTest, PhasesOfPlainCallsAddUpAndWaitHoldsTheFaultsDelay) {
    const TSandbox sandbox;
    const struct {
        const char* name;
        const char* fault; // nullptr: none
        double minWaitMs;
    } cases[] = {
        {"straight", nullptr, 0},
        {"held 300 ms by a fault", R"({"service":"check_credits","count":1,"delay_ms":300})", 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TAccount account = sandbox.NewAccount();
        if (c.fault != nullptr)
            sandbox.AddFault(account, c.fault);
        const TExchange x = Recorded(account, sandbox.Port(), TCallContext());
        ASSERT_EQ(x.outcome, EExchangeOutcome::Answered) << x.failure;
        const TExchangeTimings& t = x.timings;
        for (double phase : {t.dnsMs, t.connectMs, t.sendMs, t.waitMs, t.receiveMs, t.totalMs})
            EXPECT_GE(phase, 0.0);
        EXPECT_EQ(t.tlsMs, -1.0) << "no TLS over plain HTTP";
        EXPECT_GE(t.waitMs, c.minWaitMs);
        ExpectConsistent(t);
    }
}

TEST_F(TimingsTest, HttpsCallHasItsHandshake) {
    const fs::path dir =
        fs::temp_directory_path() / ("torvane-timings-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const TTlsFiles certificate{(dir / "sandbox.crt").string(), (dir / "sandbox.key").string()};
    MakeSelfSignedCertificate(certificate, {"localhost", "127.0.0.1"}, 30);
    const TSandbox sandbox(certificate);
    TCallContext context;
    context.settings.Tls = true;
    context.settings.CaFile = certificate.cert;
    const TExchange x =
        Recorded({"5511940001234", "Kq7mTz2pLw9xRb4nHc6D"}, sandbox.Port(), context);
    fs::remove_all(dir);
    ASSERT_EQ(x.outcome, EExchangeOutcome::Answered) << x.failure;
    EXPECT_GT(x.timings.tlsMs, 0.0);
    ExpectConsistent(x.timings);
}

TEST_F(TimingsTest, RefusedConnectionHasNoAnswerPhases) {
    TCallContext context;
    const TExchange x = Recorded({"1", "k"}, std::to_string(UnusedPort()), context);
    EXPECT_EQ(x.outcome, EExchangeOutcome::Failed);
    EXPECT_EQ(x.timings.waitMs, -1.0);
    EXPECT_EQ(x.timings.receiveMs, -1.0);
    EXPECT_GE(x.timings.totalMs, 0.0);
    // The time until the refusal is the connection's: the phase the call was in.
    EXPECT_GE(x.timings.connectMs, 0.0);
    ExpectConsistent(x.timings);
}

// HAR 1.2: dns, connect and ssl are -1 when absent and connect includes ssl;
// send, wait and receive are never negative; time is their sum (ssl once).
TEST_F(TimingsTest, HarTimingsFollowTheFormat) {
    TExchange plain;
    plain.timings = {0.5, 0.25, -1, 0.125, 300.0, 2.0, 302.875};
    TExchange tls = plain;
    tls.timings = {0.5, 0.25, 4.0, 0.125, 300.0, 2.0, 306.875};
    TExchange refused;
    refused.timings = {0.5, -1, -1, -1, -1, -1, 0.75};
    TExchange old; // recorded before the phases were kept
    old.duration = std::chrono::milliseconds(12);
    const struct {
        const TExchange* exchange;
        double dns, connect, ssl, send, wait, receive, time;
    } cases[] = {
        {&plain, 0.5, 0.25, -1, 0.125, 300.0, 2.0, 302.875},
        {&tls, 0.5, 4.25, 4.0, 0.125, 300.0, 2.0, 306.875},
        {&refused, 0.5, -1, -1, 0, 0, 0, 0.5},
        {&old, -1, -1, -1, 0, 12.0, 0, 12.0},
    };
    for (const auto& c : cases) {
        rapidjson::Document har;
        har.Parse(RenderHar({c.exchange}, TRenderOptions{}).c_str());
        ASSERT_FALSE(har.HasParseError());
        const auto& entry = har["log"]["entries"][0];
        const auto& t = entry["timings"];
        const auto member = [&](const char* name) {
            return t.HasMember(name) ? t[name].GetDouble() : -1.0;
        };
        EXPECT_DOUBLE_EQ(member("dns"), c.dns);
        EXPECT_DOUBLE_EQ(member("connect"), c.connect);
        EXPECT_DOUBLE_EQ(member("ssl"), c.ssl);
        EXPECT_DOUBLE_EQ(t["send"].GetDouble(), c.send);
        EXPECT_DOUBLE_EQ(t["wait"].GetDouble(), c.wait);
        EXPECT_DOUBLE_EQ(t["receive"].GetDouble(), c.receive);
        EXPECT_DOUBLE_EQ(entry["time"].GetDouble(), c.time);
    }
}

// A file send of a few MiB: the counts only grow, and the last says the whole
// request went out, its size known from the start.
TEST_F(TimingsTest, ProgressFollowsALargeSend) {
    const TSandbox sandbox;
    const std::string base64 = EncodeBase64("%PDF-" + std::string(3 * 1024 * 1024, 'x'));
    std::vector<TTransferProgress> seen;
    TCallContext context;
    context.progress = [&](const TTransferProgress& p) { seen.push_back(p); };
    const TSharedText answer =
        TTorvane::Call(TService::FileSend,
                       TServiceValues()
                           .set(TServiceValue::App, NomeApp)
                           .set(TServiceValue::AccessKey, "Kq7mTz2pLw9xRb4nHc6D")
                           .set(TServiceValue::Line, "5511940001234")
                           .set(TServiceValue::Destiny, "5511930004321")
                           .set(TServiceValue::FileType, "PDF")
                           .set(TServiceValue::FileBase64, base64)
                           .set(TServiceValue::FileTitle, "big.pdf"),
                       sandbox.Port(), context);
    EXPECT_NE(answer.str().find("\"result\""), std::string::npos) << answer.str();
    ASSERT_GE(seen.size(), 2u);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].sent, seen[i - 1].sent);
        EXPECT_GE(seen[i].received, seen[i - 1].received);
        EXPECT_NE(seen[i], seen[i - 1]) << "told only of a change";
    }
    EXPECT_GT(seen.back().sendTotal, base64.size());
    EXPECT_EQ(seen.back().sent, seen.back().sendTotal);
    EXPECT_GT(seen.back().received, 0u);
}

} // namespace
