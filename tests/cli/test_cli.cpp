// `torvane` run as a process, as a script would run it.
#include "CaptureServer.h"
#include "CliProcess.h"
#include "ClientFixture.h"
#include "EchoService.h"
#include "TabCases.h"
#include "TestFiles.h"

#include "client/uTorvane.h"
#include "records/uTorvane_Class_JSON_Search_Requests.h"
#include "tools/uFile.h"
#include "uSandboxCert.h"
#include "uSandboxServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using cli_test::kKey;
using cli_test::kLine;
using cli_test::Trace;
using cli_test::TRun;
using client_test::EchoBody;
using client_test::EchoStatusLine;
using client_test::TCaptureServer;
using client_test::UnusedPort;

// A scratch folder of the test's own, removed afterwards.
class TScratch {
public:
    // Removes whatever is already at the path, so leftovers of an earlier run with the same
    // process id and test name cannot leak into this one.
    explicit TScratch(const std::string& Purpose = "files") {
        FDir = PathFor(Purpose);
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    ~TScratch() { fs::remove_all(FDir); }
    fs::path Write(const std::string& Name, const std::string& Content) const {
        std::ofstream(FDir / Name, std::ios::binary) << Content;
        return FDir / Name;
    }
    const fs::path& Dir() const { return FDir; }
    // The folder a scratch of this purpose has in the running test.
    static fs::path PathFor(const std::string& Purpose) {
        return fs::temp_directory_path() /
               ("torvane-cli-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + Purpose);
    }

private:
    fs::path FDir;
};

// Runs the program with the environment given (on top of a clean one: the
// connection variables of the caller are dropped), without a shell.
TRun Exec(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env = {},
          const std::string& Program = TORVANE_CLI_BINARY, const std::string& Input = {}) {
    // Each call gets a fresh output folder, removed when Exec returns, after RunProcess has read
    // the files back.
    const TScratch Files("output");
    std::vector<std::string> Argv{Program};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    // Input always reaches RunProcess as a value, an empty string by default, so the program reads
    // Dir/in and sees end of file at once instead of reading the caller's standard input. The host
    // is only a default, so Env can replace it, while the dropped connection and locale variables
    // leave Env as the only source for them.
    return cli_test::RunProcess({.Argv = std::move(Argv),
                                 .Dropped = {"TORVANE_PORT", "TORVANE_LINE", "TORVANE_ACCESS_KEY",
                                             "TORVANE_BASIC_USER", "TORVANE_BASIC_PASSWORD",
                                             "LC_ALL", "LC_TIME", "LC_NUMERIC", "LANG", "LANGUAGE"},
                                 .Defaults = {{"TORVANE_HOST", "127.0.0.1"}},
                                 .Env = Env,
                                 .Input = Input},
                                Files.Dir());
}

// The test account for a server on Port, with a Brazilian Portuguese locale. Tests erase or
// replace entries of this map to build a case.
std::map<std::string, std::string> Account(int Port) {
    return {{"TORVANE_PORT", std::to_string(Port)},
            {"TORVANE_LINE", kLine},
            {"TORVANE_ACCESS_KEY", kKey},
            {"LANG", "pt_BR.UTF-8"}};
}

class CliAgainstSandbox : public testing::Test {
protected:
    // The store's clock reads Now, so time in the sandbox moves only when a test adds to Now: a
    // message counts as sent 5 seconds after its send, and a question lives 300 seconds. Port 0
    // lets the system choose a free port, which Bind returns.
    void SetUp() override {
        TSandboxServerOptions Options;
        Options.store.send_delay_seconds = 5;
        Options.store.question_ttl_seconds = 300;
        Options.store.clock = [this] { return Now.load(); };
        Sandbox = std::make_unique<TSandboxServer>(Options);
        Port = Sandbox->Bind("127.0.0.1", 0);
        Sandbox->Start();
    }
    void TearDown() override { Sandbox->Stop(); }

    // Entries of Env replace those of the account with the same name, so a case can swap one
    // variable and keep the rest.
    TRun Cli(std::vector<std::string> Args, std::map<std::string, std::string> Env = {}) const {
        auto All = Account(Port);
        for (auto& [Name, Value] : Env)
            All[Name] = Value;
        return Exec(Args, All);
    }

    // The sandbox's clock: the machine's at the start, moved only by the test.
    std::atomic<std::int64_t> Now{SystemClockSeconds()};
    std::unique_ptr<TSandboxServer> Sandbox;
    int Port = 0;
};

} // namespace

// The sandbox is new for each test and numbers protocols in the order of sends, so the three sends
// here get 100000, 100001 and 100002, and the credits left after them are 1000 - 3 = 997.
// Reordering the cases changes these numbers.
TEST_F(CliAgainstSandbox, EverySubcommandOnce) {
    const std::string Sample = std::string(TORVANE_SAMPLES_DIR) + "/modelo.png";
    struct TCase {
        std::vector<std::string> Args;
        std::string Reading; // expected --reading output, or a prefix of it when Prefix
        bool Prefix;
    };
    // The last three lists are compared only by their start, because the full reading runs to many
    // records.
    const TCase Cases[] = {
        {{"message-send", "--destiny", "5511930004321", "--text", "Olá\nmundo"}, "100000\n", false},
        {{"file-send", "--destiny", "5511930004321", "--file", Sample}, "100001\n", false},
        {{"question-send", "--destiny", "5511900000003", "--text", "Vem?", "--question", "[1;2]"},
         "100002\n",
         false},
        {{"message-search", "--protocol", "100000"}, "Status: Não Enviado\n\n", false},
        {{"question-search", "--protocol", "100002"}, "Pergunta ainda não enviada.\n", false},
        {{"check-credits"}, "Créditos restantes: 997\n", false},
        {{"requests-start"}, "=============================\nTelefone: 5511940001234\n", true},
        {{"group-search"}, "=============================\nId: 1001\n", true},
        {{"broadcast-search"}, "=============================\nId: 2001\n", true},
    };
    // Each subcommand gets --reading appended. Its standard error must stay empty and its exit
    // status must be 0.
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Args.front());
        auto Args = Case.Args;
        Args.push_back("--reading");
        const TRun Result = Cli(Args);
        EXPECT_EQ(Result.Exit, 0) << Trace(Result);
        EXPECT_EQ(Result.Err, "");
        if (Case.Prefix)
            EXPECT_TRUE(Result.Out.starts_with(Case.Reading)) << Result.Out;
        else
            EXPECT_EQ(Result.Out, Case.Reading);
    }
    // The raw answer comes byte for byte, with no line feed added; --json is the
    // record as the records write it.
    const TRun Raw = Cli({"check-credits"});
    EXPECT_EQ(Raw.Out, R"({"activation_date":43678,"control":"true","limit_reached":"false",)"
                       R"("purchased_credits":1000,"remaining":997,"used":3})");
    // This is the fourth send of the test, so its protocol is 100003.
    const TRun Json = Cli({"message-send", "--destiny", "1001", "--text", "x", "--json"});
    EXPECT_EQ(Json.Out, "{\"result\":\"100003\"}\n") << Trace(Json);
}

