// The operator console's store operations and its HTTP handler, without a
// browser (tests/browser drives the page itself).
#include "sandbox_fixture.h"
#include "uSandboxConsole.h"
#include "uSandboxStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace {

using TStore = TSandboxStore;

// The store's clock is a lambda reading `now_`, so a test moves time by assigning to it; sends
// wait 60 seconds before delivery and questions wait 300 seconds for an answer.
class ConsoleStore : public testing::Test {
protected:
    void SetUp() override {
        TSandboxStoreOptions options;
        options.send_delay_seconds = 60;
        options.question_ttl_seconds = 300;
        options.clock = [this] { return now_; };
        store_ = std::make_unique<TSandboxStore>(options);
    }

    // The helpers check that the store accepted the send and return its protocol; a refusal shows
    // up as a failed EXPECT and an empty value.
    std::string Send(const std::string& destiny, const std::string& text = "Oi") {
        auto outcome = store_->SendMessage({account_, kApp, destiny, "ref", text});
        EXPECT_TRUE(outcome.ok());
        return outcome.value;
    }
    std::string Ask(const std::string& destiny, const std::string& options = "[Sim;Não]") {
        auto outcome = store_->SendQuestion({account_, kApp, destiny, "q", "Vem?", options});
        EXPECT_TRUE(outcome.ok());
        return outcome.value;
    }
    TQuestionState Question(const std::string& protocol) {
        auto outcome = store_->QuestionState(account_, protocol);
        EXPECT_TRUE(outcome.ok());
        return outcome.value;
    }

    // Starts at the shared test start time and is only changed by the tests themselves.
    std::int64_t now_ = kTestStart;
    TAccountRef account_{kSeedLine, kSeedAccessKey};
    std::unique_ptr<TSandboxStore> store_;
};

// The message and the question are delivered by hand 10 seconds in, before their 60-second delay
// ends.
TEST_F(ConsoleStore, DeliverNowSendsAtOnceAndTheQuestionStillWaitsItsFullTime) {
    const std::string message = Send("5511988887777");
    const std::string question = Ask("5511988887777");
    now_ = kTestStart + 10;
    store_->DeliverNow(message);
    store_->DeliverNow(question);
    auto state = Question(question);
    EXPECT_TRUE(state.message.sent);
    EXPECT_EQ(state.message.sent_datehour, "2024-03-01T12:00:10");
    EXPECT_TRUE(store_->MessageState(account_, message).value.sent);
    // A second delivery of the same message is refused.
    EXPECT_THROW(store_->DeliverNow(message), ESandboxCommandError);

    // The 300-second wait starts at delivery (+10), not at the ask (+0): at +309 the question is
    // still open, and at +310 it has expired.
    now_ = kTestStart + 10 + 299;
    EXPECT_FALSE(Question(question).expired);
    now_ = kTestStart + 10 + 300;
    EXPECT_TRUE(Question(question).expired);
}

// A blank answer and a 70 KiB answer are both refused before anything happens, so the question
// stays undelivered.
TEST_F(ConsoleStore, AnsweringAPendingQuestionDeliversItFirstAndTheAnswerArrivesAsIncoming) {
    const std::string question = Ask("5511988887777");
    for (const std::string& refused : {std::string("  "), std::string(70 * 1024, 'a')}) {
        EXPECT_THROW(store_->AnswerNow(question, refused), ESandboxCommandError);
        EXPECT_FALSE(Question(question).message.sent) << "a refused answer delivered the question";
    }

    // "Amanhã" is not among the options [Sim;Não], so the answer is stored but marked incorrect.
    store_->AnswerNow(question, "Amanhã");
    const auto state = Question(question);
    EXPECT_TRUE(state.message.sent);
    EXPECT_TRUE(state.answered);
    EXPECT_EQ(state.response, "Amanhã");
    EXPECT_FALSE(state.answer_correct);

    // The answer also arrives as an incoming message in the conversation with the question's
    // destination.
    const auto conversations = store_->TakeNewConversations(account_).value;
    const auto from = std::find_if(conversations.begin(), conversations.end(),
                                   [](const auto& c) { return c.phone == "5511988887777"; });
    ASSERT_NE(from, conversations.end());
    EXPECT_EQ(from->messages.back().message, "Amanhã");
}

