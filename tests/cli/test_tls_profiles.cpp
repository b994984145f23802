// `torvane` over HTTPS to the sandbox serving TLS, and connection profiles
// kept in the session's keyring (the test runs under with_keyring.sh: a
// private session bus, an unlocked keyring and a home of its own).
#include "CliProcess.h"
#include "TestFiles.h"
#include "uSandboxCert.h"
#include "uSandboxServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using cli_test::kKey;
using cli_test::kLine;
using cli_test::Trace;
using cli_test::TRun;

// The sandboxes demand this password, and Account hands it to torvane.
const std::string kPassword = "Pw-9f3Kd71";

fs::path HomeDir() {
    // If HOME is unset, the temporary directory stands in.
    const char* Home = std::getenv("HOME");
    return Home != nullptr ? fs::path(Home) : fs::temp_directory_path();
}

// Every folder of the run lies under one, removed when the tests are over.
fs::path RunRoot() {
    // The process id keeps concurrent runs apart, and every Scratch folder lies beneath this root.
    return fs::temp_directory_path() / ("torvane-tls-" + std::to_string(::getpid()));
}

class TRemoveRunRoot : public testing::Environment {
public:
    void TearDown() override { fs::remove_all(RunRoot()); }
};
// The environment is registered during static initialisation, so gtest owns it and runs its
// TearDown once after all tests.
const auto* const kRemoveRunRoot = testing::AddGlobalTestEnvironment(new TRemoveRunRoot);

fs::path Scratch(const std::string& Purpose = "files") {
    // For test "Foo" this gives "Foo-files" or "Foo-run". The folder is emptied on every call, so
    // each Exec starts in a fresh "run" folder.
    const fs::path Dir =
        RunRoot() / (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                     "-" + Purpose);
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    return Dir;
}

// Runs torvane with the connection variables of the caller dropped and Env
// set; runs Args' only item as a script of /bin/sh -c instead when Shell is true.
TRun Exec(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env,
          bool Shell = false) {
    // In shell mode only Args.front() is used, as the script.
    std::vector<std::string> Argv =
        Shell ? std::vector<std::string>{"/bin/sh", "-c", Args.front()} : Args;
    if (!Shell)
        Argv.insert(Argv.begin(), TORVANE_CLI_BINARY);
    // TORVANE_HOST is dropped as well, so only Env decides which host is called.
    return cli_test::RunProcess(
        {.Argv = std::move(Argv),
         .Dropped = {"TORVANE_PORT", "TORVANE_LINE", "TORVANE_ACCESS_KEY", "TORVANE_BASIC_USER",
                     "TORVANE_BASIC_PASSWORD", "TORVANE_TLS", "TORVANE_CA_FILE", "TORVANE_PROFILE",
                     "TORVANE_HOST"},
         .Env = Env},
        Scratch("run"));
}

// The sandbox on loopback serving HTTPS with a certificate made for `names`.
class TTlsSandbox {
public:
    // Certificate and key are named after the first name, so two sandboxes sharing Dir need
    // different first names.
    explicit TTlsSandbox(const fs::path& Dir, const std::vector<std::string>& Names)
        : Files{(Dir / (Names.front() + ".crt")).string(),
                (Dir / (Names.front() + ".key")).string()} {
        MakeSelfSignedCertificate(Files, Names, 30);
        TSandboxServerOptions Options;
        // The server accepts only user "user" with kPassword.
        Options.user = "user";
        Options.password = kPassword;
        Options.tls_cert = Files.cert;
        Options.tls_key = Files.key;
        Server = std::make_unique<TSandboxServer>(Options);
        Port = Server->Bind("127.0.0.1", 0);
        Server->Start();
    }
    ~TTlsSandbox() { Server->Stop(); }

    TTlsFiles Files;
    std::unique_ptr<TSandboxServer> Server;
    int Port = 0;
};