// Exit statuses tested here: 1 for an error envelope from the service, 3 for an HTTP error status,
// 4 for a failed connection.
TEST_F(CliAgainstSandbox, ExitStatusTellsTheOutcomeApart) {
    // The service's error envelope: its first error on standard error.
    const TRun Envelope = Cli({"message-search", "--protocol", "999"});
    EXPECT_EQ(Envelope.Exit, 1) << Trace(Envelope);
    EXPECT_EQ(Envelope.Err, "Erro: 400\nTipo: consulta\nDetalhes: Protocolo não encontrado.\n");
    EXPECT_EQ(
        Envelope.Out,
        R"({"errors":[{"code":"400","message":"Protocolo não encontrado.","type":"consulta"}]})");

    // A wrong Basic password: status line and body on standard error.
    const TRun Http = Cli({"check-credits"}, {{"TORVANE_BASIC_PASSWORD", "errada"}});
    EXPECT_EQ(Http.Exit, 3) << Trace(Http);
    EXPECT_NE(Http.Err.find("HTTP/1.1 401 Unauthorized"), std::string::npos) << Http.Err;
    EXPECT_NE(Http.Err.find("Credenciais inválidas."), std::string::npos) << Http.Err;
    EXPECT_EQ(Http.Out, "");

    // Nothing listens on the port.
    const int Closed = UnusedPort();
    // --port on the command line overrides the port variable of the account, which still points at
    // the live sandbox; otherwise this call would succeed.
    const TRun Refused = Cli({"check-credits", "--port", std::to_string(Closed)});
    EXPECT_EQ(Refused.Exit, 4) << Trace(Refused);
    EXPECT_NE(Refused.Err.find("Falha ao conectar"), std::string::npos) << Refused.Err;
}

// A JSON object followed by other text is neither a result record nor an error envelope. That case
// ends in status 2, with the body on standard output as it came and the last-resort dialog text on
// standard error.
TEST(Cli, AnswerThatIsNeitherEndsInStatusTwoWithTheDialogText) {
    TCaptureServer Server(client_test::Answer(
        client_test::Response("HTTP/1.1 200 OK", R"({"result":"P","x":"y"} lixo)")));
    const TRun Result =
        Exec({"message-send", "--destiny", "1", "--text", "t"}, Account(Server.port()));
    EXPECT_EQ(Result.Exit, 2) << Trace(Result);
    EXPECT_EQ(Result.Out, R"({"result":"P","x":"y"} lixo)");
    EXPECT_EQ(Result.Err, "Exception sem tratamento.\nVerifique os detalhes da sua "
                          "conexão/firewall/processos.\nDetalhes: The input value is not a "
                          "valid Object\n");
}

TEST_F(CliAgainstSandbox, WaitSeesTheMessageBecomeSent) {
    const TRun Sent = Cli({"message-send", "--destiny", "5511930004321", "--text", "x"});
    ASSERT_EQ(Sent.Exit, 0) << Trace(Sent);
    // The message counts as sent once the sandbox's clock has passed its delay,
    // moved once the client has reported its first poll.
    const fs::path ErrFile = TScratch::PathFor("output") / "err";
    // The thread watches the err file of the Exec below and moves the clock by the send delay of 5
    // seconds only after the first "Não Enviado" poll. That way at least one poll sees the message
    // unsent. The 60-second deadline lets the thread end, and the join succeed, even if that poll
    // never shows.
    std::thread Later([this, ErrFile] {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Slurp(ErrFile).find("Status: Não Enviado\n") == std::string::npos &&
               std::chrono::steady_clock::now() < Deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Now += 5;
    });
    // The interval of 0.2 s keeps the polls quick, and the timeout of 120 s stays well above the
    // thread's 60-second deadline.
    const TRun Wait = Cli({"message-search", "--protocol", "100000", "--wait", "--interval", "0.2",
                           "--timeout", "120", "--reading"});
    Later.join();
    EXPECT_EQ(Wait.Exit, 0) << Trace(Wait);
    // One poll or more before the clock moved, then the one that saw it sent.
    const std::size_t SentAt = Wait.Err.find("Status: Enviado Enviado às ");
    EXPECT_TRUE(Wait.Err.starts_with("Status: Não Enviado\n")) << Wait.Err;
    ASSERT_NE(SentAt, std::string::npos) << Wait.Err;
    // Every poll before the one that saw the message sent must be a whole "Não Enviado" line.
    // Stripping them one by one has to leave nothing.
    std::string Before = Wait.Err.substr(0, SentAt);
    while (Before.starts_with("Status: Não Enviado\n"))
        Before.erase(0, std::string("Status: Não Enviado\n").size());
    EXPECT_EQ(Before, "") << Wait.Err;
    EXPECT_TRUE(Wait.Out.starts_with("Status: Enviado\nEnviado às ")) << Wait.Out;

    // A question nobody answers outlasts a short --timeout.
    const TRun Question =
        Cli({"question-send", "--destiny", "5511900000003", "--text", "?", "--question", "[1;2]"});
    ASSERT_EQ(Question.Exit, 0) << Trace(Question);
    // In this test's fresh sandbox the first send took 100000, so the question is 100001. The
    // clock is not moved again and the question lives 300 seconds, so nothing changes within 1.5 s
    // and the wait ends in status 5 naming --timeout.
    const TRun Expired = Cli({"question-search", "--protocol", "100001", "--wait", "--interval",
                              "0.2", "--timeout", "1.5", "--reading"});
    EXPECT_EQ(Expired.Exit, 5) << Trace(Expired);
    EXPECT_NE(Expired.Err.find("--timeout"), std::string::npos) << Expired.Err;
}