// Expiring a pending question first delivers it; afterwards it can neither expire again nor be
// answered.
TEST_F(ConsoleStore, ExpireNowDeliversAPendingQuestionAndEndsItsWait) {
    const std::string question = Ask("5511988887777");
    store_->ExpireNow(question);
    auto state = Question(question);
    EXPECT_TRUE(state.message.sent);
    EXPECT_TRUE(state.expired);
    EXPECT_FALSE(state.answered);
    EXPECT_THROW(store_->ExpireNow(question), ESandboxCommandError);
    EXPECT_THROW(store_->AnswerNow(question, "Sim"), ESandboxCommandError);

    // A destination that answers on delivery cannot be made to expire; nothing changes.
    const std::string answered = Ask(kAnswersFirstOption);
    EXPECT_THROW(store_->ExpireNow(answered), ESandboxCommandError);
    EXPECT_FALSE(Question(answered).message.sent);
    EXPECT_THROW(store_->AnswerNow(answered, "Não"), ESandboxCommandError);
    EXPECT_EQ(Question(answered).response, "Sim");
}

// Unknown, non-numeric, empty and negative protocols, question actions on a plain message,
// negative credits, a short sender, and a byte that is not valid UTF-8 are each refused with
// `ESandboxCommandError`.
TEST_F(ConsoleStore, ActionsRefuseWhatTheyCannotApplyTo) {
    const std::string message = Send("5511988887777");
    const std::vector<std::function<void()>> actions = {
        [&] { store_->DeliverNow("999999"); },
        [&] { store_->DeliverNow("abc"); },
        [&] { store_->DeliverNow(""); },
        [&] { store_->AnswerNow(message, "Sim"); },
        [&] { store_->ExpireNow(message); },
        [&] { store_->AnswerNow("-1", "Sim"); },
        [&] { store_->SetRemainingCredits(-1); },
        [&] { store_->AddIncoming("12", "Oi"); },
        [&] { store_->AnswerNow(message, "\xFF"); },
    };
    for (std::size_t i = 0; i < actions.size(); ++i)
        EXPECT_THROW(actions[i](), ESandboxCommandError) << "action " << i;
    // None of the refused actions delivered the message as a side effect.
    EXPECT_FALSE(store_->MessageState(account_, message).value.sent);
}

// With 1 used and 0 remaining a send is refused with the no-credits code; turning prepaid control
// off lets the next one through anyway.
TEST_F(ConsoleStore, CreditsAndThePrepaidControlDecideWhetherASendIsTaken) {
    Send("5511988887777");
    store_->SetRemainingCredits(0);
    auto account = store_->ConsoleAccount();
    EXPECT_EQ(account.used, 1);
    EXPECT_EQ(account.remaining(), 0);
    EXPECT_EQ(store_->SendMessage({account_, kApp, "5511988887777", "r", "Oi"}).errors.at(0).code,
              sandbox_errors::NoCredits().code);

    store_->SetPrepaidControl(false);
    EXPECT_FALSE(store_->ConsoleAccount().control);
    EXPECT_TRUE(store_->SendMessage({account_, kApp, "5511988887777", "r", "Oi"}).ok());
    store_->SetPrepaidControl(true);
    store_->SetRemainingCredits(5);
    EXPECT_EQ(store_->Credits(account_).value.remaining(), 5);
}

// Four sends are made in order: message, file, question, latest message.
TEST_F(ConsoleStore, SendsAreListedNewestFirstWithNamesFileAndQuestionState) {
    const std::string message = Send("1001", "Para o grupo");
    const std::string file = store_
                                 ->SendFile({account_, kApp, "5511988887777", "f", "Nota", "PDF",
                                             EncodeBase64("%PDF-1.4 tiny"), "nota.pdf"})
                                 .value;
    const std::string question = Ask("2002");
    const std::string latest = Send("5511988887777");

    // A limit of 3 returns the newest three, newest first, so the first message is left out.
    const auto sends = store_->ConsoleSends(3);
    ASSERT_EQ(sends.size(), 3u);
    EXPECT_EQ(sends[0].protocol, latest);
    EXPECT_EQ(sends[1].protocol, question);
    EXPECT_EQ(sends[1].destiny_name, "Promoções da Semana");
    EXPECT_EQ(sends[1].options, (std::vector<std::string>{"Sim", "Não"}));
    EXPECT_FALSE(sends[1].answered || sends[1].expired);
    EXPECT_EQ(sends[2].protocol, file);
    EXPECT_EQ(sends[2].file_name, "nota.pdf");
    // 13 is the byte length of "%PDF-1.4 tiny" (8 + 1 + 4) after base64 decoding.
    EXPECT_EQ(sends[2].file_size, 13);
    EXPECT_EQ(store_->ConsoleFile(file)->content, "%PDF-1.4 tiny");
    // A protocol that is not a file gives an empty result.
    EXPECT_FALSE(store_->ConsoleFile(message));

    // Pending sends whose delay ran out show as sent without any service asking first.
    now_ = kTestStart + 60;
    const auto settled = store_->ConsoleSends(10);
    EXPECT_EQ(settled.back().protocol, message);
    EXPECT_EQ(settled.back().destiny_name, "Equipe de Vendas");
    EXPECT_TRUE(settled.back().sent);
    EXPECT_EQ(settled.back().sent_datehour, "2024-03-01T12:01:00");
}

