// The settings a call reads that could weaken it when misread: the boolean
// TORVANE_TLS, which fails closed, and the CA file, read only as a bounded
// regular file before anything is sent.
#include "ClientFixture.h"

#include "client/uSettings.h"
#include "client/uSettingsOverride.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace client_test {
namespace {

namespace fs = std::filesystem;

class CallSettingsTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        env.Unset("TORVANE_TLS");
        env.Unset("TORVANE_CA_FILE");
        SetConnectionOverride(std::nullopt);
    }
    void TearDown() override {
        SetConnectionOverride(std::nullopt);
        ClientTest::TearDown();
    }
};

TEST_F(CallSettingsTest, BooleanSettingsReadOneWay) {
    const struct {
        const char* text;
        std::optional<bool> value;
    } cases[] = {
        {"1", true},          {"true", true},
        {"TRUE", true},       {"Yes", true},
        {"on", true},         {"oN", true},
        {"0", false},         {"false", false},
        {"No", false},        {"OFF", false},
        {"", std::nullopt},   {" 1", std::nullopt},
        {"1 ", std::nullopt}, {"\ttrue", std::nullopt},
        {"2", std::nullopt},  {"sim", std::nullopt},
        {"y", std::nullopt},  {"enabled", std::nullopt},
        {"01", std::nullopt}, {"true\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(ParseBooleanSetting(c.text), c.value);
    }
}

// Unset or empty is plain HTTP; a value that says neither on nor off leaves
// TLS on and stops every call, whatever overrides it.
TEST_F(CallSettingsTest, TlsSettingFailsClosed) {
    const struct {
        const char* value; // nullptr: unset
        bool tls;
        bool invalid;
    } cases[] = {
        {nullptr, false, false}, {"", false, false},    {"1", true, false},    {"yes", true, false},
        {"On", true, false},     {"off", false, false}, {"0", false, false},   {" 1", true, true},
        {"true ", true, true},   {"sim", true, true},   {"https", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        if (c.value == nullptr)
            env.Unset("TORVANE_TLS");
        else
            env.Set("TORVANE_TLS", c.value);
        const TConnectionSettings s = TConnectionSettings::FromEnvironment();
        EXPECT_EQ(s.Tls, c.tls);
        EXPECT_EQ(!s.Invalid.empty(), c.invalid);
    }

    // A call under an unreadable value sends nothing at all, even with a
    // profile that asks for plain HTTP, and says which setting to mend.
    TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", R"({"control":"0"})")));
    env.Set("TORVANE_TLS", "true ");
    for (const std::optional<bool> profileTls :
         {std::optional<bool>(), std::optional<bool>(false)}) {
        TConnectionOverride o;
        o.Tls = profileTls;
        SetConnectionOverride(o);
        try {
            TTorvane::Consultar_Creditos("5511999990000", "K3y", server.portText());
            ADD_FAILURE() << "the call went through";
        } catch (const ESettingError& e) {
            EXPECT_NE(std::string(e.what()).find("TORVANE_TLS"), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

// Words other than "1" turn TLS on for real: what reaches the port is a TLS
// handshake, never the request with its credentials in clear.
TEST_F(CallSettingsTest, TlsWordsReachTheWireAsTls) {
    for (const char* word : {"true", "YES", "on"}) {
        SCOPED_TRACE(word);
        env.Set("TORVANE_TLS", word);
        TCaptureServer server([](TPeer& peer) {
            peer.Send("not a TLS server\r\n\r\n");
            peer.ReadRequest();
        });
        const std::string failure = FailureOf(
            [&] { TTorvane::Consultar_Creditos("5511999990000", "K3y", server.portText()); });
        EXPECT_NE(failure.find("Falha na negociação TLS"), std::string::npos) << failure;
        // The peer records what it read once the client has closed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (server.requests().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(server.requests().size(), 1u);
        const std::string seen = server.requests().front();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), '\x16') << "not a TLS handshake record";
        EXPECT_EQ(seen.find("Authorization"), std::string::npos);
        EXPECT_EQ(seen.find("K3y"), std::string::npos);
    }
}

// A scratch folder of the test's own, removed afterwards.
class TScratchDir {
public:
    TScratchDir()
        : FDir(fs::temp_directory_path() /
               ("torvane-settings-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    ~TScratchDir() { fs::remove_all(FDir); }
    const fs::path& Dir() const { return FDir; }

private:
    fs::path FDir;
};

// The CA file is refused at once, before any connection, when it is not a
// regular file or is larger than any bundle of certificates: a pipe nobody
// writes to would otherwise hold the call before any of its bounds apply.
TEST_F(CallSettingsTest, CaFileIsARegularBoundedFile) {
    const TScratchDir scratch;
    const fs::path fifo = scratch.Dir() / "ca.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path large = scratch.Dir() / "large.pem";
    std::ofstream(large).put('-');
    fs::resize_file(large, 16 * 1024 * 1024 + 1); // sparse: costs no disk
    const fs::path atLimit = scratch.Dir() / "limit.pem";
    std::ofstream(atLimit).put('-');
    fs::resize_file(atLimit, 16 * 1024 * 1024);
    const fs::path link = scratch.Dir() / "link.pem";
    fs::create_symlink(atLimit, link);
    const fs::path fifoLink = scratch.Dir() / "fifo-link.pem";
    fs::create_symlink(fifo, fifoLink);

    // Records every connection made to it, once the client has closed it.
    TCaptureServer server([](TPeer& peer) { peer.ReadRequest(); });
    env.Set("TORVANE_TLS", "1");
    const struct {
        std::string path;
        std::string says;
    } cases[] = {
        {fifo.string(), "não é um arquivo comum"},
        {fifoLink.string(), "não é um arquivo comum"},
        {"/dev/zero", "não é um arquivo comum"},
        {scratch.Dir().string(), "é uma pasta"},
        {large.string(), "passa do limite de 16 MiB"},
        {(scratch.Dir() / "none.pem").string(), "No such file or directory"},
        // Read whole and found to hold no certificate: refused as unusable,
        // once the connection is made.
        {atLimit.string(), "Certificados não utilizáveis em TORVANE_CA_FILE"},
        {link.string(), "Certificados não utilizáveis em TORVANE_CA_FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        env.Set("TORVANE_CA_FILE", c.path);
        const std::size_t before = server.requests().size();
        const std::string failure = FailureOf(
            [&] { TTorvane::Consultar_Creditos("5511999990000", "K3y", server.portText()); });
        EXPECT_NE(failure.find(c.says), std::string::npos) << failure;
        EXPECT_NE(failure.find(c.path), std::string::npos) << failure;
        if (!c.says.starts_with("Certificados")) {
            EXPECT_EQ(server.requests().size(), before) << "connected before refusing";
        }
    }
}

} // namespace
} // namespace client_test