// The same values give the same request bytes from the window's client and from
// `torvane`, and its --curl command sends them too.
TEST(Cli, RequestsAreByteIdenticalToTheWindowsClient) {
    // The key mixes '+', '/', a space and a non-ASCII letter, and the other values hold spaces,
    // '&', '=', '#', CR LF and '~', so any difference in how the two clients encode them changes
    // the request bytes.
    TScratch Files;
    const std::string Key = "K3y+/ é";
    const fs::path KeyFile = Files.Write("key", Key + "\n");
    const std::string Sample = std::string(TORVANE_SAMPLES_DIR) + "/modelo.jpg";
    TFileAttributes Attributes;
    // Fills Attributes with the sample's type, Base64 and name, which the window client needs for
    // the file send that the command line builds from --file.
    TFile::MD5(Sample, Attributes, true);
    const std::string App = "Brisanto 1.0", Line = "5511 99", Dest = "5511&9=8", Ref = "ref #1",
                      Text = "Olá\r\nmundo ~!", Proto = "PRT 1", Options = "[1;2]";

    struct TCase {
        std::function<void(const std::string& Port)> Window;
        std::vector<std::string> Args;
    };
    const TCase Cases[] = {
        {[&](const std::string& P) {
             TTorvane::Enviar_Mensagem(App, Key, Line, Dest, Ref, Text, P);
         },
         {"message-send", "--destiny", Dest, "--reference", Ref, "--text", Text}},
        {[&](const std::string& P) { TTorvane::Consultar_Protocolo(App, Key, Line, Proto, P); },
         {"message-search", "--protocol", Proto}},
        {[&](const std::string& P) { TTorvane::Consultar_Creditos(Line, Key, P); },
         {"check-credits"}},
        {[&](const std::string& P) {
             TTorvane::Enviar_Arquivo(App, Key, Line, Dest, Ref, Attributes.Type(),
                                      Attributes.Base64(), Attributes.Name(), Text, P);
         },
         {"file-send", "--destiny", Dest, "--reference", Ref, "--file", Sample, "--text", Text}},
        {[&](const std::string& P) {
             TTorvane::Enviar_Pergunta(App, Key, Line, Dest, Ref, Text, Options, P);
         },
         {"question-send", "--destiny", Dest, "--reference", Ref, "--text", Text, "--question",
          Options}},
        {[&](const std::string& P) { TTorvane::Consultar_Resposta(App, Key, Line, Proto, P); },
         {"question-search", "--protocol", Proto}},
        {[&](const std::string& P) { TTorvane::Consultar_Acionamentos(App, Key, Line, P); },
         {"requests-start"}},
        {[&](const std::string& P) { TTorvane::Lista_Grupos(App, Key, Line, P); },
         {"group-search"}},
        {[&](const std::string& P) { TTorvane::Listas_de_Transmissao(App, Key, Line, P); },
         {"broadcast-search"}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Args.front());
        // A fresh capture server for each case, answering {"result":"1"}, receives four requests
        // in order: the window client's, the command line's, the replayed curl command's and the
        // Python program's.
        TCaptureServer Server(
            client_test::Answer(client_test::Response("HTTP/1.1 200 OK", R"({"result":"1"})")));
        const std::string Port = Server.portText();
        ::setenv("TORVANE_HOST", "127.0.0.1", 1);
        Case.Window(Port);

        auto Args = Case.Args;
        for (const char* Extra :
             {"--port", Port.c_str(), "--line", Line.c_str(), "--key-file", KeyFile.c_str()})
            Args.push_back(Extra);
        const TRun Cli = Exec(Args);
        // The one answer may not suit every service's reading, so only a usage error (status 64)
        // is ruled out here.
        EXPECT_NE(Cli.Exit, 64) << Trace(Cli);

        // The curl command reads the secrets from the environment.
        auto CurlArgs = Args;
        CurlArgs.push_back("--curl");
        const TRun Curl = Exec(CurlArgs);
        ASSERT_EQ(Curl.Exit, 0) << Trace(Curl);
        // The key's text must not appear in the command; the shell gets it only through the
        // environment of the run below.
        EXPECT_EQ(Curl.Out.find("K3y"), std::string::npos) << Curl.Out;
        const TRun Replayed =
            Exec({"-c", Curl.Out}, {{"TORVANE_ACCESS_KEY", Key}, {"TORVANE_BASIC_PASSWORD", "zqv"}},
                 "/bin/sh");
        EXPECT_EQ(Replayed.Exit, 0) << Trace(Replayed);

        // So does the Python program, a file send's reading the file when it runs.
        auto CodeArgs = Args;
        CodeArgs.insert(CodeArgs.end(), {"--code", "python"});
        const TRun Code = Exec(CodeArgs);
        ASSERT_EQ(Code.Exit, 0) << Trace(Code);
        EXPECT_EQ(Code.Out.find("K3y"), std::string::npos) << Code.Out;
        // The first 76 Base64 characters of the file's content must not appear in the program,
        // which shows that it reads the file itself when it runs.
        EXPECT_EQ(Code.Out.find(Attributes.Base64().substr(0, 76)), std::string::npos);
        const TRun Program =
            Exec({"-c", Code.Out}, {{"TORVANE_ACCESS_KEY", Key}, {"TORVANE_BASIC_PASSWORD", "zqv"}},
                 "/usr/bin/python3");
        EXPECT_EQ(Program.Exit, 0) << Trace(Program);

        const auto Requests = Server.requests();
        ASSERT_EQ(Requests.size(), 4u);
        // The window client and the command line must send identical bytes. The replays are
        // compared only by method, target and body, since their own tools write other headers.
        EXPECT_EQ(Requests[1], Requests[0]);
        const auto Window = client_test::ParseRequest(Requests[0]);
        const auto Replay = client_test::ParseRequest(Requests[2]);
        EXPECT_EQ(Replay.method + " " + Replay.target, Window.method + " " + Window.target);
        EXPECT_EQ(Replay.body, Window.body);
        const auto Python = client_test::ParseRequest(Requests[3]);
        EXPECT_EQ(Python.method + " " + Python.target, Window.method + " " + Window.target);
        EXPECT_EQ(Python.body, Window.body);
    }
}

