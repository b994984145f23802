// What `torvane profile` and `--profile` trust and keep: profiles.ini and its
// folder only as this user's own regular file and folder, saves that are
// serialised and keep what they are not given, the keyring left as it was by a
// failed save, and no session bus started for the keyring. Runs in
// cli_tls_tests under with_keyring.sh (a private session bus and an unlocked keyring); each test
// has a config folder of its own and profile names of its own.
#include "CliProcess.h"
#include "TestFiles.h"
#include "uSandboxServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace cli_test;

const std::string kPassword = "Pw-safety-7731";

fs::path Config() {
    // with_keyring.sh's home, removed with it.
    const char* Home = std::getenv("HOME");
    const fs::path Dir = fs::path(Home != nullptr ? Home : "/nonexistent") / "profile-tests" /
                         testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    return Dir;
}

// torvane (or, with Shell, /bin/sh -c Args[0] with $TORVANE naming it) with
// the caller's connection variables dropped and XDG_CONFIG_HOME at Dir.
TRun Torvane(const fs::path& Dir, const std::vector<std::string>& Args,
             const std::map<std::string, std::string>& Env = {}, bool Shell = false) {
    std::vector<std::string> Argv = Args;
    if (Shell)
        Argv = {"/bin/sh", "-c", Args.front()};
    else
        Argv.insert(Argv.begin(), TORVANE_CLI_BINARY);
    std::map<std::string, std::string> Defaults = {{"XDG_CONFIG_HOME", Dir.string()},
                                                   {"TORVANE", TORVANE_CLI_BINARY}};
    fs::create_directories(Dir / "run");
    return cli_test::RunProcess(
        {.Argv = std::move(Argv),
         .Dropped = {"TORVANE_PORT", "TORVANE_LINE", "TORVANE_ACCESS_KEY", "TORVANE_BASIC_USER",
                     "TORVANE_BASIC_PASSWORD", "TORVANE_TLS", "TORVANE_CA_FILE", "TORVANE_PROFILE",
                     "TORVANE_HOST"},
         .Defaults = Defaults,
         .Env = Env},
        Dir / "run");
}

unsigned ModeOf(const fs::path& Path) {
    struct stat St {};
    EXPECT_EQ(::lstat(Path.c_str(), &St), 0) << Path;
    return St.st_mode & 07777;
}

struct TSandbox {
    TSandbox() {
        TSandboxServerOptions Options;
        Options.password = kPassword;
        Server = std::make_unique<TSandboxServer>(Options);
        Port = std::to_string(Server->Bind("127.0.0.1", 0));
        Server->Start();
    }
    ~TSandbox() { Server->Stop(); }
    std::unique_ptr<TSandboxServer> Server;
    std::string Port;
};

TEST(ProfileFiles, UntrustedFilesAndFoldersAreRefused) {
    struct TCase {
        const char* Name;
        std::function<void(const fs::path& Folder)> Make;
        std::string Says;
    } Cases[] = {
        {"link to a device",
         [](const fs::path& F) { fs::create_symlink("/dev/zero", F / "profiles.ini"); },
         "profiles.ini é um link simbólico"},
        {"fifo", [](const fs::path& F) { ::mkfifo((F / "profiles.ini").c_str(), 0600); },
         "profiles.ini não é um arquivo comum"},
        {"too large",
         [](const fs::path& F) {
             std::ofstream(F / "profiles.ini") << "[big]\n" << std::string(1100000, '#') << "\n";
             fs::permissions(F / "profiles.ini", fs::perms::owner_read | fs::perms::owner_write);
         },
         "passa do limite de 1 MiB"},
        {"another user's file",
         [](const fs::path& F) {
             std::ofstream(F / "profiles.ini") << "[x]\nhost=evil.example\n";
             ASSERT_EQ(::chown((F / "profiles.ini").c_str(), 4321, 4321), 0);
         },
         "profiles.ini pertence a outro usuário"},
        {"file others may write",
         [](const fs::path& F) {
             std::ofstream(F / "profiles.ini") << "[x]\nhost=evil.example\n";
             ::chmod((F / "profiles.ini").c_str(), 0666);
         },
         "profiles.ini pode ser alterado por outros usuários"},
        {"folder others may write", [](const fs::path& F) { ::chmod(F.c_str(), 0777); },
         "torvane pode ser alterado por outros usuários"},
        {"another user's folder",
         [](const fs::path& F) { ASSERT_EQ(::chown(F.c_str(), 4321, 4321), 0); },
         "torvane pertence a outro usuário"},
        {"folder is a link",
         [](const fs::path& F) {
             fs::rename(F, F.string() + "-real");
             fs::create_symlink(F.string() + "-real", F);
         },
         "torvane é um link simbólico"},
    };
    for (const TCase& C : Cases) {
        const fs::path Dir = Config();
        const fs::path Folder = Dir / "torvane";
        fs::create_directories(Folder);
        ::chmod(Folder.c_str(), 0700);
        C.Make(Folder);
        for (const auto& Args : std::vector<std::vector<std::string>>{
                 {"profile", "list"},
                 {"profile", "save", "x", "--port", "1", "--no-secrets", "--force"},
                 {"check-credits", "--profile", "x"}}) {
            const TRun Run = Torvane(Dir, Args);
            EXPECT_NE(Run.Exit, 0) << C.Name << "\n" << Trace(Run);
            EXPECT_NE(Run.Err.find(C.Says), std::string::npos) << C.Name << "\n" << Trace(Run);
            EXPECT_EQ(Run.Out.find("evil.example"), std::string::npos) << Trace(Run);
        }
    }
}