// The sends and the incoming message are one second apart, which fixes their order.
TEST_F(ConsoleStore, ConversationsMergeSendsAndIncomingPerDestination) {
    now_ = kTestStart + 1;
    const std::string sent = Send("5511977776666", "Bom dia");
    now_ = kTestStart + 2;
    store_->AddIncoming("5511977776666", "Bom dia!");
    now_ = kTestStart + 3;
    Send("1002", "Ao grupo");

    // Conversations are ordered by latest activity: the group "1002" (+3) comes before the phone
    // (+2), and inside a conversation the bubbles keep time order.
    const auto phones = store_->ConsoleConversations();
    ASSERT_GE(phones.size(), 2u);
    EXPECT_EQ(phones[0].destiny, "1002");
    EXPECT_EQ(phones[0].name, "Suporte Técnico");
    EXPECT_EQ(phones[1].destiny, "5511977776666");
    ASSERT_EQ(phones[1].bubbles.size(), 2u);
    EXPECT_TRUE(phones[1].bubbles[0].outgoing);
    EXPECT_EQ(phones[1].bubbles[0].protocol, sent);
    EXPECT_FALSE(phones[1].bubbles[1].outgoing);
    EXPECT_EQ(phones[1].bubbles[1].text, "Bom dia!");
    EXPECT_FALSE(phones[1].bubbles[1].read);

    // Taking the new conversations through the service marks the incoming bubble as read in the
    // console.
    store_->TakeNewConversations(account_);
    EXPECT_TRUE(store_->ConsoleConversations()[1].bubbles[1].read);
}

// ---- the handler ----

THttpRequest Request(std::string method, std::string path,
                     std::vector<std::pair<std::string, std::string>> headers = {},
                     std::string body = {}) {
    THttpRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return request;
}

// Returns the first header with exactly this name, compared case-sensitively, or an empty string
// when there is none.
std::string HeaderOf(const THttpResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers)
        if (key == name)
            return value;
    return {};
}

// Each case builds only the headers it names; the Referer is consulted only when there is no
// Origin, and an Origin of "null" rejects the request even with a matching Referer.
TEST(ConsoleOrigin, OnlyTheConsolesOwnOriginMayAct) {
    struct Case {
        std::string host, origin, referer;
        bool same;
    };
    // The scheme and host compare case-insensitively and port 80 matches a Host without a port; a
    // different port, https, another host name, a trailing slash, a longer host and a Referer
    // carrying the origin only in its query string all fail, as does a request missing both
    // headers or the Host.
    const Case cases[] = {
        {"127.0.0.1:13005", "http://127.0.0.1:13005", "", true},
        {"127.0.0.1:13005", "HTTP://127.0.0.1:13005", "", true},
        {"Sandbox.local", "http://sandbox.local:80", "", true},
        {"[::1]:8080", "http://[::1]:8080", "", true},
        {"127.0.0.1:13005", "", "http://127.0.0.1:13005/console/", true},
        {"127.0.0.1:13005", "", "http://127.0.0.1:13005", true},
        {"127.0.0.1:13005", "http://127.0.0.1:13006", "", false},
        {"127.0.0.1:13005", "https://127.0.0.1:13005", "", false},
        {"127.0.0.1:13005", "http://localhost:13005", "", false},
        {"127.0.0.1:13005", "null", "http://127.0.0.1:13005/console/", false},
        {"127.0.0.1:13005", "http://127.0.0.1:13005/", "", false},
        {"127.0.0.1:13005", "http://127.0.0.1:13005.evil.example", "", false},
        {"127.0.0.1:13005", "", "http://127.0.0.1:13005.evil.example/", false},
        {"127.0.0.1:13005", "", "http://evil.example/?http://127.0.0.1:13005", false},
        {"127.0.0.1:13005", "", "", false},
        {"", "http://127.0.0.1:13005", "", false},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!c.host.empty())
            headers.emplace_back("Host", c.host);
        if (!c.origin.empty())
            headers.emplace_back("Origin", c.origin);
        if (!c.referer.empty())
            headers.emplace_back("Referer", c.referer);
        EXPECT_EQ(IsSameOrigin(Request("POST", "/console/api/reset", headers)), c.same)
            << "Host " << c.host << ", Origin " << c.origin << ", Referer " << c.referer;
    }
}