// --reading prints what the window's "Tratamento Simples:" shows for the same
// answers, with the regional forms of the process's locale.
TEST(Cli, ReadingEqualsTheWindowsMemo) {
    for (const auto& Case : TabCases()) {
        SCOPED_TRACE(Case.Button);
        TCaptureServer Server(
            client_test::Answer(client_test::Response("HTTP/1.1 200 OK", Case.Answer)));
        // Each case runs twice: with LANG alone, and with a C LANG overridden by LC_ALL, so the
        // reading has to follow the locale variable that takes precedence.
        const std::map<std::string, std::string> Locale[] = {
            {{"LANG", "pt_BR.UTF-8"}},
            {{"LANG", "C.UTF-8"}, {"LC_ALL", "pt_BR.UTF-8"}},
        };
        // The subcommand of the tab: the buttons and subcommands are in the
        // same order as the services.
        static const std::map<std::string, std::vector<std::string>> Subcommand = {
            {"btnExecute", {"message-send", "--destiny", "1", "--text", "t"}},
            {"btnExecuteService2", {"message-search", "--protocol", "1"}},
            {"btnExecuteService3", {"check-credits"}},
            {"btnExecuteService4",
             {"file-send", "--destiny", "1", "--file",
              std::string(TORVANE_SAMPLES_DIR) + "/modelo.png"}},
            {"btnExecuteService5",
             {"question-send", "--destiny", "1", "--text", "t", "--question", "[1;2]"}},
            {"btnExecuteService6", {"question-search", "--protocol", "1"}},
            {"btnExecuteService7", {"requests-start"}},
            {"btnExecuteService8", {"group-search"}},
            {"btnExecuteService9", {"broadcast-search"}},
        };
        // The expected output is the memo's lines, each ended by a line feed, including the last
        // one.
        std::string Expected;
        for (const QString& Line : Case.Reading)
            Expected += Line.toStdString() + "\n";
        for (const auto& Env : Locale) {
            auto All = Account(Server.port());
            // std::map::insert skips names that are already there, so LANG is erased first, or the
            // account's value would stay.
            All.erase("LANG");
            All.insert(Env.begin(), Env.end());
            auto Args = Subcommand.at(Case.Button);
            Args.push_back("--reading");
            const TRun Result = Exec(Args, All);
            EXPECT_EQ(Result.Exit, 0) << Trace(Result);
            EXPECT_EQ(Result.Out, Expected);
        }
    }
}

TEST(Cli, TextFromStandardInputIsSentByteForByte) {
    TCaptureServer Server(
        client_test::Answer(client_test::Response("HTTP/1.1 200 OK", R"({"result":"1"})")));
    // "-" reads the text from standard input. The CR LF and the final LF must reach the query as
    // %0D%0A and %0A, and the space as '+', showing that nothing was trimmed or converted.
    const TRun Result = Exec({"message-send", "--destiny", "1", "--text-file", "-"},
                             Account(Server.port()), TORVANE_CLI_BINARY, "Olá\r\nlinha 2\n");
    EXPECT_EQ(Result.Exit, 0) << Trace(Result);
    const auto Requests = Server.requests();
    ASSERT_EQ(Requests.size(), 1u);
    EXPECT_TRUE(
        client_test::ParseRequest(Requests[0]).target.ends_with("&text=Ol%C3%A1%0D%0Alinha+2%0A"))
        << Requests[0];
}

// A locale missing from the system must not make the call fail. Only the start of the number is
// checked, since the decimal separator may differ.
TEST(Cli, ALocaleTheSystemHasNotGeneratedStillReads) {
    TCaptureServer Server(client_test::Answer(
        client_test::Response("HTTP/1.1 200 OK", R"({"control":"1","remaining":12.5})")));
    auto Env = Account(Server.port());
    Env["LANG"] = "xx_YY.UTF-8";
    const TRun Result = Exec({"check-credits", "--reading"}, Env);
    EXPECT_EQ(Result.Exit, 0) << Trace(Result);
    EXPECT_TRUE(Result.Out.starts_with("Créditos restantes: 12")) << Result.Out;
}

