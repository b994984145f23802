// The admin calls under /sandbox/ against a sandbox on loopback: accounts of
// their own, their clocks, scheduled faults, deletion, a restart, the guards.
#include "admin_fixture.h"

#include "uSandboxDb.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <future>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The seeded account; the tests use it to show that what they do to new accounts leaves its 1000
// credits alone.
const TAccount kSample{kSeedLine, kSeedAccessKey};

TEST_F(SandboxAdmin, AccountsKeepTheirProtocolsCreditsAndIncomingToThemselves) {
    const TAccount a = NewAccount(R"({"credits": 3})");
    const TAccount b = NewAccount();
    ASSERT_NE(a.line, b.line);
    EXPECT_GE(a.key.size(), 20u);

    const std::string protocol = SendMessage(a);
    ASSERT_FALSE(protocol.empty());
    // One send costs one credit: a goes from 3 to 2, while b and the seed account keep 1000.
    EXPECT_EQ(Remaining(a), 2);
    EXPECT_EQ(Remaining(b), 1000);
    EXPECT_EQ(Remaining(kSample), 1000);
    // Searching a's protocol as b is refused with 400 while a finds it, so a protocol is visible
    // only to its own account.
    EXPECT_EQ(FirstErrorCode(Service("/services/message_search", b, "&protocol=" + protocol)),
              "400");
    EXPECT_EQ(FirstErrorCode(Service("/services/message_search", a, "&protocol=" + protocol)),
              "none");
    // One account's key opens no other.
    EXPECT_EQ(FirstErrorCode(Service("/services/check_credits", {b.line, a.key})), "100");
    // Seeded with lists to send to, and no conversations.
    EXPECT_NE(Service("/services/group_search", b)->body.find("1001"), std::string::npos);
    EXPECT_EQ(Service("/reports/requests_start", b)->body, "");

    // An incoming message posted through the admin API is returned by a's first requests_start
    // read and gone on the second, so reading consumes it; b never sees it.
    Admin("POST", "/sandbox/accounts/" + a.line + "/incoming",
          R"({"from": "5511977776666", "text": "Olá"})", 201);
    const auto first = Service("/reports/requests_start", a);
    ASSERT_TRUE(first);
    EXPECT_NE(first->body.find("Olá"), std::string::npos) << first->body;
    EXPECT_EQ(Service("/reports/requests_start", a)->body, "");
    EXPECT_EQ(Service("/reports/requests_start", b)->body, "");

    // Out of the three credits it was given.
    SendMessage(a);
    SendMessage(a);
    // One earlier send plus two here have used all 3 credits, so this fourth send is refused with
    // 300.
    EXPECT_EQ(FirstErrorCode(Service("/services/message_send", a,
                                     "&destiny=5511999990000&reference=r&text=Oi", "App=B")),
              "300");
}