// Host, port, line and both secrets for the sandbox on Port; TORVANE_TLS is absent, so callers add
// it for HTTPS.
std::map<std::string, std::string> Account(int Port) {
    return {{"TORVANE_HOST", "127.0.0.1"},
            {"TORVANE_PORT", std::to_string(Port)},
            {"TORVANE_LINE", kLine},
            {"TORVANE_ACCESS_KEY", kKey},
            {"TORVANE_BASIC_PASSWORD", kPassword}};
}

// More overrides same-named entries in a copy: With(Account(p), {{"TORVANE_PORT", "1"}}) keeps
// everything but the port.
std::map<std::string, std::string> With(std::map<std::string, std::string> Env,
                                        const std::map<std::string, std::string>& More) {
    for (const auto& [Name, Value] : More)
        Env[Name] = Value;
    return Env;
}

TEST(Tls, CallsAreVerifiedAgainstTheSandboxCertificate) {
    const fs::path Dir = Scratch();
    const TTlsSandbox Loopback(Dir, {"localhost", "127.0.0.1", "::1"});
    const TTlsSandbox Elsewhere(Dir, {"other.example"});
    struct TCase {
        const char* Name;
        int Port;
        std::map<std::string, std::string> Env;
        int Exit;
        std::string Says;
    } Cases[] = {
        {"verified",
         Loopback.Port,
         {{"TORVANE_TLS", "1"}, {"TORVANE_CA_FILE", Loopback.Files.cert}},
         0,
         "\"remaining\":1000"},
        {"untrusted",
         Loopback.Port,
         {{"TORVANE_TLS", "1"}},
         4,
         "Certificado do servidor não confiável: "},
        {"wrong name",
         Elsewhere.Port,
         {{"TORVANE_TLS", "1"}, {"TORVANE_CA_FILE", Elsewhere.Files.cert}},
         4,
         "Certificado do servidor não confiável: "},
        {"plain client", Loopback.Port, {}, 3, "This port serves HTTPS only"},
        {"missing CA file",
         Loopback.Port,
         {{"TORVANE_TLS", "1"}, {"TORVANE_CA_FILE", (Dir / "none.pem").string()}},
         4,
         "Não foi possível ler o arquivo de certificados de TORVANE_CA_FILE"},
        {"CA file without certificates",
         Loopback.Port,
         {{"TORVANE_TLS", "1"}, {"TORVANE_CA_FILE", Loopback.Files.key}},
         4,
         "Certificados não utilizáveis em TORVANE_CA_FILE"},
    };
    // The expected exit differs by case: 0 when verified, 4 for certificate and CA-file failures,
    // 3 for the plain client that the HTTPS-only port refuses.
    for (const TCase& C : Cases) {
        const TRun Run = Exec({"check-credits"}, With(Account(C.Port), C.Env));
        EXPECT_EQ(Run.Exit, C.Exit) << C.Name << "\n" << Trace(Run);
        // Out and Err are searched together, so a case passes whichever stream carries its
        // message.
        EXPECT_NE((Run.Out + Run.Err).find(C.Says), std::string::npos) << C.Name << "\n"
                                                                       << Trace(Run);
    }
    // The options do what the variables do, and the sandbox still serves after
    // the plain client.
    const TRun Run =
        Exec({"check-credits", "--tls", "--ca-file", Loopback.Files.cert}, Account(Loopback.Port));
    // This runs after the plain-client case, showing that the sandbox still serves.
    EXPECT_EQ(Run.Exit, 0) << Trace(Run);
    EXPECT_NE(Run.Out.find("\"remaining\":1000"), std::string::npos) << Trace(Run);
}