TEST(Cli, UsageErrorsNameTheOption) {
    TScratch Files;
    const std::string Missing = (Files.Dir() / "nada").string();
    struct TCase {
        std::vector<std::string> Args;
        std::map<std::string, std::string> Env;
        std::string Named; // what the message must contain
    };
    // Port 13005 never has to answer: every case stops with status 64 and nothing on standard
    // output before any connection is made.
    const std::map<std::string, std::string> NoPort = {{"TORVANE_LINE", "1"},
                                                       {"TORVANE_ACCESS_KEY", "k"}};
    auto WithPort = NoPort;
    WithPort["TORVANE_PORT"] = "13005";
    // A mistyped subcommand or option is answered with the nearest valid one, and an option the
    // subcommand does not take is named with that subcommand. The port cases cover 0, 65536, a
    // trailing letter, a bad value in the variable and a missing value.
    const TCase Cases[] = {
        {{}, {}, "subcomando"},
        {{"mesage-send"}, {}, "message-send?"},
        {{"group-serch"}, {}, "group-search?"},
        {{"check-credits", "--destino", "1"}, WithPort, "--destino (você quis dizer --destiny?)"},
        {{"check-credits", "--destiny", "1"}, WithPort, "--destiny não se aplica a check-credits"},
        {{"message-send", "--text", "t"}, WithPort, "--destiny"},
        {{"message-send", "--destiny", "1"}, WithPort, "--text"},
        {{"question-send", "--destiny", "1", "--text", "t"}, WithPort, "--question"},
        {{"message-search"}, WithPort, "--protocol"},
        {{"file-send", "--destiny", "1"}, WithPort, "--file"},
        {{"file-send", "--destiny", "1", "--file", Missing}, WithPort, Missing},
        {{"message-send", "--destiny", "1", "--text-file", Missing}, WithPort, "--text-file"},
        {{"check-credits", "--key-file", Missing}, WithPort, "--key-file"},
        {{"check-credits"}, NoPort, "--port"},
        {{"check-credits", "--port", "0"}, NoPort, "--port"},
        {{"check-credits", "--port", "65536"}, NoPort, "--port"},
        {{"check-credits", "--port", "80a"}, NoPort, "--port"},
        {{"check-credits"},
         {{"TORVANE_PORT", "x"}, {"TORVANE_LINE", "1"}, {"TORVANE_ACCESS_KEY", "k"}},
         "TORVANE_PORT"},
        {{"check-credits"}, {{"TORVANE_PORT", "1"}, {"TORVANE_ACCESS_KEY", "k"}}, "--line"},
        {{"check-credits"}, {{"TORVANE_PORT", "1"}, {"TORVANE_LINE", "1"}}, "--key-file"},
        {{"check-credits", "--port"}, NoPort, "--port"},
        {{"message-search", "--protocol", "1", "--interval", "1"}, WithPort, "--interval"},
        {{"message-search", "--protocol", "1", "--wait", "--timeout", "-3"}, WithPort, "--timeout"},
        {{"check-credits", "--reading", "--json"}, WithPort, "--json"},
        {{"check-credits", "--curl", "--verbose"}, WithPort, "--curl"},
        {{"check-credits", "--code", "go", "--json"}, WithPort, "--code"},
        {{"check-credits", "--code", "cobol"}, WithPort, "curl, python, javascript, php, csharp"},
        {{"check-credits", "--code", "go", "--curl"}, WithPort, "--curl"},
        {{"check-credits", "--key", "a", "--key-file", "b"}, WithPort, "--key-file"},
    };
    for (const auto& Case : Cases) {
        // The arguments are joined into one line, so a failure names its case.
        std::string Line;
        for (const auto& Arg : Case.Args)
            Line += Arg + " ";
        SCOPED_TRACE(Line);
        const TRun Result = Exec(Case.Args, Case.Env);
        EXPECT_EQ(Result.Exit, 64) << Trace(Result);
        EXPECT_NE(Result.Err.find(Case.Named), std::string::npos) << Result.Err;
        EXPECT_EQ(Result.Out, "");
    }
}

TEST(Cli, VerboseMasksTheSecretsTheServiceEchoesInEveryForm) {
    // Each echo case has the service send the key and the password back in one set of forms. None
    // of them may reach standard error under --verbose, while the placeholder that replaces them
    // must appear.
    for (const client_test::TEchoCase& Echo : client_test::EchoCases()) {
        SCOPED_TRACE(Echo.name);
        TCaptureServer Server(client_test::Answer(client_test::EchoAnswer(Echo)));
        auto Env = Account(Server.port());
        Env["TORVANE_ACCESS_KEY"] = Echo.key;
        Env["TORVANE_BASIC_PASSWORD"] = Echo.password;
        const TRun Result = Exec({"check-credits", "--verbose"}, Env);
        ASSERT_NE(Result.Err.find("< X-Echo-0: {{TORVANE_"), std::string::npos) << Trace(Result);
        for (const std::string& Form : Echo.forms)
            EXPECT_EQ(Result.Err.find(Form), std::string::npos) << Form << "\n" << Result.Err;
    }
}