TEST_F(SandboxAdmin, AClockMovesOnlyItsAccountAndSettlesSendsAndQuestions) {
    const TAccount a = NewAccount();
    const TAccount b = NewAccount();
    const std::string message = SendMessage(a);
    // Everything is made at 12:00:00 on both clocks. After the clock moves, the question to
    // kAnswersFirstOption is expected to show the answer Sim and the one to kNeverAnswers to show
    // as expired.
    const std::string answered = SendQuestion(a, kAnswersFirstOption);
    const std::string silent = SendQuestion(a, kNeverAnswers);
    const std::string other = SendMessage(b);

    const auto before = Service("/services/message_search", a, "&protocol=" + message);
    // Before any clock moves, the send is still pending.
    EXPECT_NE(before->body.find(R"("sent":"false")"), std::string::npos) << before->body;

    // Advancing 3600 s from 12:00:00 gives 13:00:00 and settles what fell due in between.
    const auto clock =
        Admin("POST", "/sandbox/accounts/" + a.line + "/clock", R"({"advance": 3600})", 200);
    EXPECT_STREQ(clock["now"].GetString(), "2024-03-01T13:00:00");

    const auto sent = Service("/services/message_search", a, "&protocol=" + message);
    // The send made at 12:00:00 is dated 12:00:05, so sends settle five seconds after they are
    // made.
    EXPECT_NE(sent->body.find(R"("sent":"true","sent_datehour":"2024-03-01T12:00:05")"),
              std::string::npos)
        << sent->body;
    const auto yes = Service("/services/question_search", a, "&protocol=" + answered);
    EXPECT_NE(yes->body.find(R"("question_response":"Sim")"), std::string::npos) << yes->body;
    const auto expired = Service("/services/question_search", a, "&protocol=" + silent);
    EXPECT_NE(expired->body.find(R"("question_expired":"true")"), std::string::npos)
        << expired->body;
    // The self-answering destination's reply arrives as a message of the account.
    EXPECT_NE(Service("/reports/requests_start", a)->body.find(kAnswersFirstOption),
              std::string::npos);

    // A send made now is dated by the account's clock.
    const std::string later = SendMessage(a);
    // The later send was made at 13:00:00, so it carries 13:00:05 only after 5 more seconds are
    // added.
    Admin("POST", "/sandbox/accounts/" + a.line + "/clock", R"({"advance": 5})", 200);
    const auto later_state = Service("/services/message_search", a, "&protocol=" + later);
    EXPECT_NE(later_state->body.find("2024-03-01T13:00:05"), std::string::npos)
        << later_state->body;

    // Account b's clock did not move.
    const auto b_clock = Admin("GET", "/sandbox/accounts/" + b.line + "/clock", "", 200);
    EXPECT_STREQ(b_clock["now"].GetString(), "2024-03-01T12:00:00");
    // b's send is still pending, because only a's clock moved.
    const auto pending = Service("/services/message_search", b, "&protocol=" + other);
    EXPECT_NE(pending->body.find(R"("sent":"false")"), std::string::npos) << pending->body;
}

TEST_F(SandboxAdmin, FaultsApplyInTheOrderAddedThenAreGone) {
    const TAccount a = NewAccount();
    const TAccount b = NewAccount();
    const std::string faults = "/sandbox/accounts/" + a.line + "/faults";
    // Four faults queue for a: two 503s on check_credits, one error 300 on any service, a 300 ms
    // delay on check_credits and a drop on check_credits. Each POST answers with the whole queue.
    Admin("POST", faults, R"({"service": "check_credits", "count": 2, "status": 503})", 201);
    Admin("POST", faults, R"({"service": "*", "count": 1, "error": 300})", 201);
    Admin("POST", faults, R"({"service": "check_credits", "count": 1, "delay_ms": 300})", 201);
    const auto listed =
        Admin("POST", faults, R"({"service": "check_credits", "count": 1, "drop": true})", 201);
    ASSERT_EQ(listed["faults"].Size(), 4u);
    EXPECT_EQ(listed["faults"][0]["count"].GetInt(), 2);
    EXPECT_EQ(listed["faults"][3]["drop"].GetBool(), true);

    // Another account and another service are not touched by check_credits' faults.
    EXPECT_EQ(Remaining(b), 1000);
    // group_search passes over both check_credits faults and takes the first one that matches it,
    // the "*" one.
    EXPECT_NE(Service("/services/group_search", a)->body.find("errors"), std::string::npos)
        << "the \"*\" fault applies to any service";

    // The "*" fault went to group_search; what is left comes in order.
    const auto left = Admin("GET", faults, "", 200);
    ASSERT_EQ(left["faults"].Size(), 3u);

    // The count-2 fault answers two calls with 503 and an empty body.
    for (int i = 0; i < 2; ++i) {
        const auto res = Service("/services/check_credits", a);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 503);
        EXPECT_EQ(res->body, "");
    }
    // The delay fault still gives the real answer, only at least 300 ms later.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Remaining(a), 1000);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    // A drop closes the connection with no answer, so httplib returns an empty Result.
    const auto dropped = Service("/services/check_credits", a);
    EXPECT_FALSE(dropped);
    // With the queue empty, the normal answer comes back.
    EXPECT_EQ(Remaining(a), 1000);
    EXPECT_EQ(Admin("GET", faults, "", 200)["faults"].Size(), 0u);

    // An error envelope as the service answers it, and clearing what is pending.
    Admin("POST", faults, R"({"service": "message_send", "count": 5, "error": 300})", 201);
    EXPECT_EQ(FirstErrorCode(Service("/services/message_send", a,
                                     "&destiny=5511999990000&reference=r&text=Oi", "App=B")),
              "300");
    // The error fault has used only one of its five answers; DELETE clears the other four, so the
    // next send succeeds.
    Admin("DELETE", faults, "", 200);
    EXPECT_FALSE(SendMessage(a).empty());
}

