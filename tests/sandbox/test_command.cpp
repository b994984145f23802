// The built torvane-sandbox binary: help, the operator commands on a database
// file, serving, and refusing a port that is taken.
#include "sandbox_fixture.h"

#include "uSandboxClock.h"
#include "uSandboxDb.h"

#include "records/uTorvane_Class_JSON_Question_Search.h"
#include "records/uTorvane_Class_JSON_Search_Requests.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Result of one run of the binary: `exit_code` stays -1 when the child did not exit normally (for
// example, it was killed by a signal), and `out` and `err` hold everything the child wrote to
// stdout and stderr.
struct TRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Reads the whole file in binary mode, so bytes such as UTF-8 text come back unchanged; a missing
// file gives an empty string, because the stream is never good.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own temporary folder and a database path inside it; both commands and
// in-process servers point at `db_`, so they share one SQLite file.
class SandboxCommand : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep parallel test binaries, and tests within
        // one binary, from sharing a folder.
        dir_ = fs::temp_directory_path() /
               ("torvane-sandbox-test-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier crashed run with the same pid and name, so each test
        // starts from an absent database.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        db_ = (dir_ / "sandbox.db").string();
    }
    // Removes the database with the folder; a test that changed the folder's permissions still
    // owns it, so this runs as the same user that created it.
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the binary with `args`, without a shell, collecting its exit code and output.
    // `unprivileged`: as the user nobody when the tests run as root, for whom
    // file permissions would not hold.
    TRun Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
             bool unprivileged = false) const {
        // Both capture files are reopened with "w" on every call, so `Run` sees only the output of
        // its own child; two calls in one test overwrite each other's files, not append.
        const fs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
        // Opened while still privileged: the unprivileged user may not be able
        // to reach the build folder (a clone under a private temporary folder).
        const int binary = ::open(TORVANE_SANDBOX_BINARY, O_RDONLY);
        // Everything between fork and exec runs in the child only: the redirections, `putenv` and
        // the uid change touch neither the test process nor other tests.
        const pid_t pid = ::fork();
        // If `binary` could not be opened it is -1, `fexecve` fails and the child exits with 127,
        // which the test sees as the exit code.
        if (pid == 0) {
            // Redirecting through `freopen` replaces the C streams, and with them descriptors 1
            // and 2, which the exec'd binary inherits.
            std::freopen(out.c_str(), "w", stdout);
            std::freopen(err.c_str(), "w", stderr);
            // `putenv` keeps the pointer, not a copy; the strings in `env` stay alive until exec
            // replaces the process, and `environ` passed below carries them.
            for (const auto& assignment : env)
                ::putenv(const_cast<char*>(assignment.c_str()));
            // The group must be dropped before the user: once the uid is no longer root, `setgid`
            // would be refused. Exit 126 marks a failed drop, so it is not mistaken for the
            // binary's own codes.
            if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(126);
            // argv[0] is the binary path, as a shell would pass it; the list must end with a null
            // pointer for exec.
            std::vector<char*> argv{const_cast<char*>(TORVANE_SANDBOX_BINARY)};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            // Closing the descriptor in the parent only; the child's copy is consumed by
            // `fexecve`.
            argv.push_back(nullptr);
            ::fexecve(binary, argv.data(), environ);
            ::_exit(127);
        }
        // Closes the parent's copy of the descriptor; the child has its own, consumed by
        // `fexecve`.
        if (binary >= 0)
            ::close(binary);
        // Waits for the child to end before reading the capture files, so they hold complete
        // output.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal yields -1, which never equals an expected exit code.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
    }

    // Starts `serve --port 0 --db DB` in a child with its error output in `err`,
    // and reads the port from the line it prints once it listens.
    void StartServing(const std::string& db, const fs::path& err, pid_t& pid, int& port) const {
        // The child's stdout goes into a pipe, so the parent can wait for the one line that
        // reports the bound port; stderr goes to the file `err`, which is read after the server
        // stops.
        int out_pipe[2];
        // An ASSERT inside this void helper only returns from the helper; callers wrap it in
        // `ASSERT_NO_FATAL_FAILURE` so that the test stops as well.
        ASSERT_EQ(::pipe(out_pipe), 0);
        // The child closes the read end, and the parent closes the write end below, so the read
        // loop sees end of file if the child dies before printing a line.
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out_pipe[1], STDOUT_FILENO);
            ::close(out_pipe[0]);
            // Error output and the request log of the server go to the file, so they survive the
            // child and can be checked after SIGTERM.
            std::freopen(err.c_str(), "w", stderr);
            ::execl(TORVANE_SANDBOX_BINARY, TORVANE_SANDBOX_BINARY, "serve", "--port", "0", "--db",
                    db.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out_pipe[1]);
        // Reads byte by byte up to the first newline, so no bytes after the listening line are
        // pulled from the pipe.
        std::string line;
        char c = 0;
        // The loop stops on end of file as well; the assertion below then reports whatever partial
        // line was read.
        while (::read(out_pipe[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ::close(out_pipe[0]);
        // `rfind(prefix, 0) == 0` is a starts-with test: only a line beginning with the listening
        // text passes.
        ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
        port = std::stoi(line.substr(line.rfind(':') + 1));
    }

    // Per-test folder under the system temporary directory.
    fs::path dir_;
    // Path of the test's database file inside `dir_`; it does not exist until a command or server
    // creates it.
    std::string db_;
};

// Exit code 0 and each usage line, plus the three special destination numbers, must appear
// somewhere in stdout; order is not checked.
TEST_F(SandboxCommand, HelpNamesEveryCommandAndTheMagicDestinations) {
    const TRun run = Run({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    for (const char* text :
         {"torvane-sandbox serve [--port 13005] [--listen 127.0.0.1] [--db PATH]",
          "torvane-sandbox incoming --from PHONE --text TEXT",
          "torvane-sandbox answer --protocol PROTOCOL --text TEXT", "torvane-sandbox reset",
          "torvane-sandbox account new [--credits N] [--json]", "torvane-sandbox account list",
          "torvane-sandbox account delete LINE", "torvane-sandbox clock advance LINE SECONDS",
          "torvane-sandbox fault add LINE --service NAME --count N", kAnswersFirstOption,
          kAnswersWrongly, kNeverAnswers})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

// Usage mistakes exit with 2, unlike a command that runs and fails, which exits with 1 in the
// tests below.
TEST_F(SandboxCommand, BadUsageExitsWithTwo) {
    // Each message is matched as a prefix of stderr, so entries without a trailing newline, such
    // as "Usage:" or the fault one, check only the start of a longer text.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "Usage:"},
        {{"fly"}, "torvane-sandbox: unknown command 'fly'\n"},
        {{"serve", "--port", "70000"},
         "torvane-sandbox: --port must be a whole number from 0 to 65535, not '70000'\n"},
        {{"serve", "--port", "12x"},
         "torvane-sandbox: --port must be a whole number from 0 to 65535, not '12x'\n"},
        {{"serve", "--send-delay", "-1"},
         "torvane-sandbox: --send-delay must be a whole number from 0 to 31536000, not '-1'\n"},
        {{"serve", "--colour", "red"}, "torvane-sandbox: unknown option '--colour' for serve\n"},
        {{"incoming", "--from", "5511911112222"}, "torvane-sandbox: incoming needs --text\n"},
        {{"answer", "--text", "Sim", "--db", "x"}, "torvane-sandbox: answer needs --protocol\n"},
        {{"reset", "--db"}, "torvane-sandbox: option --db needs a value\n"},
        {{"clock", "advance", "5511"}, "torvane-sandbox: clock advance needs 2 argument(s)\n"},
        {{"fault", "add", "5511", "--service", "check_credits", "--count", "1"},
         "torvane-sandbox: fault add takes exactly one of"},
        {{"fault", "add", "5511", "--service", "nope", "--count", "1", "--drop"},
         "torvane-sandbox: --service names no service: 'nope'\n"},
    };
    // Each case runs a fresh child, so one bad invocation cannot affect the next.
    for (const auto& c : cases) {
        const TRun run = Run(c.args);
        // The message is streamed into the failure output to show which case failed.
        EXPECT_EQ(run.exit_code, 2) << c.message;
        // The error must start at the very beginning of stderr: nothing may be printed before it.
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    }
}

// Commands and in-process servers alternate on one file; each server is scoped, so it is destroyed
// before the next command runs.
TEST_F(SandboxCommand, OperatorCommandsWorkOnTheServedDatabase) {
    // A question sent through a sandbox that uses the same file as the commands.
    std::string protocol;
    {
        // A zero send delay makes the question count as delivered at once, so the `answer` command
        // can act on it.
        TSandboxServerOptions options;
        options.store.path = db_;
        options.store.send_delay_seconds = 0;
        // This first server is scoped to the block and destroyed before the commands run on the
        // same file.
        TSandboxServer server(options);
        auto outcome = server.store().SendQuestion(
            {{kSeedLine, kSeedAccessKey}, kApp, "5511977776666", "ref", "Confirma?", "[Sim;Não]"});
        ASSERT_TRUE(outcome.ok());
        protocol = outcome.value;
        // Takes the seeded conversations now, so the later `TakeNewConversations` returns only the
        // two made by the commands.
        server.store().TakeNewConversations({kSeedLine, kSeedAccessKey});
    }

    // "Não" is the second of the two options, and the store later reports it as correct.
    TRun run = Run({"answer", "--protocol", protocol, "--text", "Não", "--db", db_});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "question " + protocol + " answered\n");
    // A second answer is a runtime refusal (exit 1), not a usage error; the first answer stands.
    run = Run({"answer", "--protocol", protocol, "--text", "Sim", "--db", db_});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "torvane-sandbox: question " + protocol + " is already answered\n");

    // Quotes and an emoji check that the text passes through argv and storage byte for byte.
    run = Run({"incoming", "--from", "5511911112222", "--text", "Olá \"mundo\" 😀", "--db", db_});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "incoming message 24 from 5511911112222\n");
    // "12" has two digits, below the 8 the message requires.
    run = Run({"incoming", "--from", "12", "--text", "x", "--db", db_});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err,
              "torvane-sandbox: the sender must be a phone number of 8 to 15 digits, not '12'\n");

    {
        // A new server on the same file reads what the child processes wrote.
        TSandboxServerOptions options;
        options.store.path = db_;
        TSandboxServer server(options);
        const auto state = server.store().QuestionState({kSeedLine, kSeedAccessKey}, protocol);
        ASSERT_TRUE(state.ok());
        EXPECT_TRUE(state.value.answered);
        EXPECT_TRUE(state.value.answer_correct);
        EXPECT_EQ(state.value.response, "Não");
        const auto conversations =
            server.store().TakeNewConversations({kSeedLine, kSeedAccessKey}).value;
        // Exactly two new conversations: the answer from the question's destination and the
        // incoming text, in that order.
        ASSERT_EQ(conversations.size(), 2u);
        EXPECT_EQ(conversations[0].phone, "5511977776666");
        EXPECT_EQ(conversations[0].messages.at(0).message, "Não");
        EXPECT_EQ(conversations[1].phone, "5511911112222");
        EXPECT_EQ(conversations[1].messages.at(0).message, "Olá \"mundo\" 😀");
    }

    // `reset` rebuilds the seed data: no sends, and the sample conversations become new again.
    run = Run({"reset", "--db", db_});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "database " + db_ + " is back to its first state\n");
    TSandboxServerOptions options;
    options.store.path = db_;
    TSandboxServer server(options);
    EXPECT_EQ(server.store().CountSends(), 0);
    // The 3 conversations are the seeded ones taken at the start, back again after the reset.
    EXPECT_EQ(server.store().TakeNewConversations({kSeedLine, kSeedAccessKey}).value.size(), 3u);
}

