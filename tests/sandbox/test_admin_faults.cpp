// Faults that act before or after the call, Retry-After, the destinations that
// never receive, and the list of what an account sent, on a sandbox on loopback.
#include "admin_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using SandboxFaults = SandboxAdmin;

// Gives "" when the member is missing or is not a string, so a wrong answer fails the comparison
// instead of reaching GetString on a value of another type.
std::string Text(const rapidjson::Value& object, const char* key) {
    return object.HasMember(key) && object[key].IsString() ? object[key].GetString() : "";
}

// Every kind of fault, before and after the call, on a send: whether the send is
// stored and its credit used, and what the caller gets.
TEST_F(SandboxFaults, EachKindActsBeforeOrAfterTheCall) {
    // The four things a caller can see: a bare 503, an error body with code 300, a normal result,
    // or no answer at all.
    enum class EGot { Status503, Error300, Result, Nothing };
    struct TCase {
        const char* fault;
        const char* when; // as the fault list shows it, the default included
        // Whether the send is stored and its credit spent, checked below as 999 against 1000
        // credits and one against zero listed messages.
        bool processed;
        EGot got;
    };
    // Cases without "when" show the default: a status, an error or a drop acts before the call, a
    // delay after it. A delay lets the send through on either side, while a drop after the call
    // stores the send yet gives the caller nothing.
    const TCase cases[] = {
        {R"("status": 503)", "before", false, EGot::Status503},
        {R"("status": 503, "when": "before")", "before", false, EGot::Status503},
        {R"("status": 503, "when": "after")", "after", true, EGot::Status503},
        {R"("error": 300, "when": "before")", "before", false, EGot::Error300},
        {R"("error": 300, "when": "after")", "after", true, EGot::Error300},
        {R"("delay_ms": 50)", "after", true, EGot::Result},
        {R"("delay_ms": 50, "when": "before")", "before", true, EGot::Result},
        {R"("drop": true)", "before", false, EGot::Nothing},
        {R"("drop": true, "when": "after")", "after", true, EGot::Nothing},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.fault);
        // A fresh account for each case keeps one case's fault, credit and stored send out of the
        // next; each starts at 1000 credits, as the check on Remaining assumes.
        const TAccount a = NewAccount();
        const std::string faults = "/sandbox/accounts/" + a.line + "/faults";
        const auto listed = Admin(
            "POST", faults, std::string(R"({"service": "message_send", )") + c.fault + "}", 201);
        // The POST answers with the account's fault list, where the one fault just added sits at
        // index 0 with its "when" filled in.
        EXPECT_EQ(Text(listed["faults"][0], "when"), c.when);
        const auto res = Service("/services/message_send", a,
                                 "&destiny=5511999990000&reference=r&text=Oi", "App=B");
        switch (c.got) {
        case EGot::Status503:
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 503);
            // A fault status comes with an empty body, not an error object.
            EXPECT_EQ(res->body, "");
            break;
        case EGot::Error300:
            EXPECT_EQ(FirstErrorCode(res), "300");
            break;
        case EGot::Result:
            ASSERT_TRUE(res);
            EXPECT_NE(res->body.find("\"result\""), std::string::npos) << res->body;
            break;
        case EGot::Nothing:
            // A dropped call gets no response, so Service gives an empty result.
            EXPECT_FALSE(res);
            break;
        }
        // For example, a 503 after the call leaves 999: the send ran and spent its credit before
        // the fault took the place of its answer.
        EXPECT_EQ(Remaining(a), c.processed ? 999 : 1000);
        const auto sent = Admin("GET", "/sandbox/accounts/" + a.line + "/messages", "", 200);
        EXPECT_EQ(sent["messages"].Size(), c.processed ? 1u : 0u);
    }
}