TEST(Cli, KeyOnTheCommandLineIsWarnedAboutAndVerboseMasksTheSecrets) {
    TCaptureServer Server(
        client_test::Answer(client_test::Response("HTTP/1.1 200 OK", R"({"control":"0"})")));
    // The account's key is erased, so the key given by --key is the only one the call can use.
    auto Env = Account(Server.port());
    Env.erase("TORVANE_ACCESS_KEY");
    const TRun Result = Exec({"check-credits", "--key", "Segredo123", "--verbose"}, Env);
    EXPECT_EQ(Result.Exit, 0) << Trace(Result);
    EXPECT_NE(Result.Err.find("aviso"), std::string::npos) << Result.Err;
    // The logged request must show the query up to key= but not the key's value, which the next
    // checks look for.
    EXPECT_NE(Result.Err.find("> GET http://127.0.0.1:" + Server.portText() +
                              "/services/check_credits?line=5511940001234&key="),
              std::string::npos)
        << Result.Err;
    EXPECT_NE(Result.Err.find("< HTTP/1.1 200 OK"), std::string::npos) << Result.Err;
    EXPECT_EQ(Result.Err.find("Segredo123"), std::string::npos) << Result.Err;
    EXPECT_EQ(Result.Err.find("dXNlcjp6cXY"), std::string::npos) << Result.Err; // user:zqv
    EXPECT_EQ(Result.Out, R"({"control":"0"})");
}

// --file, --key-file and --text-file read regular files only, within their caps,
// and refuse anything else at once (a pipe nobody writes to would otherwise hang).
TEST(Cli, InputFilesAreRegularAndBounded) {
    TCaptureServer Server(
        client_test::Answer(client_test::Response("HTTP/1.1 200 OK", R"({"control":"0"})")));
    TScratch Files;
    const fs::path Fifo = Files.Dir() / "fifo";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    // Each file is one unit over its cap: 2 MiB plus one byte against TORVANE_MAX_FILE_MB set to
    // 2, and 4097 bytes against the 4 KiB key limit.
    const fs::path Large = Files.Write("large.pdf", std::string(2 * 1024 * 1024 + 1, 'a'));
    const fs::path LongKey = Files.Write("long.key", std::string(4097, 'k'));
    const fs::path Key = Files.Write("ok.key", "Kq7mTz2pLw9xRb4nHc6D\n");
    // The key file starts with mode 0600 so that the accepted case gets no warning. Adding read
    // for group and others later gives 0644.
    fs::permissions(Key, fs::perms::owner_read | fs::perms::owner_write);
    const std::string Folder = Files.Dir().string();
    // Missing, under a name that reads like another reason.
    const std::string Misleading = (Files.Dir() / "larger than the limit.key").string();
    auto Env = Account(Server.port());
    Env["TORVANE_MAX_FILE_MB"] = "2";
    const struct {
        std::vector<std::string> Args;
        std::string Named; // in the error; empty: the call goes through
    } Cases[] = {
        {{"file-send", "--destiny", "1", "--file", Fifo}, "not a regular file"},
        {{"file-send", "--destiny", "1", "--file", "/dev/zero"}, "not a regular file"},
        {{"file-send", "--destiny", "1", "--file", Folder}, Folder},
        {{"file-send", "--destiny", "1", "--file", Large}, "2 MiB (TORVANE_MAX_FILE_MB)"},
        {{"check-credits", "--key-file", Fifo}, "não é um arquivo comum"},
        {{"check-credits", "--key-file", "/dev/zero"}, "não é um arquivo comum"},
        {{"check-credits", "--key-file", Folder}, "é uma pasta"},
        {{"check-credits", "--key-file", LongKey}, "passa do limite de 4 KiB"},
        {{"check-credits", "--key-file", Misleading}, "o arquivo não existe"},
        {{"message-send", "--destiny", "1", "--text-file", Fifo}, "não é um arquivo comum"},
        {{"message-send", "--destiny", "1", "--text-file", "/dev/zero"}, "não é um arquivo comum"},
        {{"message-send", "--destiny", "1", "--text-file", Large},
         "passa do limite de 2 MiB (TORVANE_MAX_FILE_MB)"},
        {{"check-credits", "--key-file", Key}, ""},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Args.back());
        // A refused case must leave the server's count of requests unchanged, which shows it
        // stopped before sending.
        const std::size_t Before = Server.requests().size();
        const TRun Result = Exec(Case.Args, Env);
        if (Case.Named.empty()) {
            EXPECT_EQ(Result.Exit, 0) << Trace(Result);
            EXPECT_EQ(Result.Err, "");
            continue;
        }
        EXPECT_EQ(Result.Exit, 64) << Trace(Result);
        EXPECT_NE(Result.Err.find(Case.Named), std::string::npos) << Result.Err;
        EXPECT_EQ(Server.requests().size(), Before);
    }

    // A key others may read is used, with a warning that names its mode.
    fs::permissions(Key, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    const TRun Shared = Exec({"check-credits", "--key-file", Key}, Env);
    EXPECT_EQ(Shared.Exit, 0) << Trace(Shared);
    EXPECT_NE(Shared.Err.find("aviso"), std::string::npos) << Shared.Err;
    EXPECT_NE(Shared.Err.find("0644"), std::string::npos) << Shared.Err;
}