TEST(Tls, CopiedCurlCommandReplaysOverHttps) {
    const fs::path Dir = Scratch();
    const TTlsSandbox Sandbox(Dir, {"localhost", "127.0.0.1", "::1"});
    const auto Env = With(Account(Sandbox.Port),
                          {{"TORVANE_TLS", "1"}, {"TORVANE_CA_FILE", Sandbox.Files.cert}});
    // --curl prints a command line that the replay below runs as a shell script.
    const TRun Command = Exec({"check-credits", "--curl"}, Env);
    ASSERT_EQ(Command.Exit, 0) << Trace(Command);
    EXPECT_NE(Command.Out.find("'https://127.0.0.1:" + std::to_string(Sandbox.Port)),
              std::string::npos)
        << Command.Out;
    // The function adds -sS so curl prints no progress but still reports errors; "command" reaches
    // the real curl instead of recursing into the function.
    const TRun Replay = Exec({"curl() { command curl -sS \"$@\"; }; " + Command.Out}, Env, true);
    EXPECT_EQ(Replay.Exit, 0) << Trace(Replay);
    EXPECT_NE(Replay.Out.find("\"remaining\":1000"), std::string::npos) << Trace(Replay);
    // Without the CA file the replay fails as the client does: nothing is trusted blindly.
    auto Untrusted = Env;
    // Only TORVANE_CA_FILE differs between the two replays, so the expected failure shows that the
    // printed command depends on the environment it runs in.
    Untrusted.erase("TORVANE_CA_FILE");
    EXPECT_NE(Exec({"curl() { command curl -sS \"$@\"; }; " + Command.Out}, Untrusted, true).Exit,
              0);
}

TEST(Tls, SandboxCertificateIsMadeOnceWithAPrivateKey) {
    const fs::path Dir = Scratch();
    bool Made = false;
    // Made reports whether this call created the files; the second call below must find them and
    // report false.
    const TTlsFiles First = EnsureSandboxCertificate(Dir, &Made);
    EXPECT_TRUE(Made);
    struct stat Key {};
    ASSERT_EQ(::stat(First.key.c_str(), &Key), 0);
    EXPECT_EQ(Key.st_mode & 0777, 0600u);
    const std::string Fingerprint = CertificateFingerprint(First.cert);
    // 95 characters matches 32 two-character groups joined by 31 one-character separators.
    EXPECT_EQ(Fingerprint.size(), 32u * 3 - 1);
    const TTlsFiles Again = EnsureSandboxCertificate(Dir, &Made);
    EXPECT_FALSE(Made);
    EXPECT_EQ(CertificateFingerprint(Again.cert), Fingerprint);
}