// A delay before the call holds it unprocessed for as long as it lasts.
TEST_F(SandboxFaults, ADelayBeforeTheCallStoresNothingWhileItWaits) {
    const TAccount a = NewAccount();
    const std::string faults = "/sandbox/accounts/" + a.line + "/faults";
    // 600000 ms is ten minutes, far past the test's run, so the call stays held until the sandbox
    // shuts down.
    Admin("POST", faults, R"({"service": "message_send", "delay_ms": 600000, "when": "before"})",
          201);
    // A raw connection sends the request and does not wait for the answer, which a client call
    // would block on for the whole delay.
    TRawConnection waiting(sandbox_->port);
    const std::string body = "App=B&AccessKey=" + a.key;
    ASSERT_TRUE(waiting.Send("POST /services/message_send?line=" + a.line +
                             "&destiny=5511999990000&reference=r&text=Oi HTTP/1.1\r\n"
                             "Host: 127.0.0.1\r\nAuthorization: Basic " +
                             EncodeBase64("user:zqv") +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body));
    // The call takes its fault as it is served.
    while (Admin("GET", faults, "", 200)["faults"].Size() != 0)
        std::this_thread::yield();
    // Once the list is empty the call has taken the fault and is inside its delay; the credit is
    // untouched and nothing is stored while it waits.
    EXPECT_EQ(Remaining(a), 1000);
    EXPECT_EQ(Admin("GET", "/sandbox/accounts/" + a.line + "/messages", "", 200)["messages"].Size(),
              0u);
}

// A fault's retry_after goes out as the Retry-After header and is shown in the fault list.
TEST_F(SandboxFaults, RetryAfterGoesOutWithA429OrA503Only) {
    const TAccount a = NewAccount();
    const std::string faults = "/sandbox/accounts/" + a.line + "/faults";
    const auto listed = Admin(
        "POST", faults, R"({"service": "check_credits", "status": 429, "retry_after": 30})", 201);
    EXPECT_EQ(listed["faults"][0]["retry_after"].GetInt(), 30);
    const auto res = Service("/services/check_credits", a);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 429);
    EXPECT_EQ(res->get_header_value("Retry-After"), "30");
    // Without retry_after no Retry-After, and the list leaves the member out.
    const auto plain = Admin("POST", faults, R"({"service": "check_credits", "status": 503})", 201);
    // The member is left out of the list, not written as null or zero.
    EXPECT_FALSE(plain["faults"][0].HasMember("retry_after"));
    EXPECT_FALSE(Service("/services/check_credits", a)->has_header("Retry-After"));

    // Each is refused with 400 and an error text: retry_after with status 500 or with a drop,
    // retry_after of 86401 or of -1, and a "when" that is an unknown word or not a string.
    for (const char* refused : {R"({"service": "*", "status": 500, "retry_after": 1})",
                                R"({"service": "*", "drop": true, "retry_after": 1})",
                                R"({"service": "*", "status": 429, "retry_after": 86401})",
                                R"({"service": "*", "status": 429, "retry_after": -1})",
                                R"({"service": "*", "status": 429, "when": "later"})",
                                R"({"service": "*", "status": 429, "when": true})"}) {
        SCOPED_TRACE(refused);
        const auto json = Admin("POST", faults, refused, 400);
        EXPECT_FALSE(Text(json, "error").empty());
    }
}

// Sends to the destination that fails delivery are never sent; those to the one
// that never delivers stay pending, whatever the clock.
TEST_F(SandboxFaults, DestinationsThatNeverReceive) {
    const TAccount a = NewAccount();
    // Four sends on one account: a message to the destination that fails delivery, one to the
    // destination that never delivers, a question to the first, and a message to the default
    // destination.
    const std::string failed = SendMessage(a, kFailsDelivery);
    const std::string pending = SendMessage(a, kNeverDelivered);
    const std::string question = SendQuestion(a, kFailsDelivery);
    const std::string delivered = SendMessage(a);
    // Moving the account's clock on 31536000 seconds, 365 days, leaves the pending send pending,
    // so that state comes from its destination and not from too little time.
    Admin("POST", "/sandbox/accounts/" + a.line + "/clock", R"({"advance": 31536000})", 200);

    struct TCase {
        std::string protocol;
        const char* service;
        const char* error;
        const char* sent;
        const char* state; // in the messages list
    };
    // "error" and "sent" come back from the search services as the strings "true" and "false".
    const TCase cases[] = {
        {failed, "message_search", "true", "false", "failed"},
        {question, "question_search", "true", "false", "failed"},
        {pending, "message_search", "false", "false", "pending"},
        {delivered, "message_search", "false", "true", "sent"},
    };
    // The list is read once, after the clock moved, and each case looks for its protocol in it.
    const auto listed = Admin("GET", "/sandbox/accounts/" + a.line + "/messages", "", 200);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.protocol);
        const auto res =
            Service(std::string("/services/") + c.service, a, "&protocol=" + c.protocol);
        ASSERT_TRUE(res);
        const auto json = Parse(res->body);
        EXPECT_EQ(Text(json, "error"), c.error) << res->body;
        EXPECT_EQ(Text(json, "sent"), c.sent) << res->body;
        bool found = false;
        // A protocol that is not in the list leaves found false, and the case fails.
        for (const auto& message : listed["messages"].GetArray())
            if (Text(message, "protocol") == c.protocol) {
                found = true;
                EXPECT_EQ(Text(message, "state"), c.state);
            }
        EXPECT_TRUE(found);
    }
}