// Answers waiting out a long delay, more of them than there are worker
// threads, keep no thread: other calls are answered meanwhile.
TEST_F(SandboxAdmin, DelayedAnswersHoldUpNoOtherCall) {
    const TAccount a = NewAccount();
    const std::string faults = "/sandbox/accounts/" + a.line + "/faults";
    // 600000 ms is ten minutes, far past the 120 s read timeout set below, so group_search has to
    // be answered while all three requests are still held.
    Admin("POST", faults, R"({"service": "check_credits", "count": 3, "delay_ms": 600000})", 201);
    std::vector<std::unique_ptr<TRawConnection>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<TRawConnection>(sandbox_->port));
        ASSERT_TRUE(waiting.back()->Send("GET /services/check_credits?line=" + a.line +
                                         "&key=" + a.key + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                         "Authorization: Basic " + EncodeBase64("user:zqv") +
                                         "\r\n\r\n"));
    }
    // Each call takes its fault as it is served.
    while (Admin("GET", faults, "", 200)["faults"].Size() != 0)
        std::this_thread::yield();
    // Reaching here means all three raw requests are waiting out their delay, with their
    // connections kept open in waiting.
    auto client = sandbox_->Client();
    client.set_read_timeout(std::chrono::seconds(120));
    const auto res =
        client.Get("/services/group_search?line=" + a.line + "&AccessKey=" + a.key, BasicAuth());
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("1001"), std::string::npos) << res->body;
}

TEST_F(SandboxAdmin, ADeletedAccountIsGoneWithItsData) {
    const TAccount a = NewAccount();
    SendMessage(a);
    Admin("DELETE", "/sandbox/accounts/" + a.line, "", 200);
    // The deleted account's key no longer opens check_credits. The account is 404 to the admin
    // API, and so is a second DELETE.
    EXPECT_EQ(FirstErrorCode(Service("/services/check_credits", a)), "100");
    Admin("GET", "/sandbox/accounts/" + a.line, "", 404);
    Admin("DELETE", "/sandbox/accounts/" + a.line, "", 404);
    // The seed account cannot be deleted: the answer is 400, and its credits stay at 1000.
    Admin("DELETE", std::string("/sandbox/accounts/") + kSeedLine, "", 400);
    EXPECT_EQ(Remaining(kSample), 1000);
    // The send made by a went with it: the sandbox is new for each test, so 0 means nothing is
    // left.
    EXPECT_EQ(sandbox_->server->store().CountSends(), 0);
}

