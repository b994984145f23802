// The sandbox's connections and its TLS against a hostile or careless peer:
// clients that leave while their answer is held, the console's own page over
// HTTPS, a full TLS port, and the certificate folder and files.
#include "sandbox_fixture.h"

#include "uSandboxCert.h"
#include "uSandboxCommand.h"
#include "uSandboxConsole.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kAuthHeader = "Authorization: Basic " + EncodeBase64("user:zqv") + "\r\n";

std::string FirstErrorCode(const std::string& body) {
    const auto at = body.find("\"code\":\"");
    return at == std::string::npos ? "" : body.substr(at + 8, body.find('"', at + 8) - at - 8);
}

// A folder of the test's own, gone with it.
struct TScratch {
    TScratch() {
        path = fs::temp_directory_path() /
               ("torvane-tls-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TScratch() { fs::remove_all(path); }
    fs::path path;
};

// A client connection, plain or over TLS (the sandbox's certificate is not
// checked: these tests are about the sandbox, not the client's trust).
class TClient {
public:
    TClient(int port, bool tls) : raw_(port) {
        if (!tls)
            return;
        context_ = SSL_CTX_new(TLS_client_method());
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, raw_.fd());
        handshake_ = SSL_connect(ssl_) == 1;
    }
    ~TClient() {
        if (ssl_)
            SSL_free(ssl_);
        if (context_)
            SSL_CTX_free(context_);
    }
    bool handshake() const { return handshake_; }

    bool Send(const std::string& bytes) {
        if (!ssl_)
            return raw_.Send(bytes);
        return handshake_ && SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
    }

    // Everything until the peer closes, or what came before `wait` ran out.
    std::string ReadUntilClosed(std::chrono::milliseconds wait) {
        if (!ssl_)
            return raw_.ReadUntilClosed(wait);
        std::string got;
        const auto deadline = Clock::now() + wait;
        char buffer[16384];
        while (handshake_ && Clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{raw_.fd(), POLLIN, 0};
            if (SSL_pending(ssl_) == 0 && ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            const int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    TRawConnection raw_;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    bool handshake_ = true;
};

// A sandbox on loopback, plain or serving TLS with a certificate of its own.
struct TServed {
    TServed(bool tls, TSandboxServerOptions options = {}) : tls(tls) {
        if (tls) {
            const TTlsFiles files = EnsureSandboxCertificate(scratch.path / "tls");
            options.tls_cert = files.cert;
            options.tls_key = files.key;
        }
        sandbox = std::make_unique<TTestSandbox>(std::move(options));
    }
    std::unique_ptr<TClient> Connect() const {
        return std::make_unique<TClient>(sandbox->port, tls);
    }
    std::string Get(const std::string& target, const std::string& headers = "") const {
        auto client = Connect();
        client->Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + sandbox->Port() + "\r\n" +
                     kAuthHeader + headers + "Connection: close\r\n\r\n");
        return client->ReadUntilClosed(60s);
    }
    TScratch scratch;
    bool tls;
    std::unique_ptr<TTestSandbox> sandbox;
};

std::int64_t FaultsLeft(TSandboxStore& store) {
    const auto faults = store.Faults(kSeedLine);
    return faults.empty() ? 0 : faults.front().count;
}

// A client that leaves while its answer waits out a fault's delay frees its
// connection at once: more of them than the sandbox takes connections leave the
// port open to everyone, and each still took its fault.
TEST(SandboxConnections, ClientsThatLeaveADelayedAnswerFreeTheirConnection) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "over TLS" : "plain");
        TSandboxServerOptions options;
        options.max_connections = 8;
        TServed served(tls, options);
        TSandboxStore& store = served.sandbox->server->store();
        store.AddFault(kSeedLine, {"check_credits", 1000, EFaultKind::Delay, 600000});
        const std::string request = "GET /services/check_credits?line=" + std::string(kSeedLine) +
                                    "&key=" + kSeedAccessKey + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                    kAuthHeader + "\r\n";
        for (int i = 1; i <= 20; ++i) {
            auto client = served.Connect();
            ASSERT_TRUE(client->Send(request)) << i;
            // The call is being answered (its fault taken) before its client leaves.
            const auto deadline = Clock::now() + 30s;
            while (FaultsLeft(store) != 1000 - i && Clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            ASSERT_EQ(FaultsLeft(store), 1000 - i) << "call " << i << " was not taken in";
        }
        const std::string answer =
            served.Get("/services/group_search?line=" + std::string(kSeedLine) +
                       "&AccessKey=" + kSeedAccessKey);
        EXPECT_EQ(StatusOf(answer), 200) << answer.substr(0, 300);
        EXPECT_EQ(FaultsLeft(store), 980);
    }
}

// The console's page over HTTPS is of an https:// origin, and only that one:
// its actions and the admin calls are taken from it, and from the http:// page
// of the same host and port only when the sandbox serves plain HTTP.
TEST(SandboxConnections, OwnOriginIsThatOfTheConnectionsScheme) {
    for (const bool tls : {false, true}) {
        TSandboxServerOptions options;
        options.console = HandleConsole;
        TServed served(tls, options);
        const std::string port = served.sandbox->Port();
        const struct {
            std::string header;
            bool own;
        } origins[] = {
            {"Origin: https://127.0.0.1:" + port, tls},
            {"Origin: http://127.0.0.1:" + port, !tls},
            {"Referer: https://127.0.0.1:" + port + "/console/", tls},
            {"Referer: http://127.0.0.1:" + port + "/console/", !tls},
            {"Origin: https://127.0.0.1", false},
        };
        for (const auto& o : origins) {
            SCOPED_TRACE(std::string(tls ? "over TLS, " : "plain, ") + o.header);
            auto client = served.Connect();
            ASSERT_TRUE(client->handshake());
            client->Send("POST /console/api/credits HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" +
                         kAuthHeader + o.header +
                         "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                         "Content-Length: 13\r\nConnection: close\r\n\r\nremaining=777");
            const std::string action = client->ReadUntilClosed(60s);
            EXPECT_EQ(StatusOf(action), o.own ? 200 : 403) << action.substr(0, 300);
            const std::string admin =
                served.Get("/sandbox/accounts/" + std::string(kSeedLine), o.header + "\r\n");
            EXPECT_EQ(StatusOf(admin), o.own ? 200 : 403) << admin.substr(0, 300);
        }
    }
}

// Past the connection limit a TLS client is told so over TLS, which it can read.
TEST(SandboxConnections, ABusyTlsPortAnswers503OverTls) {
    TSandboxServerOptions options;
    options.max_connections = 2;
    TServed served(true, options);
    const auto first = served.Connect();
    const auto second = served.Connect();
    ASSERT_TRUE(first->handshake() && second->handshake());
    const std::string busy = served.Get("/services/check_credits");
    EXPECT_EQ(StatusOf(busy), 503) << busy.substr(0, 300);
    EXPECT_EQ(FirstErrorCode(BodyOf(busy)), "520") << busy;
    EXPECT_NE(busy.find("\r\nRetry-After: 1\r\n"), std::string::npos);
}

// Makes a certificate and key in `folder` as the sandbox does.
TTlsFiles Pair(const fs::path& folder) {
    fs::create_directories(folder);
    const TTlsFiles files{(folder / "sandbox-tls.crt").string(),
                          (folder / "sandbox-tls.key").string()};
    MakeSelfSignedCertificate(files, {"localhost"}, 1);
    return files;
}

// A folder nobody else may use is made whatever the umask, and a pair found in
// it is reused only when nobody else could have put it there or read its key.
TEST(SandboxTlsFolder, OnlyATrustworthyPairIsReused) {
    TScratch scratch;
    const fs::path folder = scratch.path / "tls";
    const mode_t umask_was = ::umask(0);
    bool made = false;
    const TTlsFiles files = EnsureSandboxCertificate(folder, &made);
    ::umask(umask_was);
    EXPECT_TRUE(made);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(files.key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::string fingerprint = CertificateFingerprint(files.cert);
    EXPECT_EQ(CertificateFingerprint(EnsureSandboxCertificate(folder, &made).cert), fingerprint);
    EXPECT_FALSE(made);

    const uid_t other = ::geteuid() + 4242;
    const fs::path elsewhere = scratch.path / "elsewhere";
    const TTlsFiles foreign = Pair(elsewhere);
    const struct {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        std::string said;
    } cases[] = {
        {"key others may read",
         [](const fs::path& f) { fs::permissions(f / "sandbox-tls.key", fs::perms(0644)); },
         "sandbox-tls.key may be read by other users"},
        {"certificate others may write",
         [](const fs::path& f) { fs::permissions(f / "sandbox-tls.crt", fs::perms(0666)); },
         "sandbox-tls.crt may be written by other users"},
        {"another user's key",
         [other](const fs::path& f) {
             ASSERT_EQ(::chown((f / "sandbox-tls.key").c_str(), other, -1), 0);
         },
         "sandbox-tls.key belongs to another user"},
        {"another user's folder",
         [other](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), other, -1), 0); },
         "belongs to another user"},
        {"folder others could write",
         [](const fs::path& f) { fs::permissions(f, fs::perms(0777)); },
         "could be written by other users"},
        {"key that is a link",
         [&foreign](const fs::path& f) {
             fs::remove(f / "sandbox-tls.key");
             fs::create_symlink(foreign.key, f / "sandbox-tls.key");
         },
         "sandbox-tls.key is a symbolic link"},
        {"key that is a pipe",
         [](const fs::path& f) {
             fs::remove(f / "sandbox-tls.key");
             ASSERT_EQ(::mkfifo((f / "sandbox-tls.key").c_str(), 0600), 0);
         },
         "sandbox-tls.key is not a regular file"},
        {"key of another certificate",
         [&foreign](const fs::path& f) {
             fs::copy_file(foreign.key, f / "sandbox-tls.key",
                           fs::copy_options::overwrite_existing);
         },
         "sandbox-tls.key is not the key of the certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path spoilt = scratch.path / "spoilt";
        fs::remove_all(spoilt);
        Pair(spoilt);
        fs::permissions(spoilt, fs::perms(0700));
        c.spoil(spoilt);
        try {
            EnsureSandboxCertificate(spoilt);
            ADD_FAILURE() << "used";
        } catch (const ESandboxCertificateError& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
    }
    // A folder that is a link to a good folder is not followed.
    const fs::path linked = scratch.path / "linked";
    fs::create_directory_symlink(folder, linked);
    EXPECT_THROW(EnsureSandboxCertificate(linked), ESandboxCertificateError);
}

// `serve --tls` stops with the reason, and a non-zero exit, on a folder or
// files it cannot trust or read, before it listens.
TEST(SandboxTlsFolder, ServeRefusesWithAMessage) {
    TScratch scratch;
    const TTlsFiles good = Pair(scratch.path / "good");
    const TTlsFiles other = Pair(scratch.path / "other");
    const std::string fifo = (scratch.path / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = (scratch.path / "large.pem").string();
    std::ofstream(large) << std::string(kMaxTlsFileBytes + 1, 'A');
    const fs::path data = scratch.path / "data";
    const fs::path own = data / "torvane-sandbox";
    fs::create_directories(own);
    Pair(own);
    fs::permissions(own / "sandbox-tls.key", fs::perms(0640));
    const struct {
        const char* name;
        std::vector<std::string> files;
        std::string said;
    } cases[] = {
        {"certificate that is a pipe", {fifo, good.key}, "It is not a regular file"},
        {"key that is a device", {good.cert, "/dev/zero"}, "It is not a regular file"},
        {"certificate over the bound", {large, good.key}, "larger than the limit of 1 MiB"},
        {"key of another certificate", {good.cert, other.key}, "key values mismatch"},
        {"own folder with a key others may read", {}, "may be read by other users"},
    };
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"serve", "--tls", "--port",
                                         "0",     "--db",  (scratch.path / "sandbox.db").string()};
        if (!c.files.empty())
            args.insert(args.end(), {"--tls-cert", c.files[0], "--tls-key", c.files[1]});
        std::ostringstream out, err;
        EXPECT_EQ(RunSandboxCommand(args, out, err), 1);
        EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
        EXPECT_EQ(out.str().find("listening"), std::string::npos);
    }
    ::unsetenv("XDG_DATA_HOME");
}

} // namespace