// Every case carries a Host and a matching Origin, so only the method, the path and the body
// decide the result.
TEST(ConsoleHandler, AnswersEachAddressAndMethod) {
    TSandboxStore store({});
    const std::vector<std::pair<std::string, std::string>> own = {{"Host", "127.0.0.1:1"},
                                                                  {"Origin", "http://127.0.0.1:1"}};
    struct Case {
        std::string method, path;
        std::string body;
        int status;
        std::string allow;
    };
    const Case cases[] = {
        {"GET", "/console/", "", 200, ""},
        {"HEAD", "/console/console.css", "", 200, ""},
        {"GET", "/console/api/state", "", 200, ""},
        {"GET", "/console/missing.js", "", 404, ""},
        {"GET", "/console/api/nothing", "", 404, ""},
        {"POST", "/console/", "", 405, "GET, HEAD"},
        {"POST", "/console/api/state", "", 405, "GET, HEAD"},
        {"GET", "/console/api/reset", "", 405, "POST"},
        {"DELETE", "/console/api/deliver", "", 405, "POST"},
        {"POST", "/console/api/deliver", "", 400, ""},
        {"POST", "/console/api/deliver", "protocol=%ZZ", 400, ""},
        {"POST", "/console/api/credits", "remaining=lots", 400, ""},
        {"POST", "/console/api/prepaid", "on=maybe", 400, ""},
        {"POST", "/console/api/deliver", "protocol=123456", 409, ""},
        {"POST", "/console/api/incoming", "from=5511955554444&text=Ol%C3%A1", 200, ""},
        {"GET", "/console/api/file?protocol=100000", "", 404, ""},
        {"GET", "/console/api/file", "", 400, ""},
    };
    // `Request` puts the whole address in `path`, so the query is split off at '?' the way the
    // server would.
    for (const auto& c : cases) {
        auto request = Request(c.method, c.path, own, c.body);
        if (const auto mark = c.path.find('?'); mark != std::string::npos) {
            request.path = c.path.substr(0, mark);
            request.query = c.path.substr(mark + 1);
        }
        const auto response = HandleConsole(store, request);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path << " " << c.body;
        // Only the 405 answers name the allowed methods; the others have no Allow header.
        EXPECT_EQ(HeaderOf(response, "Allow"), c.allow) << c.method << " " << c.path;
        // Every answer, errors included, carries nosniff and a Content-Security-Policy.
        EXPECT_EQ(HeaderOf(response, "X-Content-Type-Options"), "nosniff") << c.path;
        EXPECT_NE(HeaderOf(response, "Content-Security-Policy"), "") << c.path;
    }
    // "/console" without the slash is redirected permanently to "/console/".
    const auto redirect = HandleConsole(store, Request("GET", "/console"));
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(HeaderOf(redirect, "Location"), "/console/");
}