TEST(Profiles, SaveListUseOverrideDelete) {
    const fs::path Dir = Scratch();
    const TTlsSandbox Sandbox(Dir, {"localhost", "127.0.0.1", "::1"});
    // Points home, config and data at the harness's home, where its keyring runs.
    const std::map<std::string, std::string> Home = {
        {"HOME", HomeDir().string()},
        {"XDG_CONFIG_HOME", (HomeDir() / ".config").string()},
        {"XDG_DATA_HOME", (HomeDir() / ".local/share").string()}};
    const fs::path KeyFile = Dir / "key";
    // The key reaches save only through this file, which is removed right after, so later calls
    // can get it only from the profile.
    std::ofstream(KeyFile) << kKey << "\n";
    const TRun Save =
        Exec({"profile", "save", "prod", "--port", std::to_string(Sandbox.Port), "--line", kLine,
              "--key-file", KeyFile.string(), "--tls", "--ca-file", Sandbox.Files.cert},
             With(Home, {{"TORVANE_HOST", "localhost"},
                         {"TORVANE_BASIC_USER", "user"},
                         {"TORVANE_BASIC_PASSWORD", kPassword}}));
    ASSERT_EQ(Save.Exit, 0) << Trace(Save);
    fs::remove(KeyFile);

    const TRun List = Exec({"profile", "list"}, Home);
    EXPECT_EQ(List.Exit, 0) << Trace(List);
    // rfind at position 0 succeeds only when the list starts with the profile's line.
    EXPECT_EQ(List.Out.rfind("prod\thttps://localhost:" + std::to_string(Sandbox.Port), 0), 0u)
        << List.Out;

    // Nothing but the profile supplies the connection, the key and the password.
    const TRun Use = Exec({"check-credits", "--profile", "prod"}, Home);
    EXPECT_EQ(Use.Exit, 0) << Trace(Use);
    EXPECT_NE(Use.Out.find("\"remaining\":1000"), std::string::npos) << Trace(Use);
    // TORVANE_PROFILE selects the profile just as --profile does.
    const TRun ByVariable = Exec({"check-credits"}, With(Home, {{"TORVANE_PROFILE", "prod"}}));
    EXPECT_EQ(ByVariable.Exit, 0) << Trace(ByVariable);

    // An option beats the profile, the profile beats the environment.
    const TRun OptionWins = Exec({"check-credits", "--profile", "prod", "--line", "5500000000000"},
                                 With(Home, {{"TORVANE_LINE", kLine}}));
    // The option's line replaces the profile's; the test expects this to turn the call into a
    // failure with exit 1.
    EXPECT_EQ(OptionWins.Exit, 1) << Trace(OptionWins);
    // The environment's port, password and key are all wrong, so exit 0 shows that the profile's
    // values won.
    const TRun ProfileWins = Exec({"check-credits", "--profile", "prod"},
                                  With(Home, {{"TORVANE_PORT", "1"},
                                              {"TORVANE_BASIC_PASSWORD", "wrong"},
                                              {"TORVANE_ACCESS_KEY", "wrong"}}));
    EXPECT_EQ(ProfileWins.Exit, 0) << Trace(ProfileWins);

    // FilesHolding must find neither secret in any file under the home.
    EXPECT_EQ(FilesHolding(HomeDir(), {kKey, kPassword}), std::vector<std::string>{});

    const TRun Unknown = Exec({"check-credits", "--profile", "nope"}, Home);
    EXPECT_EQ(Unknown.Exit, 64) << Trace(Unknown);
    EXPECT_NE(Unknown.Err.find("perfil desconhecido: nope"), std::string::npos) << Trace(Unknown);

    const TRun Delete = Exec({"profile", "delete", "prod"}, Home);
    EXPECT_EQ(Delete.Exit, 0) << Trace(Delete);
    EXPECT_EQ(Exec({"profile", "list"}, Home).Out, "");
    // The keyring items went with it: saving the name again without secrets
    // leaves the call without the key or the password.
    Exec({"profile", "save", "prod", "--port", std::to_string(Sandbox.Port), "--line", kLine,
          "--tls", "--ca-file", Sandbox.Files.cert, "--no-secrets"},
         With(Home, {{"TORVANE_HOST", "localhost"}}));
    const TRun Bare = Exec({"check-credits", "--profile", "prod"}, Home);
    // The profile was saved again with --no-secrets after its keyring items went with the
    // deletion, so the call lacks key and password and exits 64.
    EXPECT_EQ(Bare.Exit, 64) << Trace(Bare);
    Exec({"profile", "delete", "prod"}, Home);
}

TEST(Profiles, WithoutAKeyringNothingIsWritten) {
    const fs::path Dir = Scratch();
    // The bus address names a socket that does not exist and DISPLAY is empty, so no keyring can
    // be reached.
    const std::map<std::string, std::string> Env = {
        {"HOME", Dir.string()},
        {"XDG_CONFIG_HOME", (Dir / "config").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (Dir / "no-bus").string()},
        {"DISPLAY", ""},
        {"TORVANE_ACCESS_KEY", kKey},
        {"TORVANE_BASIC_PASSWORD", kPassword}};
    const TRun Refused = Exec({"profile", "save", "prod", "--port", "443"}, Env);
    // With secrets to store and no keyring, save exits 4 and writes no profiles.ini.
    EXPECT_EQ(Refused.Exit, 4) << Trace(Refused);
    EXPECT_NE(Refused.Err.find("chaveiro"), std::string::npos) << Trace(Refused);
    EXPECT_FALSE(fs::exists(Dir / "config/torvane/profiles.ini"));

    const TRun NoSecrets = Exec({"profile", "save", "prod", "--port", "443", "--no-secrets"}, Env);
    // --no-secrets saves without the keyring, and neither secret ends up in any file under Dir.
    EXPECT_EQ(NoSecrets.Exit, 0) << Trace(NoSecrets);
    EXPECT_TRUE(fs::exists(Dir / "config/torvane/profiles.ini"));
    EXPECT_EQ(FilesHolding(Dir, {kKey, kPassword}), std::vector<std::string>{});
}

} // namespace