// A message, a file and a question are listed newest first; "more" tells whether a limit cut the
// list short.
TEST_F(SandboxFaults, MessagesListsEverySendNewestFirst) {
    const TAccount a = NewAccount();
    const std::string message = SendMessage(a);
    // The file's fields travel in the body, with its content as base64 in "stream"; the listed
    // size is checked below.
    const auto file =
        Service("/services/file_send", a, "&destiny=1001&reference=f",
                "app=B&key=" + a.key + "&text=&type=PDF&filename=a.pdf&stream=JVBERi0xLjQK");
    ASSERT_TRUE(file);
    ASSERT_NE(file->body.find("\"result\""), std::string::npos) << file->body;
    // The question is sent last, so it heads the list.
    const std::string question = SendQuestion(a, kAnswersFirstOption);
    const std::string path = "/sandbox/accounts/" + a.line + "/messages";

    const auto all = Admin("GET", path, "", 200);
    EXPECT_EQ(Text(all, "line"), a.line);
    EXPECT_FALSE(all["more"].GetBool());
    ASSERT_EQ(all["messages"].Size(), 3u);
    const auto& newest = all["messages"][0];
    EXPECT_EQ(Text(newest, "protocol"), question);
    EXPECT_EQ(Text(newest, "kind"), "question");
    EXPECT_EQ(newest["question"]["options"].Size(), 2u);
    EXPECT_EQ(Text(newest["question"], "state"), "waiting");
    const auto& sentFile = all["messages"][1];
    EXPECT_EQ(Text(sentFile, "kind"), "file");
    EXPECT_EQ(Text(sentFile, "destiny_name"), "Equipe de Vendas");
    EXPECT_EQ(Text(sentFile["file"], "name"), "a.pdf");
    EXPECT_EQ(sentFile["file"]["size"].GetInt(), 9);
    EXPECT_EQ(Text(all["messages"][2], "protocol"), message);
    EXPECT_EQ(Text(all["messages"][2], "state"), "pending");
    EXPECT_FALSE(all["messages"][2].HasMember("file"));

    // A limit of 2 out of three sends gives the two newest and more=true; a limit of 3 takes them
    // all, so more is false.
    const auto two = Admin("GET", path + "?limit=2", "", 200);
    EXPECT_TRUE(two["more"].GetBool());
    ASSERT_EQ(two["messages"].Size(), 2u);
    EXPECT_EQ(Text(two["messages"][0], "protocol"), question);
    EXPECT_FALSE(Admin("GET", path + "?limit=3", "", 200)["more"].GetBool());

    auto client = sandbox_->Client();
    // HEAD on the list answers 200 with no body.
    const auto head = client.Head(path, JsonAuth());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->body, "");

    // A line with no account is 404.
    Admin("GET", "/sandbox/accounts/5511980000000/messages", "", 404);
    // Each is 400: a limit of 0 or 10001, a limit that is not a number or is empty, an unknown
    // parameter, and limit given twice.
    for (const char* bad :
         {"?limit=0", "?limit=10001", "?limit=x", "?limit=", "?count=2", "?limit=1&limit=2"}) {
        SCOPED_TRACE(bad);
        Admin("GET", path + bad, "", 400);
    }
    // The list takes no POST.
    EXPECT_EQ(Call("POST", path)->status, 405);
}

} // namespace