// The console shows and drives the account it has selected, and lists every
// account for the selector with the sample first.
TEST(ConsoleHandler, ShowsAndDrivesTheSelectedAccount) {
    // The new account gets its own send, a clock 90 seconds ahead and a fault for two
    // check_credits calls, none of which the sample has.
    TSandboxStore store({});
    const auto made = store.CreateAccount(10);
    ASSERT_TRUE(
        store.SendMessage({{made.line, made.key}, kApp, "5511988887777", "r", "Só dela"}).ok());
    store.AdvanceClock(made.line, 90);
    store.AddFault(made.line, {"check_credits", 2, EFaultKind::Status, 503});

    THttpRequest state = Request("GET", "/console/api/state");
    state.query = "line=" + made.line;
    const auto shown = HandleConsole(store, state);
    ASSERT_EQ(shown.status, 200);
    EXPECT_NE(shown.body.find("Só dela"), std::string::npos);
    EXPECT_NE(shown.body.find(R"("clock_offset":90)"), std::string::npos) << shown.body;
    EXPECT_NE(
        shown.body.find(
            R"("faults":[{"service":"check_credits","count":2,"kind":"status","value":503}])"),
        std::string::npos)
        << shown.body;
    // The accounts list puts the sample first, flagged true, then the new line flagged false.
    EXPECT_NE(shown.body.find(std::string(R"("accounts":[{"line":")") + kSeedLine +
                              R"(","sample":true},{"line":")" + made.line +
                              R"(","sample":false}])"),
              std::string::npos)
        << shown.body;
    // Without `line` the state shows the sample account, which lacks the new account's send.
    const auto sample = HandleConsole(store, Request("GET", "/console/api/state"));
    EXPECT_EQ(sample.body.find("Só dela"), std::string::npos);

    const std::vector<std::pair<std::string, std::string>> own = {{"Host", "127.0.0.1:1"},
                                                                  {"Origin", "http://127.0.0.1:1"}};
    // `line` in the form body picks the account to change; the sample keeps its 1000 credits.
    const auto set = HandleConsole(
        store, Request("POST", "/console/api/credits", own, "remaining=3&line=" + made.line));
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(store.FindAccount(made.line).remaining(), 3);
    EXPECT_EQ(store.FindAccount(kSeedLine).remaining(), 1000);

    // An unknown line gives 404 instead of falling back to the sample.
    state.query = "line=5511000000000";
    EXPECT_EQ(HandleConsole(store, state).status, 404);
}

TEST(ConsoleHandler, ServesTheFilesOfTheConsoleFolderByteForByte) {
    TSandboxStore store({});
    // "index.html" is served at "/console/" itself, the other files under their own names.
    for (const char* name : {"index.html", "console.css", "console.js", "icon.svg"}) {
        std::ifstream file(std::string(TORVANE_CONSOLE_DIR) + "/" + name, std::ios::binary);
        ASSERT_TRUE(file) << name;
        const std::string expected{std::istreambuf_iterator<char>(file), {}};
        const auto path =
            std::string("/console/") + (name == std::string("index.html") ? "" : name);
        const auto response = HandleConsole(store, Request("GET", path));
        EXPECT_EQ(response.body, expected) << name;
    }
}

// A POST from another origin gets 403, and the state read before and after is identical.
TEST(ConsoleHandler, ForeignActionsChangeNothing) {
    TSandboxStore store({});
    const auto before = HandleConsole(store, Request("GET", "/console/api/state")).body;
    const auto refused =
        HandleConsole(store, Request("POST", "/console/api/credits",
                                     {{"Host", "127.0.0.1:1"}, {"Origin", "http://evil.example"}},
                                     "remaining=0"));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(HandleConsole(store, Request("GET", "/console/api/state")).body, before);
}

// With the console handler installed, a request without credentials gets 401 and a challenge; with
// credentials and the sandbox's own Origin the action is applied.
TEST(ConsoleServer, TheConsoleIsBehindTheBasicCredentials) {
    TSandboxServerOptions options;
    options.console = HandleConsole;
    TTestSandbox sandbox(options);
    auto client = sandbox.Client();
    const auto anonymous = client.Get("/console/");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
    EXPECT_TRUE(anonymous->has_header("WWW-Authenticate"));

    httplib::Headers headers = BasicAuth();
    headers.emplace("Origin", "http://127.0.0.1:" + sandbox.Port());
    const auto acted = client.Post("/console/api/credits", headers, "remaining=3",
                                   "application/x-www-form-urlencoded");
    ASSERT_TRUE(acted);
    EXPECT_EQ(acted->status, 200) << acted->body;
    EXPECT_EQ(sandbox.server->store().ConsoleAccount().remaining(), 3);

    // A server built without `console` answers 404 on "/console/" even with valid credentials.
    TSandboxServerOptions without;
    TTestSandbox plain(without);
    const auto unknown = plain.Client().Get("/console/", BasicAuth());
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

} // namespace