// The commands change the database under a running server, which sees them on
// its next call.
TEST_F(SandboxCommand, AccountCommandsReachTheRunningServer) {
    // The server runs for the whole test, while separate processes change its database; each HTTP
    // call afterwards shows that it read the change.
    TSandboxServerOptions options;
    options.store.path = db_;
    TTestSandbox sandbox(options);
    auto client = sandbox.Client();

    // `--json` makes the output parseable; the line and key are cut out of it without a JSON
    // parser.
    const TRun made = Run({"account", "new", "--credits", "4", "--json", "--db", db_});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // `"line":"` is 8 characters long, so +8 lands on the first character of the value; the value
    // ends at the next quote.
    const auto line_at = made.out.find("\"line\":\"") + 8;
    // `"key":"` is 7 characters long, hence +7.
    const auto key_at = made.out.find("\"key\":\"") + 7;
    const std::string line = made.out.substr(line_at, made.out.find('"', line_at) - line_at);
    const std::string key = made.out.substr(key_at, made.out.find('"', key_at) - key_at);
    // This URL passes the key as `key`, while the report URL below uses `AccessKey`; each test
    // follows its own endpoint.
    const std::string credits = "/services/check_credits?line=" + line + "&key=" + key;
    // The new account has the 4 credits it was created with, as the running server reports.
    EXPECT_NE(client.Get(credits, BasicAuth())->body.find("\"remaining\":4"), std::string::npos);

    const TRun listed = Run({"account", "list", "--db", db_});
    // The sample line is listed first, at offset 0 of the output.
    EXPECT_EQ(listed.out.find(kSeedLine), 0u) << listed.out;
    EXPECT_NE(listed.out.find(line + "  credits 4"), std::string::npos) << listed.out;

    // A fault with `--count 1` applies to one call only.
    ASSERT_EQ(Run({"fault", "add", line, "--service", "check_credits", "--count", "1", "--status",
                   "503", "--db", db_})
                  .exit_code,
              0);
    // The first call gets the injected 503, the next gets the normal 200, because the count is
    // used up.
    EXPECT_EQ(client.Get(credits, BasicAuth())->status, 503);
    EXPECT_EQ(client.Get(credits, BasicAuth())->status, 200);

    // Advancing by 3600 seconds moves only this line's clock; the HTTP clock endpoint must show
    // the result one hour later.
    const TRun advanced = Run({"clock", "advance", line, "3600", "--db", db_});
    EXPECT_EQ(advanced.out.rfind("clock of " + line + " is at ", 0), 0u) << advanced.err;
    const auto clock = client.Get("/sandbox/accounts/" + line + "/clock", BasicAuth());
    EXPECT_NE(clock->body.find("\"now\":\"2024-03-01T13:00:00\""), std::string::npos)
        << clock->body;

    // `--line` sends the incoming message to the new account instead of the sample.
    ASSERT_EQ(
        Run({"incoming", "--line", line, "--from", "5511933332222", "--text", "Oi", "--db", db_})
            .exit_code,
        0);
    // The incoming message shows up in the new account's report with a timestamp and the sender's
    // number.
    const auto news =
        client.Get("/reports/requests_start?line=" + line + "&AccessKey=" + key, BasicAuth());
    EXPECT_NE(news->body.find("\"datehour\":\""), std::string::npos) << news->body;
    EXPECT_NE(news->body.find("5511933332222"), std::string::npos) << news->body;

    // After deletion the server no longer finds the line; the body is only checked for the text
    // "100".
    ASSERT_EQ(Run({"account", "delete", line, "--db", db_}).exit_code, 0);
    EXPECT_NE(client.Get(credits, BasicAuth())->body.find("\"100\""), std::string::npos);
    // Deleting the same line again fails with exit 1 and names the line.
    const TRun again = Run({"account", "delete", line, "--db", db_});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "torvane-sandbox: the sandbox has no line " + line + "\n");
}