TEST(ProfileFiles, PrivateWhateverTheUmask) {
    const fs::path Dir = Config();
    const TRun Run = Torvane(
        Dir, {"umask 000; exec \"$TORVANE\" profile save p --port 1 --no-secrets"}, {}, true);
    ASSERT_EQ(Run.Exit, 0) << Trace(Run);
    EXPECT_EQ(ModeOf(Dir / "torvane"), 0700u);
    EXPECT_EQ(ModeOf(Dir / "torvane/profiles.ini"), 0600u);
    EXPECT_EQ(ModeOf(Dir / "torvane/profiles.lock"), 0600u);
    // Nothing but the file and its lock is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir / "torvane"), fs::directory_iterator()), 2);
}

TEST(ProfileSave, ConcurrentSavesKeepEveryProfile) {
    const fs::path Dir = Config();
    const std::map<std::string, std::string> Secrets = {{"TORVANE_ACCESS_KEY", kKey},
                                                        {"TORVANE_BASIC_PASSWORD", kPassword}};
    // Rounds without the keyring's pace between the processes, and with it.
    for (int Round = 0; Round < 6; ++Round) {
        const std::string Prefix = "c" + std::to_string(Round) + "-";
        const TRun Run =
            Torvane(Dir,
                    {"for i in 1 2 3 4 5 6 7 8; do \"$TORVANE\" profile save " + Prefix +
                     "$i --port 100$i" + (Round % 2 == 0 ? " --no-secrets" : "") + " & done; wait"},
                    Secrets, true);
        ASSERT_EQ(Run.Exit, 0) << Trace(Run);
        std::size_t Saved = 0;
        for (std::size_t At = 0; (At = Run.Out.find(" gravado ", At)) != std::string::npos; ++At)
            ++Saved;
        EXPECT_EQ(Saved, 8u) << Trace(Run);
        const TRun List = Torvane(Dir, {"profile", "list"});
        for (int I = 1; I <= 8; ++I)
            EXPECT_NE(List.Out.find(Prefix + std::to_string(I) + "\thttp://127.0.0.1:100" +
                                    std::to_string(I)),
                      std::string::npos)
                << "round " << Round << "\n"
                << Trace(Run) << "\n"
                << List.Out;
    }
    EXPECT_EQ(FilesHolding(Dir, {kKey, kPassword}), std::vector<std::string>{});
    for (int Round = 0; Round < 6; ++Round)
        for (int I = 1; I <= 8; ++I)
            Torvane(Dir,
                    {"profile", "delete", "c" + std::to_string(Round) + "-" + std::to_string(I)});
}

TEST(ProfileSave, ResaveKeepsWhatItIsNotGivenAndAFailedSaveKeepsTheKeyring) {
    const fs::path Dir = Config();
    const TSandbox Sandbox;
    // A new profile without TORVANE_HOST and TORVANE_BASIC_USER holds the
    // defaults the window stores.
    const TRun First =
        Torvane(Dir, {"profile", "save", "keep", "--port", Sandbox.Port, "--line", kLine},
                {{"TORVANE_ACCESS_KEY", kKey}, {"TORVANE_BASIC_PASSWORD", kPassword}});
    ASSERT_EQ(First.Exit, 0) << Trace(First);
    const std::string Listed =
        "keep\thttp://127.0.0.1:" + Sandbox.Port + "\tlinha " + kLine + "\tusuário user\n";
    EXPECT_EQ(Torvane(Dir, {"profile", "list"}).Out, Listed);

    const TRun Refused = Torvane(Dir, {"profile", "save", "keep", "--port", "1"});
    EXPECT_EQ(Refused.Exit, 64) << Trace(Refused);
    EXPECT_NE(Refused.Err.find("--force"), std::string::npos) << Trace(Refused);
    EXPECT_EQ(Torvane(Dir, {"profile", "list"}).Out, Listed);

    // Given only a port, the rest stays: the call still has its key and password.
    const TRun Forced =
        Torvane(Dir, {"profile", "save", "keep", "--force", "--port", "1", "--line", kLine});
    ASSERT_EQ(Forced.Exit, 0) << Trace(Forced);
    EXPECT_NE(Torvane(Dir, {"profile", "list"}).Out.find("keep\thttp://127.0.0.1:1\t"),
              std::string::npos);
    const TRun Back = Torvane(Dir, {"profile", "save", "keep", "--force", "--port", Sandbox.Port});
    ASSERT_EQ(Back.Exit, 0) << Trace(Back);
    EXPECT_EQ(Torvane(Dir, {"profile", "list"}).Out, Listed);
    const TRun Call = Torvane(Dir, {"check-credits", "--profile", "keep"});
    EXPECT_EQ(Call.Exit, 0) << Trace(Call);

    // The file cannot be written (no file may grow past 0 bytes): the new
    // password stored first is taken back out of the keyring.
    const TRun Failed =
        Torvane(Dir, {"trap '' XFSZ; ulimit -f 0; exec \"$TORVANE\" profile save keep --force"},
                {{"TORVANE_BASIC_PASSWORD", "changed"}}, true);
    EXPECT_NE(Failed.Exit, 0) << Trace(Failed);
    EXPECT_EQ(Torvane(Dir, {"profile", "list"}).Out, Listed);
    const TRun After = Torvane(Dir, {"check-credits", "--profile", "keep"});
    EXPECT_EQ(After.Exit, 0) << Trace(After);
    EXPECT_EQ(Torvane(Dir, {"profile", "delete", "keep"}).Exit, 0);
}

