// What the admin API and the console refuse or bound, against a sandbox on
// loopback: bodies that nest without end, name a member twice or are not
// UTF-8, HEAD on the admin reads, reason phrases, the cap on accounts, the
// console's bounded account list and the clock's last second.
#include "sandbox_fixture.h"

#include "api/uUtf8.h"
#include "uSandboxClock.h"
#include "uSandboxConsole.h"
#include "uSandboxJsonWriter.h"
#include "uSandboxTransport.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

namespace {

using namespace std::chrono_literals;

// The same credentials as JsonAuth, as a raw header line for requests sent over TRawConnection.
const std::string kAuthHeader = "Authorization: Basic " + EncodeBase64("user:zqv") + "\r\n";
const std::string kSample = std::string("/sandbox/accounts/") + kSeedLine;

httplib::Headers JsonAuth() {
    return {{"Authorization", "Basic " + EncodeBase64("user:zqv")}};
}

// The answer's body read as a JSON object; fails the test when it is not one in UTF-8.
rapidjson::Document JsonObject(const std::string& body) {
    EXPECT_TRUE(IsValidUtf8(body)) << body;
    rapidjson::Document document;
    document.Parse(body.c_str(), body.size());
    EXPECT_FALSE(document.HasParseError()) << body;
    // A body that does not parse, or is not an object, is read as {}, so ErrorOf gives "" and the
    // caller's own check fails.
    if (document.HasParseError() || !document.IsObject())
        document.Parse("{}");
    return document;
}

std::string ErrorOf(const std::string& body) {
    const auto json = JsonObject(body);
    return json.HasMember("error") && json["error"].IsString() ? json["error"].GetString() : "";
}

// status is 0 and the body "" when no response comes back.
std::string Post(TTestSandbox& sb, const std::string& path, const std::string& body, int& status) {
    const auto res = sb.Client().Post(path, JsonAuth(), body, "application/json");
    status = res ? res->status : 0;
    return res ? res->body : "";
}

// An empty POST creates an account; gives its line, or "" when the answer has none.
std::string NewLine(TTestSandbox& sb) {
    int status = 0;
    const auto json = JsonObject(Post(sb, "/sandbox/accounts", "", status));
    EXPECT_EQ(status, 201);
    return json.HasMember("line") ? json["line"].GetString() : "";
}

TEST(SandboxAdminLimits, BodiesItCannotTakeAre400WithTheReasonAndTheSandboxLivesOn) {
    TTestSandbox sb;
    // 200000 opening brackets that never close: the refusal comes from the depth limit of 16
    // before the parser reaches the end.
    const std::string deep_arrays(200'000, '[');
    std::string deep_objects;
    for (int i = 0; i < 100'000; ++i)
        deep_objects += "{\"a\":";
    const struct {
        const char* what;
        std::string path;
        std::string body;
        std::string reason;
    } cases[] = {
        {"200000 arrays deep, for an unknown line", "/sandbox/accounts/5511000000000/clock",
         deep_arrays, "nests deeper than 16 levels"},
        {"200000 arrays deep", "/sandbox/accounts", deep_arrays, "nests deeper than 16 levels"},
        {"objects deep in a member", kSample + "/faults", "{\"service\":" + deep_objects,
         "nests deeper than 16 levels"},
        {"a member given twice", "/sandbox/accounts", R"({"credits":5,"credits":-3})",
         "\"credits\" is given twice"},
        {"a member given twice, the same value", kSample + "/clock",
         R"({"advance":5,"advance":5})", "\"advance\" is given twice"},
        {"a string not UTF-8", kSample + "/incoming", "{\"from\":\"\xff\xfe\",\"text\":\"x\"}",
         "not JSON: Invalid encoding"},
        {"a NUL byte after the object", "/sandbox/accounts", std::string("{}\0{}", 5),
         "NUL byte"},
        {"a nested value where a number goes", "/sandbox/accounts", R"({"credits":[1]})",
         "\"credits\" must be a whole number"},
    };
    // Every case must answer 400 with its reason inside the error text.
    for (const auto& c : cases) {
        int status = 0;
        const std::string body = Post(sb, c.path, c.body, status);
        EXPECT_EQ(status, 400) << c.what << ": " << body;
        EXPECT_NE(ErrorOf(body).find(c.reason), std::string::npos) << c.what << ": " << body;
    }
    // Nothing was taken, and the sandbox still answers.
    const auto listed = sb.Client().Get("/sandbox/accounts", JsonAuth());
    ASSERT_TRUE(listed);
    // Only the sample account is listed and its clock offset is still 0, so no refused body
    // created an account or moved a clock.
    EXPECT_EQ(JsonObject(listed->body)["accounts"].Size(), 1u);
    const auto clock = sb.Client().Get(kSample + "/clock", JsonAuth());
    ASSERT_TRUE(clock);
    EXPECT_EQ(JsonObject(clock->body)["clock_offset"].GetInt(), 0);
}

// A refusal that echoes what it was sent stays UTF-8 JSON, whatever the bytes:
// the admin body's strings are refused unless UTF-8 (above), and whatever else
// reaches a message has its stray bytes written as U+FFFD.
TEST(SandboxAdminLimits, AnEchoedValueThatIsNotUtf8IsWrittenAsReplacementCharacters) {
    // Failure builds the answer without a server; the two stray bytes in the echoed sender each
    // become EF BF BD.
    const THttpResponse answer =
        sandbox_json::Failure(400, "the sender must be a phone number, not '55\xff\xfe" "11'", {});
    EXPECT_EQ(ErrorOf(answer.body),
              "the sender must be a phone number, not '55\xEF\xBF\xBD\xEF\xBF\xBD" "11'");
}

TEST(SandboxAdminLimits, HeadOnTheAdminReadsAnswersAsGetWithoutTheBody) {
    TTestSandbox sb;
    // Each admin read, fetched once with GET so its body length can be compared with the HEAD
    // answer.
    for (const std::string& path : {std::string("/sandbox/accounts"), kSample, kSample + "/clock",
                                    kSample + "/faults"}) {
        const auto get = sb.Client().Get(path, JsonAuth());
        ASSERT_TRUE(get) << path;
        ASSERT_EQ(get->status, 200) << path;
        TRawConnection connection(sb.port);
        connection.Send("HEAD " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuthHeader +
                        "Connection: close\r\n\r\n");
        const std::string answer = connection.ReadUntilClosed(30s);
        EXPECT_EQ(StatusOf(answer), 200) << path << ": " << answer;
        // HEAD gives the Content-Length of the GET body but sends no body.
        EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(get->body.size()) + "\r\n"),
                  std::string::npos)
            << path << ": " << answer;
        EXPECT_EQ(BodyOf(answer), "") << path;
    }
    // /incoming takes only POST, so HEAD is 405 and names POST in Allow.
    TRawConnection connection(sb.port);
    connection.Send("HEAD " + kSample + "/incoming HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuthHeader +
                    "Connection: close\r\n\r\n");
    const std::string answer = connection.ReadUntilClosed(30s);
    EXPECT_EQ(StatusOf(answer), 405) << answer;
    EXPECT_NE(answer.find("\r\nAllow: POST\r\n"), std::string::npos) << answer;
}

TEST(SandboxAdminLimits, EveryStatusItWritesCarriesItsReasonPhrase) {
    TTestSandbox sb;
    // Host names another site: 421.
    TRawConnection misdirected(sb.port);
    // A Host that is not loopback gets 421; rfind at position 0 checks that the answer starts with
    // the status line.
    misdirected.Send("GET /sandbox/accounts HTTP/1.1\r\nHost: evil.example\r\n" + kAuthHeader +
                     "Connection: close\r\n\r\n");
    EXPECT_EQ(misdirected.ReadUntilClosed(30s).rfind("HTTP/1.1 421 Misdirected Request\r\n", 0),
              0u);
    // A fault answers with any status it is given.
    int status = 0;
    // 451 is a status the sandbox never writes of itself; count 200 keeps the fault in place for
    // the call below.
    Post(sb, kSample + "/faults", R"({"service": "check_credits", "count": 200, "status": 451})",
         status);
    ASSERT_EQ(status, 201);
    TRawConnection faulted(sb.port);
    faulted.Send(std::string("GET /services/check_credits?line=") + kSeedLine + "&key=" +
                 kSeedAccessKey + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuthHeader +
                 "Connection: close\r\n\r\n");
    EXPECT_EQ(faulted.ReadUntilClosed(30s).rfind("HTTP/1.1 451 Unavailable For Legal Reasons\r\n", 0),
              0u);
    // Every status the sandbox writes of itself, and every one a fault may ask for
    // that has a registered name, has that name.
    for (int code : {200, 201, 301, 400, 401, 403, 404, 405, 408, 409, 413, 414, 415, 421, 431,
                     500, 503})
        EXPECT_STRNE(HttpReasonPhrase(code), "") << code;
    // No 4xx or 5xx code gives "Unknown"; one with no registered name, such as 599, gives "".
    for (int code = 400; code <= 599; ++code)
        EXPECT_STRNE(HttpReasonPhrase(code), "Unknown") << code;
    EXPECT_STREQ(HttpReasonPhrase(599), "");
}

TEST(SandboxAdminLimits, AccountsBeyondTheCapAreRefusedUntilOneIsDeleted) {
    TSandboxServerOptions options;
    // The cap counts the accounts created, not the sample, so three creations fill it.
    options.store.max_accounts = 3;
    TTestSandbox sb(options);
    std::vector<std::string> lines;
    for (int i = 0; i < 3; ++i)
        lines.push_back(NewLine(sb));
    int status = 0;
    // The fourth is refused with 409, and the error names the cap and the option that raises it.
    const std::string refused = Post(sb, "/sandbox/accounts", R"({"credits": 1})", status);
    EXPECT_EQ(status, 409) << refused;
    EXPECT_NE(ErrorOf(refused).find("limit of 3 accounts besides the sample"), std::string::npos)
        << refused;
    EXPECT_NE(ErrorOf(refused).find("--max-accounts"), std::string::npos) << refused;
    // Deleting one account frees a place, and the next creation succeeds.
    ASSERT_TRUE(sb.Client().Delete("/sandbox/accounts/" + lines[0], JsonAuth()));
    EXPECT_FALSE(NewLine(sb).empty());
}

TEST(SandboxAdminLimits, TheConsoleListsABoundedPageOfAccountsAndFindsTheOthers) {
    TSandboxServerOptions options;
    // The console is served only when a handler is given in the options.
    options.console = HandleConsole;
    TTestSandbox sb(options);
    std::vector<std::string> lines;
    // 80 accounts plus the sample make 81 in all.
    for (int i = 0; i < 80; ++i)
        lines.push_back(NewLine(sb));
    const auto state = [&](const std::string& query) {
        const auto res = sb.Client().Get("/console/api/state" + query, JsonAuth());
        EXPECT_TRUE(res) << query;
        EXPECT_EQ(res ? res->status : 0, 200) << query;
        return JsonObject(res ? res->body : "{}");
    };
    const auto listed = [](const rapidjson::Document& json) {
        std::vector<std::string> out;
        for (const auto& a : json["accounts"].GetArray())
            out.push_back(a["line"].GetString());
        return out;
    };

    const auto first = state("");
    const auto page = listed(first);
    // The first page holds 51 lines: the sample, then the first 50 created in creation order;
    // accounts_more says others exist.
    ASSERT_EQ(page.size(), 51u);
    EXPECT_EQ(page[0], kSeedLine);
    EXPECT_EQ(page[1], lines[0]);
    EXPECT_EQ(first["accounts_total"].GetInt(), 81);
    EXPECT_TRUE(first["accounts_more"].GetBool());

    // An account past the page is listed while it is shown, and found by its digits.
    const auto shown = listed(state("?line=" + lines[79]));
    // Showing the 80th account adds it to the page right after the sample, 52 lines in all.
    EXPECT_EQ(shown.size(), 52u);
    EXPECT_EQ(shown[1], lines[79]);
    const auto found = state("?find=" + lines[79]);
    // A search lists the sample first, then the lines that match; nothing more is left, so
    // accounts_more is false.
    EXPECT_EQ(listed(found), (std::vector<std::string>{kSeedLine, lines[79]}));
    EXPECT_FALSE(found["accounts_more"].GetBool());
    // A search that no created line matches still lists the sample.
    EXPECT_EQ(listed(state("?find=4")), std::vector<std::string>{kSeedLine});

    // A search with a character that is not a digit is refused with 400.
    const auto bad = sb.Client().Get("/console/api/state?find=55x", JsonAuth());
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400) << bad->body;
}

TEST(SandboxAdminLimits, TheClockStopsAtTheLastSecondOfYear9999) {
    TTestSandbox sb;
    const std::int64_t last = LastClockSecond();
    EXPECT_EQ(FormatLocalDateTime(last), "9999-12-31T23:59:59"); // the tests run with TZ=UTC
    // sb.now is the machine's time as the sandbox reads it; 100 seconds before the last one, an
    // advance of 100 lands on it exactly.
    sb.now = last - 100;
    int status = 0;
    const std::string moved = Post(sb, kSample + "/clock", R"({"advance": 100})", status);
    EXPECT_EQ(status, 200) << moved;
    EXPECT_NE(moved.find("\"now\":\"9999-12-31T23:59:59\""), std::string::npos) << moved;

    // One second more would pass the last second, so it is refused with 400.
    const std::string refused = Post(sb, kSample + "/clock", R"({"advance": 1})", status);
    EXPECT_EQ(status, 400) << refused;
    EXPECT_NE(ErrorOf(refused).find("cannot go past 9999-12-31T23:59:59"), std::string::npos)
        << refused;
    // The largest int64 advance is refused too, rather than wrapping the clock round.
    const std::string huge = Post(sb, kSample + "/clock", R"({"advance": 9223372036854775807})",
                                  status);
    EXPECT_EQ(status, 400) << huge;

    // The machine's clock going on does not carry a date into year 10000.
    sb.now = last + 3600;
    // With the machine's time an hour past the last second, the clock still reads the last second.
    const auto clock = sb.Client().Get(kSample + "/clock", JsonAuth());
    ASSERT_TRUE(clock);
    EXPECT_STREQ(JsonObject(clock->body)["now"].GetString(), "9999-12-31T23:59:59");
}

} // namespace