// What the account sent, and a fault after the call with a Retry-After, from
// the shell on the running server's database.
TEST_F(SandboxCommand, MessagesAndFaultsAfterTheCallFromTheShell) {
    // Two sends through HTTP give the account a history that the shell command and the HTTP
    // endpoint must show the same way.
    TSandboxServerOptions options;
    options.store.path = db_;
    TTestSandbox sandbox(options);
    auto client = sandbox.Client();
    // The text is appended to the URL for each send, so "um", "dois" and later "tres" differ only
    // in that parameter.
    const std::string send = std::string("/services/message_send?line=") + kSeedLine +
                             "&destiny=5511999990000&reference=r&text=";
    const std::string body = std::string("App=B&AccessKey=") + kSeedAccessKey;
    for (const char* text : {"um", "dois"})
        ASSERT_TRUE(
            client.Post(send + text, BasicAuth(), body, "application/x-www-form-urlencoded"));

    // With `--limit 1` only the newest send, "dois", is shown, and `"more":true` marks that older
    // ones exist.
    const TRun listed = Run({"account", "messages", kSeedLine, "--limit", "1", "--db", db_});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const auto via_http = client.Get(
        std::string("/sandbox/accounts/") + kSeedLine + "/messages?limit=1", BasicAuth());
    ASSERT_TRUE(via_http);
    // The command prints the same JSON as the HTTP endpoint, followed by one newline.
    EXPECT_EQ(listed.out, via_http->body + "\n");
    EXPECT_NE(listed.out.find("\"text\":\"dois\""), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\"more\":true"), std::string::npos) << listed.out;

    // `--when after` lets the send be carried out and then answers with the fault: 429 with a
    // Retry-After of 7 seconds.
    const TRun fault =
        Run({"fault", "add", kSeedLine, "--service", "message_send", "--count", "1", "--status",
             "429", "--retry-after", "7", "--when", "after", "--db", db_});
    ASSERT_EQ(fault.exit_code, 0) << fault.err;
    // The third send meets the fault, which was added after the first two.
    const auto refused =
        client.Post(send + "tres", BasicAuth(), body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429);
    EXPECT_EQ(refused->get_header_value("Retry-After"), "7");
    // After the call: the send was stored all the same.
    EXPECT_NE(Run({"account", "messages", kSeedLine, "--limit", "1", "--db", db_})
                  .out.find("\"text\":\"tres\""),
              std::string::npos);

    // A limit of 0, `--retry-after` together with `--drop`, and an unknown `--when` are all usage
    // errors (exit 2); the second word of each is printed on failure.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"account", "messages", kSeedLine, "--limit", "0", "--db", db_},
          {"fault", "add", kSeedLine, "--service", "*", "--count", "1", "--drop", "--retry-after",
           "1", "--db", db_},
          {"fault", "add", kSeedLine, "--service", "*", "--count", "1", "--drop", "--when", "now",
           "--db", db_}})
        EXPECT_EQ(Run(bad).exit_code, 2) << bad[1];
    // An unknown line is a runtime failure, exit 1.
    EXPECT_EQ(Run({"account", "messages", "5511980000000", "--db", db_}).exit_code, 1);
}

