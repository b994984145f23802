// What `torvane --json` and `--reading` print for answers the readings treat
// with care: the service's zone-less date-times and a send without protocol.
#include "CaptureServer.h"
#include "CliProcess.h"

#include "uSandboxServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <regex>

namespace {

namespace fs = std::filesystem;
using cli_test::kKey;
using cli_test::kLine;
using cli_test::Trace;
using cli_test::TRun;

// Runs torvane against Port, in the time zone Tz, in a scratch folder of its own.
TRun Torvane(const std::vector<std::string>& Args, int Port, const std::string& Tz = "UTC") {
    const fs::path Dir = fs::temp_directory_path() /
                         ("torvane-cli-json-" + std::to_string(::getpid()) + "-" +
                          testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Dir);
    std::vector<std::string> Argv{TORVANE_CLI_BINARY};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    TRun Result = cli_test::RunProcess(
        {.Argv = std::move(Argv),
         .Dropped = {"TORVANE_BASIC_USER", "TORVANE_BASIC_PASSWORD", "LC_ALL", "LANGUAGE"},
         .Env = {{"TORVANE_HOST", "127.0.0.1"},
                 {"TORVANE_PORT", std::to_string(Port)},
                 {"TORVANE_LINE", kLine},
                 {"TORVANE_ACCESS_KEY", kKey},
                 {"LANG", "pt_BR.UTF-8"},
                 {"TZ", Tz}}},
        Dir);
    fs::remove_all(Dir);
    return Result;
}

// The value of Key in a flat JSON text, as written there.
std::string Member(const std::string& Json, const std::string& Key) {
    std::smatch Match;
    const std::regex Pattern("\"" + Key + "\":\"([^\"]*)\"");
    return std::regex_search(Json, Match, Pattern) ? Match[1].str() : std::string("(none)");
}

} // namespace

// The service's date-times name no zone: --json keeps them so, in a zone west
// of UTC as anywhere, instead of labelling the service's clock time UTC.
TEST(CliJson, DateTimesOfTheAnswerStayZoneLess) {
    std::atomic<std::int64_t> Now{1797199118}; // 2026-12-13, evening in the sandbox's zone
    TSandboxServerOptions Options;
    Options.store.send_delay_seconds = 5;
    Options.store.clock = [&Now] { return Now.load(); };
    TSandboxServer Sandbox(Options);
    const int Port = Sandbox.Bind("127.0.0.1", 0);
    Sandbox.Start();

    for (const std::string Tz : {"<-03>3", "America/Sao_Paulo", "UTC"}) {
        SCOPED_TRACE(Tz);
        const TRun Sent = Torvane({"message-send", "--destiny", "5511930004321", "--text", "x",
                                   "--reading"},
                                  Port, Tz);
        ASSERT_EQ(Sent.Exit, 0) << Trace(Sent);
        Now += 5; // the message is sent once its delay has passed
        const std::string Protocol = Sent.Out.substr(0, Sent.Out.find('\n'));
        const TRun Raw = Torvane({"message-search", "--protocol", Protocol}, Port, Tz);
        const TRun Json = Torvane({"message-search", "--protocol", Protocol, "--json"}, Port, Tz);
        ASSERT_EQ(Json.Exit, 0) << Trace(Json);
        const std::string Answered = Member(Raw.Out, "sent_datehour");
        ASSERT_TRUE(std::regex_match(Answered, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
            << Raw.Out;
        EXPECT_EQ(Member(Json.Out, "sent_datehour"), Answered + ".000") << Json.Out;
    }
    Sandbox.Stop();
}

// A send answered with a result that holds no protocol is the service's record:
// the reading shows it empty, --json writes it, and the status says success.
TEST(CliJson, SendWithoutProtocolIsTheRecordItIs) {
    struct TCase {
        std::string Answer;
        std::vector<std::string> Args;
        std::string Reading; // the message send replaces the text; the others add a line
    };
    const TCase Cases[] = {
        {"{}", {"message-send", "--destiny", "1", "--text", "t"}, ""},
        {R"({"result":""})", {"message-send", "--destiny", "1", "--text", "t"}, ""},
        {"{}", {"question-send", "--destiny", "1", "--text", "t", "--question", "[1;2]"}, "\n"},
        {R"({"result":""})", {"file-send", "--destiny", "1", "--text", "t", "--type", "PDF",
                              "--title", "a.pdf", "--file", TORVANE_SAMPLES_DIR "/Danfe.pdf"},
         "\n"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Args.front() + " " + Case.Answer);
        client_test::TCaptureServer Server(
            client_test::Answer(client_test::Response("HTTP/1.1 200 OK", Case.Answer)));
        for (const char* Mode : {"--reading", "--json"}) {
            auto Args = Case.Args;
            Args.push_back(Mode);
            const TRun Result = Torvane(Args, Server.port());
            EXPECT_EQ(Result.Exit, 0) << Trace(Result);
            EXPECT_EQ(Result.Err, "");
            EXPECT_EQ(Result.Out, std::string(Mode) == "--json" ? "{\"result\":\"\"}\n"
                                                                : Case.Reading);
        }
    }
}