// What the server writes reaches the terminal with its control characters shown,
// not obeyed: the status line, the headers and the error texts.
TEST(Cli, ControlCharactersFromTheServerAreEscaped) {
    // A clear-screen sequence followed by a title sequence ended by BEL. Neither ESC nor BEL may
    // reach standard error, and ESC must appear as the text \x1B.
    const std::string Esc = "\x1b[2J\x1b]0;owned\x07";
    const struct {
        const char* Name;
        std::string Answer;
        std::vector<std::string> Extra;
        int Exit;
    } Cases[] = {
        {"status line", "HTTP/1.1 500 Oops" + Esc + "\r\nContent-Length: 0\r\n\r\n", {}, 3},
        {"error body", client_test::Response("HTTP/1.1 500 Oops", "falhou" + Esc), {}, 3},
        {"error envelope",
         client_test::Response("HTTP/1.1 200 OK",
                               R"({"errors":[{"code":"1","message":"x\u001b[2Jy","type":"t"}]})"),
         {},
         1},
        {"header with --verbose",
         client_test::Response("HTTP/1.1 200 OK", R"({"control":"0"})", "X-Evil: a" + Esc + "\r\n"),
         {"--verbose"},
         0},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TCaptureServer Server(client_test::Answer(Case.Answer));
        std::vector<std::string> Args = {"check-credits"};
        Args.insert(Args.end(), Case.Extra.begin(), Case.Extra.end());
        const TRun Result = Exec(Args, Account(Server.port()));
        EXPECT_EQ(Result.Exit, Case.Exit) << Trace(Result);
        EXPECT_EQ(Result.Err.find('\x1b'), std::string::npos) << Result.Err;
        EXPECT_EQ(Result.Err.find('\x07'), std::string::npos) << Result.Err;
        EXPECT_NE(Result.Err.find("\\x1B"), std::string::npos) << Result.Err;
    }
}

// --max-time bounds the whole call, whatever the peer does meanwhile.
TEST(Cli, MaxTimeBoundsTheWholeCall) {
    // A status line of 200000 characters. Trickled at 50 ms a step it would take far longer than
    // 0.5 s, so only the bound on the whole call can end it.
    const std::string Status = "HTTP/1.1 200 " + std::string(200000, 'x') + "\r\n";
    const struct {
        const char* Name;
        client_test::TCaptureServer::THandler Handler;
    } Cases[] = {
        {"silent peer",
         [](client_test::TPeer& P) {
             P.ReadRequest();
             P.WaitForClose();
         }},
        {"a byte at a time",
         [&Status](client_test::TPeer& P) {
             P.ReadRequest();
             P.Trickle(Status, std::chrono::milliseconds(50));
         }},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TCaptureServer Server(Case.Handler);
        const TRun Result = Exec({"check-credits", "--max-time", "0.5"}, Account(Server.port()));
        EXPECT_EQ(Result.Exit, 4) << Trace(Result);
        EXPECT_NE(Result.Err.find("--max-time (0.5 s)"), std::string::npos) << Result.Err;
    }
    // Port 1 is never contacted, because a --max-time of 0 is a usage error found before the call.
    const TRun Bad = Exec({"check-credits", "--max-time", "0"}, Account(1));
    EXPECT_EQ(Bad.Exit, 64) << Trace(Bad);
}

TEST(Cli, RequestsStartWithNothingNewPrintsTheEmptyRecord) {
    // An empty body from requests-start must still give a record that parses and holds nothing.
    TCaptureServer Server(client_test::Answer(client_test::Response("HTTP/1.1 200 OK", "")));
    const TRun Result = Exec({"requests-start", "--json"}, Account(Server.port()));
    EXPECT_EQ(Result.Exit, 0) << Trace(Result);
    const auto Record = TRootSearchRequests::FromJsonString(Result.Out);
    ASSERT_TRUE(Record) << Result.Out;
    EXPECT_TRUE(Record->root().empty());
}

// Every error text on standard error is masked as --verbose masks the exchange:
// the status line and body of an error status (also under --verbose, whose
// closing line repeats them), the summary of an error envelope, and the
// last resort's text that quotes the answer.
TEST(Cli, ErrorTextsMaskTheSecretsTheServiceEchoes) {
    for (const client_test::TEchoCase& Echo : client_test::EchoCases()) {
        SCOPED_TRACE(Echo.name);
        // Every form as the text of a JSON string.
        std::string Message;
        // Each form is followed by a space and written inside a JSON string, with '"' and '\'
        // escaped, so the envelope carries every form at once.
        for (const std::string& Form : Echo.forms)
            for (const char C : Form + " ")
                Message += C == '"' || C == '\\' ? std::string{'\\', C} : std::string{C};
        const std::string Envelope =
            R"({"errors":[{"code":"1","message":")" + Message + R"(","type":"t"}]})";
        const struct {
            const char* Name;
            std::string Answer;
            std::vector<std::string> Extra;
            int Exit;
            std::string Says;
        } Cases[] = {
            {"error status",
             client_test::Response(EchoStatusLine(Echo), EchoBody(Echo)),
             {},
             3,
             "torvane: o serviço respondeu HTTP/1.1 401 {{TORVANE_ACCESS_KEY}} "},
            {"error status, verbose",
             client_test::Response(EchoStatusLine(Echo), EchoBody(Echo)),
             {"--verbose"},
             3,
             "torvane: o serviço respondeu HTTP/1.1 401 {{TORVANE_ACCESS_KEY}} "},
            {"error envelope",
             client_test::Response("HTTP/1.1 200 OK", Envelope),
             {},
             1,
             "Detalhes: {{TORVANE_"},
            {"neither, its reading quoting the answer",
             client_test::Response("HTTP/1.1 200 OK", R"({"control":")" + Message + R"("})"),
             {},
             2,
             "Detalhes: O campo control não é um valor lógico: {{TORVANE_"},
        };
        for (const auto& Case : Cases) {
            SCOPED_TRACE(Case.Name);
            TCaptureServer Server(client_test::Answer(Case.Answer));
            auto Env = Account(Server.port());
            Env["TORVANE_ACCESS_KEY"] = Echo.key;
            Env["TORVANE_BASIC_PASSWORD"] = Echo.password;
            std::vector<std::string> Args = {"check-credits"};
            Args.insert(Args.end(), Case.Extra.begin(), Case.Extra.end());
            const TRun Result = Exec(Args, Env);
            EXPECT_EQ(Result.Exit, Case.Exit) << Trace(Result);
            EXPECT_NE(Result.Err.find(Case.Says), std::string::npos) << Result.Err;
            for (const std::string& Form : Echo.forms)
                EXPECT_EQ(Result.Err.find(Form), std::string::npos) << Form << "\n" << Result.Err;
        }
    }
}

// The sandbox serving HTTPS on loopback with a certificate of its own, and
// the variables that reach it.
class CliOverTls : public testing::Test {
protected:
    void SetUp() override {
        // Scratch is declared before Files and Sandbox, so its folder exists while the fixture
        // runs and is removed only after the sandbox is destroyed.
        Files = {(Scratch.Dir() / "sandbox.crt").string(),
                 (Scratch.Dir() / "sandbox.key").string()};
        MakeSelfSignedCertificate(Files, {"localhost", "127.0.0.1"}, 30);
        TSandboxServerOptions Options;
        Options.tls_cert = Files.cert;
        Options.tls_key = Files.key;
        Sandbox = std::make_unique<TSandboxServer>(Options);
        Port = Sandbox->Bind("127.0.0.1", 0);
        Sandbox->Start();
    }
    void TearDown() override { Sandbox->Stop(); }

    // insert keeps the account's entries, so a name in More that Account already sets is ignored.
    // Only names the account lacks, such as the TLS variables, can be added this way.
    std::map<std::string, std::string> Env(std::map<std::string, std::string> More) const {
        auto All = Account(Port);
        All.insert(More.begin(), More.end());
        return All;
    }

    TScratch Scratch;
    TTlsFiles Files;
    std::unique_ptr<TSandboxServer> Sandbox;
    int Port = 0;
};

// TORVANE_TLS takes the words of every boolean setting; anything else stops
// the call before it sends a byte, rather than going out in clear.
TEST_F(CliOverTls, TlsSettingIsReadOneWayAndFailsClosed) {
    // Case does not matter for the accepted words: "On" and "TRUE" work like "1" and "yes".
    for (const char* Word : {"1", "yes", "On", "TRUE"}) {
        const TRun Run =
            Exec({"check-credits"}, Env({{"TORVANE_TLS", Word}, {"TORVANE_CA_FILE", Files.cert}}));
        EXPECT_EQ(Run.Exit, 0) << Word << "\n" << Trace(Run);
        EXPECT_NE(Run.Out.find("\"remaining\""), std::string::npos) << Word << "\n" << Trace(Run);
    }
    // With TLS off, the call speaks plain HTTP to an HTTPS-only port and gets an HTTP error,
    // status 3.
    const TRun Plain = Exec({"check-credits"}, Env({{"TORVANE_TLS", "off"}}));
    EXPECT_EQ(Plain.Exit, 3) << Trace(Plain);
    EXPECT_NE(Plain.Err.find("This port serves HTTPS only"), std::string::npos) << Trace(Plain);

    TCaptureServer Clear(
        client_test::Answer(client_test::Response("HTTP/1.1 200 OK", R"({"control":"0"})")));
    // Words with spaces, words from another language and "https" are refused with status 64 even
    // when --tls is given and for --curl. The plain server must see no request at all.
    for (const char* Word : {" 1", "true ", "sim", "https"}) {
        for (const std::vector<std::string>& Args :
             {std::vector<std::string>{"check-credits"},
              std::vector<std::string>{"check-credits", "--tls", "--ca-file", Files.cert},
              std::vector<std::string>{"check-credits", "--curl"}}) {
            SCOPED_TRACE(std::string(Word) + " " + Args.back());
            auto Refused = Account(Clear.port());
            Refused["TORVANE_TLS"] = Word;
            const TRun Run = Exec(Args, Refused);
            EXPECT_EQ(Run.Exit, 64) << Trace(Run);
            EXPECT_NE(Run.Err.find("torvane: O valor de TORVANE_TLS não é um dos aceitos"),
                      std::string::npos)
                << Trace(Run);
            EXPECT_EQ(Run.Out, "");
        }
    }
    EXPECT_TRUE(Clear.requests().empty());
}

// The CA file is a regular file, read at once (a link to one is fine): a pipe
// nobody writes to is refused before the call starts instead of holding it.
TEST_F(CliOverTls, CaFileIsARegularFile) {
    // A pipe given as the CA file ends in status 4 rather than 64, both through the variable and
    // through --ca-file, and the message names its path. A link to the real certificate is
    // followed and works.
    const fs::path Fifo = Scratch.Dir() / "ca.fifo";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    const fs::path Link = Scratch.Dir() / "ca-link.pem";
    fs::create_symlink(Files.cert, Link);
    const TRun Variable =
        Exec({"check-credits"}, Env({{"TORVANE_TLS", "1"}, {"TORVANE_CA_FILE", Fifo.string()}}));
    const TRun Option = Exec({"check-credits", "--tls", "--ca-file", Fifo.string()}, Env({}));
    for (const TRun& Run : {Variable, Option}) {
        EXPECT_EQ(Run.Exit, 4) << Trace(Run);
        EXPECT_NE(Run.Err.find("não é um arquivo comum"), std::string::npos) << Trace(Run);
        EXPECT_NE(Run.Err.find(Fifo.string()), std::string::npos) << Trace(Run);
    }
    const TRun Linked = Exec({"check-credits", "--tls", "--ca-file", Link.string()}, Env({}));
    EXPECT_EQ(Linked.Exit, 0) << Trace(Linked);
    EXPECT_NE(Linked.Out.find("\"remaining\""), std::string::npos) << Trace(Linked);
}