TEST_F(SandboxAdmin, GuardsRefuseWhatAScriptWouldNotSend) {
    // Each row is one POST to /sandbox/accounts. It must be refused with its status and with an
    // error member in the body.
    struct TCase {
        const char* what;
        httplib::Headers headers;
        std::string content_type;
        std::string body;
        int status;
    };
    const auto auth = JsonAuth();
    // Built from the port the sandbox was actually bound to, since it binds port 0.
    const std::string host = "127.0.0.1:" + sandbox_->Port();
    const TCase cases[] = {
        {"no credentials", {}, "application/json", "{}", 401},
        {"a form body", auth, "application/x-www-form-urlencoded", "credits=1", 415},
        {"a text body", auth, "text/plain", "{}", 415},
        {"another site's page", auth, "application/json", "{}", 403},
        {"not JSON", auth, "application/json", "{credits: 1", 400},
        {"not an object", auth, "application/json", "[1]", 400},
        {"a member it does not know", auth, "application/json", R"({"credit": 1})", 400},
        {"credits of the wrong type", auth, "application/json", R"({"credits": "9"})", 400},
    };
    for (const auto& c : cases) {
        auto headers = c.headers;
        // The 403 row gets a foreign Origin here; no other row sends an Origin.
        if (c.status == 403)
            headers.emplace("Origin", "http://evil.example");
        const auto res =
            sandbox_->Client().Post("/sandbox/accounts", headers, c.body, c.content_type.c_str());
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
        // Matching on the opening quote and "error" accepts both an error member and an errors
        // member.
        EXPECT_NE(res->body.find("\"error"), std::string::npos) << c.what << ": " << res->body;
    }
    // Another site's page by its Referer, and the console's own page is welcome.
    auto referer = auth;
    // A foreign Referer alone is refused, even on a GET. An Origin naming the sandbox's own host
    // and port is let through.
    referer.emplace("Referer", "http://evil.example/page");
    EXPECT_EQ(sandbox_->Client().Get("/sandbox/accounts", referer)->status, 403);
    auto own = auth;
    own.emplace("Origin", "http://" + host);
    EXPECT_EQ(sandbox_->Client().Get("/sandbox/accounts", own)->status, 200);

    const TAccount a = NewAccount();
    const std::string faults = "/sandbox/accounts/" + a.line + "/faults";
    // Fault bodies are checked too. An unknown service, status together with drop, and error 999
    // are each 400. An unknown line is 404, and a negative clock advance is 400.
    Admin("POST", faults, R"({"service": "no_such", "status": 503})", 400);
    Admin("POST", faults, R"({"service": "check_credits", "status": 503, "drop": true})", 400);
    Admin("POST", faults, R"({"service": "check_credits", "error": 999})", 400);
    Admin("POST", "/sandbox/accounts/5511000000000/faults",
          R"({"service": "check_credits", "status": 503})", 404);
    Admin("POST", "/sandbox/accounts/" + a.line + "/clock", R"({"advance": -1})", 400);
    Admin("GET", "/sandbox/nothing", "", 404);
}

TEST_F(SandboxAdmin, FiftyAccountsMadeAtOnceAreFiftyDistinctAccounts) {
    std::vector<std::future<TAccount>> made;
    for (int i = 0; i < 50; ++i)
        made.push_back(std::async(std::launch::async, [this] {
            const auto res = Call("POST", "/sandbox/accounts");
            if (!res || res->status != 201)
                return TAccount{};
            const auto json = Parse(res->body);
            return TAccount{json["line"].GetString(), json["key"].GetString()};
        }));
    std::set<std::string> lines, keys;
    std::vector<TAccount> accounts;
    for (auto& f : made) {
        // get() waits for each thread before the sets are compared.
        accounts.push_back(f.get());
        lines.insert(accounts.back().line);
        keys.insert(accounts.back().key);
    }
    EXPECT_EQ(lines.size(), 50u);
    EXPECT_EQ(keys.size(), 50u);
    EXPECT_FALSE(lines.contains(""));
    for (const auto& account : accounts)
        EXPECT_EQ(Remaining(account), 1000) << account.line;
    // 51 is the seed account plus the 50 new ones.
    EXPECT_EQ(Admin("GET", "/sandbox/accounts", "", 200)["accounts"].Size(), 51u);
}