// The first account beyond the sample fits under `--max-accounts 1`; the second is refused with
// exit 1 and nothing on stdout.
TEST_F(SandboxCommand, AccountsStopAtTheCapAndClocksAtYear9999) {
    ASSERT_EQ(Run({"account", "new", "--max-accounts", "1", "--db", db_}).exit_code, 0);
    const TRun refused = Run({"account", "new", "--max-accounts", "1", "--db", db_});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "torvane-sandbox: the sandbox already holds its limit of 1 accounts"
                           " besides the sample (--max-accounts); delete one first\n");
    // 0 falls below the allowed range of 1 to 1000000, a usage error.
    const TRun bad = Run({"serve", "--max-accounts", "0", "--db", db_});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("--max-accounts must be a whole number from 1 to 1000000"),
              std::string::npos)
        << bad.err;

    // The sample's clock a minute before the last second it may show.
    {
        // Writes the offset straight into the table, so that the sample's clock stands at
        // LastClockSecond() - 60: system time plus offset equals last second minus 60.
        TSqliteConnection db(db_);
        db.prepare("UPDATE account SET clock_offset = ? WHERE line = ?")
            .bind(1, LastClockSecond() - SystemClockSeconds() - 60)
            .bind(2, kSeedLine)
            .run();
    }
    // 3600 seconds added to a clock 60 seconds before the last second would pass it, so the
    // command refuses and leaves the clock as it was.
    const TRun clock = Run({"clock", "advance", kSeedLine, "3600", "--db", db_});
    EXPECT_EQ(clock.exit_code, 1);
    EXPECT_EQ(clock.out, "");
    EXPECT_NE(clock.err.find("cannot go past 9999-12-31T23:59:59"), std::string::npos)
        << clock.err;
}