// The variables of every process but this one's children, as one text.
std::string OtherEnvironments() {
    std::string All;
    for (const auto& Entry : fs::directory_iterator("/proc"))
        if (std::isdigit(static_cast<unsigned char>(Entry.path().filename().string()[0])))
            All += Slurp(Entry.path() / "environ");
    return All;
}

TEST(ProfileSave, WithADisplayAndNoBusNothingIsStarted) {
    const fs::path Dir = Config();
    fs::create_directories(Dir / "runtime");
    const std::string Mark = "mark-" + std::to_string(std::random_device{}());
    // No bus named (and none in XDG_RUNTIME_DIR), or one named to be started.
    for (const char* Bus : {"unset DBUS_SESSION_BUS_ADDRESS", "export DBUS_SESSION_BUS_ADDRESS="
                                                              "autolaunch:"}) {
        const TRun Run =
            Torvane(Dir, {std::string(Bus) + "; exec \"$TORVANE\" profile save nobus --port 1"},
                    {{"DISPLAY", ":97"},
                     {"XDG_RUNTIME_DIR", (Dir / "runtime").string()},
                     {"TORVANE_BASIC_PASSWORD", Mark},
                     {"TORVANE_TEST_STARTED_BY", Mark + "-torvane"}},
                    true);
        EXPECT_EQ(Run.Exit, 4) << Bus << "\n" << Trace(Run);
        EXPECT_NE(Run.Err.find("barramento de sessão"), std::string::npos) << Trace(Run);
    }
    EXPECT_FALSE(fs::exists(Dir / "torvane/profiles.ini"));
    // No process started on the way (dbus-launch, a bus, a keyring daemon)
    // outlives torvane: none has its environment, let alone the secret in it.
    EXPECT_EQ(OtherEnvironments().find(Mark), std::string::npos);
}

TEST(ProfileSave, NamesAreShownEscapedAndAKeyOnTheCommandLineIsWarnedOf) {
    const fs::path Dir = Config();
    const TRun Bad = Torvane(Dir, {"profile", "save", "\x1b[31mred", "--no-secrets"});
    EXPECT_EQ(Bad.Exit, 64) << Trace(Bad);
    EXPECT_NE(Bad.Err.find("\\x1B[31mred"), std::string::npos) << Trace(Bad);
    EXPECT_EQ(Bad.Err.find('\x1b'), std::string::npos) << Trace(Bad);
    const TRun Unknown = Torvane(Dir, {"check-credits", "--profile", "\x1b]0;x\x07"});
    EXPECT_EQ(Unknown.Exit, 64) << Trace(Unknown);
    EXPECT_EQ(Unknown.Err.find('\x1b'), std::string::npos) << Trace(Unknown);

    const TRun Key = Torvane(Dir, {"profile", "save", "keyed", "--key", kKey});
    EXPECT_EQ(Key.Exit, 0) << Trace(Key);
    EXPECT_NE(Key.Err.find("a chave dada em --key fica visível na lista de processos"),
              std::string::npos)
        << Trace(Key);
    Torvane(Dir, {"profile", "delete", "keyed"});
}

// A profile saved from the environment reads TORVANE_TLS as a call does: the
// words of every boolean setting, and nothing written for any other value.
TEST(ProfileSave, TlsSettingIsReadAsForACall) {
    const fs::path Dir = Config();
    const TRun On = Torvane(Dir, {"profile", "save", "worded", "--no-secrets"},
                            {{"TORVANE_TLS", "yes"}});
    EXPECT_EQ(On.Exit, 0) << Trace(On);
    const TRun Listed = Torvane(Dir, {"profile", "list"});
    EXPECT_NE(Listed.Out.find("worded\thttps://"), std::string::npos) << Trace(Listed);
    const TRun Typo = Torvane(Dir, {"profile", "save", "typo", "--no-secrets"},
                              {{"TORVANE_TLS", "sim"}});
    EXPECT_EQ(Typo.Exit, 64) << Trace(Typo);
    EXPECT_NE(Typo.Err.find("TORVANE_TLS"), std::string::npos) << Trace(Typo);
    EXPECT_EQ(Torvane(Dir, {"profile", "list"}).Out.find("typo"), std::string::npos);
}

} // namespace