class SandboxAdminRestart : public testing::Test {
protected:
    // Each test gets a directory named by process id and test name. It is emptied first so
    // leftovers of an earlier run cannot reach it. Setting store.path puts the store in a file
    // that outlives one TTestSandbox.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("torvane-sandbox-admin-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        options_.store.path = (dir_ / "sandbox.db").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    TSandboxServerOptions options_;
};

TEST_F(SandboxAdminRestart, AccountsClocksAndFaultsSurviveARestart) {
    TAccount account;
    {
        // This sandbox is destroyed, and its server stopped, at the closing brace, before the
        // second one opens the same file.
        TTestSandbox sandbox(options_);
        auto client = sandbox.Client();
        const auto made =
            client.Post("/sandbox/accounts", JsonAuth(), R"({"credits": 7})", "application/json");
        ASSERT_TRUE(made);
        const auto json = Parse(made->body);
        account = {json["line"].GetString(), json["key"].GetString()};
        client.Post("/sandbox/accounts/" + account.line + "/clock", JsonAuth(),
                    R"({"advance": 120})", "application/json");
        client.Post("/sandbox/accounts/" + account.line + "/faults", JsonAuth(),
                    R"({"service": "check_credits", "status": 502})", "application/json");
    }
    TTestSandbox sandbox(options_);
    auto client = sandbox.Client();
    const auto clock = client.Get("/sandbox/accounts/" + account.line + "/clock", JsonAuth());
    ASSERT_TRUE(clock);
    // The new sandbox's test clock starts again at 12:00:00, so 12:02:00 shows that the 120-second
    // offset was read back from the file.
    EXPECT_STREQ(Parse(clock->body)["now"].GetString(), "2024-03-01T12:02:00");
    const std::string credits =
        "/services/check_credits?line=" + account.line + "&key=" + account.key;
    // The fault was added without a count and answers exactly one call: 502 now, then the real
    // balance of 7.
    EXPECT_EQ(client.Get(credits, BasicAuth())->status, 502);
    const auto after = client.Get(credits, BasicAuth());
    ASSERT_TRUE(after);
    EXPECT_NE(after->body.find(R"("remaining":7)"), std::string::npos) << after->body;
    // Only a hash of the key is kept.
    TSqliteConnection db(options_.store.path);
    // Reads the stored column straight from SQLite and requires that the key text does not occur
    // in it.
    auto keys = db.prepare("SELECT access_key FROM account WHERE line = ?");
    keys.bind(1, account.line);
    ASSERT_TRUE(keys.step());
    EXPECT_EQ(keys.column_text(0).find(account.key), std::string::npos);
}

TEST_F(SandboxAdminRestart, ADatabaseOfTheFirstVersionIsBroughtUpToDate) {
    {
        // Opening a store once on the file writes the current schema; the store closes at the
        // brace.
        TSandboxStoreOptions store;
        store.path = options_.store.path;
        TSandboxStore fresh(store);
    }
    {
        // What the first version wrote: no clocks, no faults.
        TSqliteConnection db(options_.store.path);
        // user_version 1 is what the store finds on its next open, so starting the sandbox has to
        // upgrade the file.
        db.exec("DROP INDEX send_account_pending; DROP TABLE fault;"
                " ALTER TABLE account DROP COLUMN clock_offset; PRAGMA user_version = 1;");
    }
    TTestSandbox sandbox(options_);
    auto client = sandbox.Client();
    const auto credits = client.Get(std::string("/services/check_credits?line=") + kSeedLine +
                                        "&key=" + kSeedAccessKey,
                                    BasicAuth());
    ASSERT_TRUE(credits);
    // The seed account's 1000 credits survive the upgrade, and a new account can be made in the
    // upgraded file.
    EXPECT_NE(credits->body.find(R"("remaining":1000)"), std::string::npos) << credits->body;
    const auto made = client.Post("/sandbox/accounts", JsonAuth(), "", "application/json");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 201) << made->body;
}

} // namespace
