// What `torvane` says about the transfer on standard error: --timings, and
// the progress line of a long transfer, drawn on a terminal only.
#include "CliProcess.h"

#include "uSandboxServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cli_test::kKey;
using cli_test::kLine;
using cli_test::Trace;
using cli_test::TRun;

// Each test gets its own folder and a sandbox server on a loopback port chosen when it binds, and
// Cli points torvane at both.
class CliTransfer : public testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, so parallel runs of the binary
        // and different tests never share a folder.
        Dir = fs::temp_directory_path() /
              ("torvane-cli-transfer-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(Dir);
        Sandbox = std::make_unique<TSandboxServer>(TSandboxServerOptions{});
        // Binding to port 0 lets the system pick a free port, which Bind returns; it must be
        // stored before Start and before any Cli call uses it.
        Port = Sandbox->Bind("127.0.0.1", 0);
        Sandbox->Start();
    }
    void TearDown() override {
        // The server is stopped before its folder is removed.
        Sandbox->Stop();
        fs::remove_all(Dir);
    }

    TRun Cli(std::vector<std::string> Args, bool Terminal = false) const {
        // Args holds only torvane's own arguments; the binary path is put in front here.
        Args.insert(Args.begin(), TORVANE_CLI_BINARY);
        // The caller's credentials, profile and locale variables are named in Dropped. The host is
        // only a default, while port, line and key are set to this sandbox's. Terminal becomes
        // ErrorToTerminal, which the progress test needs.
        return cli_test::RunProcess(
            {.Argv = std::move(Args),
             .Dropped = {"TORVANE_BASIC_USER", "TORVANE_BASIC_PASSWORD", "TORVANE_PROFILE",
                         "TORVANE_TLS", "LC_ALL", "LANG"},
             .Defaults = {{"TORVANE_HOST", "127.0.0.1"}},
             .Env = {{"TORVANE_PORT", std::to_string(Port)},
                     {"TORVANE_LINE", kLine},
                     {"TORVANE_ACCESS_KEY", kKey}},
             .ErrorToTerminal = Terminal},
            Dir);
    }

    // A PDF of `Bytes` bytes to send.
    std::string BigFile(std::size_t Bytes) const {
        // Every call writes the same path, so a second call replaces the first file.
        const fs::path Path = Dir / "big.pdf";
        // Bytes must be at least 5, since the header counts toward the size: 3 MiB gives "%PDF-"
        // plus 3145723 'x'. The temporary stream closes at the end of the statement, so the file
        // is complete before the path is returned.
        std::ofstream(Path, std::ios::binary) << "%PDF-" << std::string(Bytes - 5, 'x');
        return Path.string();
    }

    fs::path Dir;
    std::unique_ptr<TSandboxServer> Sandbox;
    int Port = 0;
};

TEST_F(CliTransfer, TimingsOnePhaseALine) {
    // The untimed run gives the standard output that the timed run must reproduce unchanged.
    const TRun Plain = Cli({"check-credits"});
    const TRun Timed = Cli({"check-credits", "--timings"});
    ASSERT_EQ(Timed.Exit, 0) << Trace(Timed);
    EXPECT_EQ(Timed.Out, Plain.Out) << "the answer is printed as without it";
    std::istringstream Lines(Timed.Err);
    std::string Line;
    double Sum = 0, Total = -1;
    // The phases must come in exactly this order, one per line, each as "name: N ms".
    for (const char* Phase : {"dns", "connect", "tls", "send", "wait", "receive", "total"}) {
        ASSERT_TRUE(std::getline(Lines, Line)) << Timed.Err;
        const std::string Head = std::string(Phase) + ": ";
        ASSERT_TRUE(Line.starts_with(Head) && Line.ends_with(" ms")) << Line;
        // For "connect: 0.42 ms", Head is 9 characters, so the text between Head and the
        // 3-character suffix is "0.42".
        const double Ms = std::stod(Line.substr(Head.size(), Line.size() - Head.size() - 3));
        // Over plain HTTP tls reads -1; the Ms >= 0 check below keeps it out of Sum.
        if (std::string(Phase) == "tls")
            EXPECT_EQ(Ms, -1) << "no TLS over plain HTTP";
        else
            EXPECT_GE(Ms, 0) << Line;
        // For example, dns 0.1, connect 0.3, send 0.2, wait 1.0 and receive 0.4 sum to 2.0, which
        // must lie within 1 ms of total.
        if (std::string(Phase) == "total")
            Total = Ms;
        else if (Ms >= 0)
            Sum += Ms;
    }
    EXPECT_FALSE(std::getline(Lines, Line)) << "nothing more: " << Line;
    EXPECT_NEAR(Sum, Total, 1.0);
}

// A send of 3 MiB draws the line on a terminal and clears it at the end;
// elsewhere, and with --json, standard error stays empty.
TEST_F(CliTransfer, ProgressLineOnATerminalOnly) {
    // 3 MiB makes the send long enough for the progress line to be drawn.
    const std::string File = BigFile(3 * 1024 * 1024);
    const std::vector<std::string> Send = {"file-send", "--destiny", "5511930004321", "--file",
                                           File};
    const TRun OnTerminal = Cli(Send, true);
    ASSERT_EQ(OnTerminal.Exit, 0) << Trace(OnTerminal);
    // Each redraw starts with a carriage return, so rfind finds the last one drawn.
    const std::size_t Drawn = OnTerminal.Err.rfind("\rtorvane: enviando ");
    ASSERT_NE(Drawn, std::string::npos) << OnTerminal.Err;
    EXPECT_NE(OnTerminal.Err.find(" de ", Drawn), std::string::npos) << "the size is known";
    // Cleared: blanks over the last line, and the cursor back at its start.
    const std::size_t Cleared = OnTerminal.Err.find("\r", Drawn + 1);
    ASSERT_NE(Cleared, std::string::npos);
    const std::string After = OnTerminal.Err.substr(Cleared + 1);
    ASSERT_FALSE(After.empty());
    // After must be blanks ending in one '\r': for "    \r" the first non-blank is at 4, which is
    // size - 1.
    EXPECT_EQ(After.find_first_not_of(' '), After.size() - 1) << After;
    EXPECT_EQ(After.back(), '\r');

    std::vector<std::string> Json = Send;
    Json.push_back("--json");
    // Args refers to Send or Json, which outlive the loop.
    const struct {
        const char* Name;
        const std::vector<std::string>& Args;
        bool Terminal;
    } Quiet[] = {{"not a terminal", Send, false}, {"--json", Json, true}};
    for (const auto& Case : Quiet) {
        SCOPED_TRACE(Case.Name);
        const TRun Run = Cli(Case.Args, Case.Terminal);
        EXPECT_EQ(Run.Exit, 0) << Trace(Run);
        EXPECT_EQ(Run.Err, "");
    }
}

} // namespace