// Each case gets `--db` appended, so every run uses the test's own file.
TEST_F(SandboxCommand, FailedCommandsPrintNoSuccess) {
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"incoming", "--from", "5511911112222", "--text", "   "}, "the message text is empty"},
        {{"incoming", "--from", "5511911112222", "--text", std::string(kMaxTextBytes + 1, 'x')},
         "the message text is longer than 65536 bytes"},
        {{"answer", "--protocol", "999999", "--text", "Sim"},
         "no question has the protocol '999999'"},
    };
    // Each failure must give exit 1, an empty stdout, and exactly one line on stderr.
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--db", db_});
        const TRun run = Run(args);
        EXPECT_EQ(run.exit_code, 1) << c.error;
        EXPECT_EQ(run.out, "") << c.error;
        EXPECT_EQ(run.err, "torvane-sandbox: " + c.error + "\n");
    }
}

// `reset` creates the file first; afterwards the file is read-only for everyone and the folder
// lets only its owner create files in it.
TEST_F(SandboxCommand, ADatabaseThatCannotBeWrittenIsRefusedAtStart) {
    ASSERT_EQ(Run({"reset", "--db", db_}).exit_code, 0);
    // The file and folder permissions are changed by the test process, which still owns them.
    fs::permissions(db_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // Matched as a prefix: text after "cannot be written" may vary.
    const std::string prefix = "torvane-sandbox: database " + db_ + " cannot be written";
    // `serve`, `incoming` and `reset` are each refused at start with the same message.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"serve", "--port", "0", "--db", db_},
          std::vector<std::string>{"incoming", "--from", "5511911112222", "--text", "Oi", "--db",
                                   db_},
          std::vector<std::string>{"reset", "--db", db_}}) {
        // The third argument runs the child as the unprivileged user, because root would ignore
        // these permissions.
        const TRun run = Run(args, {}, true);
        EXPECT_EQ(run.exit_code, 1) << args[0] << ": " << run.err;
        EXPECT_EQ(run.out, "") << args[0];
        EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << args[0] << ": " << run.err;
    }
}

TEST_F(SandboxCommand, DefaultDatabaseLivesUnderTheDataFolder) {
    // Without `--db` the database is placed under XDG_DATA_HOME, which is set here to a folder
    // inside the test's own directory.
    const std::string xdg = "XDG_DATA_HOME=" + (dir_ / "data").string();
    const TRun run = Run({"incoming", "--from", "5511911112222", "--text", "Oi"}, {xdg});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The folder `data/torvane-sandbox` did not exist before; the command creates it along with
    // the file.
    EXPECT_TRUE(fs::exists(dir_ / "data" / "torvane-sandbox" / "sandbox.db"));
}

TEST_F(SandboxCommand, RefusesAPortInUse) {
    // The in-process sandbox holds its port while the binary tries to bind the same one;
    // `:memory:` keeps this test from touching any file.
    TTestSandbox taken;
    const TRun run = Run({"serve", "--port", taken.Port(), "--db", ":memory:"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "torvane-sandbox: cannot listen on 127.0.0.1:" + taken.Port() +
                           ": the port is already in use or the address is not available\n");
}

// Serves an in-memory database, answers one real request, then must stop with exit 0 on SIGTERM
// and log both the request and its stop.
TEST_F(SandboxCommand, ServesUntilTerminated) {
    const fs::path err = dir_ / "serve.err";
    pid_t pid = -1;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartServing(":memory:", err, pid, port));

    // URL encoding is off so the query string is sent exactly as written.
    httplib::Client client("127.0.0.1", port);
    client.set_url_encode(false);
    auto res = client.Get(
        (std::string("/services/check_credits?line=") + kSeedLine + "&key=" + kSeedAccessKey)
            .c_str(),
        BasicAuth());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = Slurp(err);
    // The log shows the key replaced by `***` together with status 200.
    EXPECT_NE(log.find("GET /services/check_credits?line=5511940001234&key=*** 200"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("torvane-sandbox: stopped"), std::string::npos) << log;
}

// Thirty connections are left in three states: i % 3 == 0 sends nothing, 1 sends a header without
// its closing blank line, 2 sends a full header promising a 100000-byte body but only "App=".
TEST_F(SandboxCommand, StopsPromptlyOnSigtermWhateverTheClientsDo) {
    const fs::path err = dir_ / "serve.err";
    pid_t pid = -1;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartServing(db_, err, pid, port));

    // Clients in every stage: idle, half a header, half a body.
    std::vector<std::unique_ptr<TRawConnection>> clients;
    // Each `TRawConnection` is kept in `clients` until the end, so its socket stays open while the
    // server is signalled.
    for (int i = 0; i < 30; ++i) {
        clients.push_back(std::make_unique<TRawConnection>(port));
        if (i % 3 == 1)
            clients.back()->Send("GET /services/check_credits HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        if (i % 3 == 2)
            clients.back()->Send("POST /services/message_send HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Authorization: Basic " +
                                 EncodeBase64("user:zqv") +
                                 "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                 "Content-Length: 100000\r\n\r\nApp=");
    }
    // Connections are taken in the order they came: once a later one has been
    // answered, the server holds all of these.
    {
        // `Connection: close` makes the server close after its answer, so `ReadUntilClosed`
        // returns once the answer is complete.
        TRawConnection probe(port);
        probe.Send("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        // Any nonzero status counts; the probe only shows that the server reached it.
        ASSERT_NE(StatusOf(probe.ReadUntilClosed(std::chrono::seconds(30))), 0);
    }
    // The clock for "promptly" starts at the signal.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    // Polls every 10 ms for up to 60 s; `WNOHANG` returns 0 while the child is still running.
    while (::waitpid(pid, &status, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A final check after the loop; a child still alive is killed and reaped, so no server
    // outlives the test.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "still serving 60 s after SIGTERM";
    }
    // Exit 0 means the server stopped on its own, not through SIGKILL.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A server that waited the clients out would have answered them 408 at its
    // request deadline; stopping at once closes them with nothing said.
    for (auto& client : clients)
        EXPECT_EQ(client->ReadUntilClosed(std::chrono::seconds(30)), "");
    // The stop message is written to stderr, which went to the file `err`.
    EXPECT_NE(Slurp(err).find("torvane-sandbox: stopped"), std::string::npos);
}

} // namespace
