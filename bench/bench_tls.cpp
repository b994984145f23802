// Cost of the client's call over HTTPS to the sandbox serving TLS, a new
// connection (and handshake) per call as every call makes, against bare
// libcurl making the same verified request; and the slowest of those calls
// while other clients flood the port with handshakes, made or left hanging,
// against the same calls without them.
#include "figures.h"
#include "loopback.h"

#include "client/uTorvane.h"
#include "uSandboxCert.h"
#include "uSandboxServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace torvane_bench;
namespace fs = std::filesystem;

const std::string kLine = "5511940001234";
const std::string kKey = "Kq7mTz2pLw9xRb4nHc6D";
const std::string kPassword = "bench-password";

// The sandbox on loopback over HTTPS with a certificate of its own, for the
// program's lifetime.
struct TTlsSandbox {
    TTlsSandbox() {
        dir = fs::temp_directory_path() / ("torvane-bench-tls-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        files = EnsureSandboxCertificate(dir);
        TSandboxServerOptions options;
        options.password = kPassword;
        options.tls_cert = files.cert;
        options.tls_key = files.key;
        server = std::make_unique<TSandboxServer>(options);
        port = std::to_string(server->Bind("127.0.0.1", 0));
        server->Start();
    }
    ~TTlsSandbox() {
        server->Stop();
        server.reset();
        fs::remove_all(dir);
    }
    fs::path dir;
    TTlsFiles files;
    std::unique_ptr<TSandboxServer> server;
    std::string port;
};

TTlsSandbox& Sandbox() {
    static TTlsSandbox sandbox;
    return sandbox;
}

bool Credits(const std::string& answer) {
    return answer.find("\"remaining\":") != std::string::npos;
}

CURLcode AddCertificate(CURL*, void* sslContext, void* path) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    return X509_STORE_load_file(store, static_cast<const char*>(path)) == 1
               ? CURLE_OK
               : CURLE_SSL_CACERT_BADFILE;
}

// The anchor: a fresh handle, the URL, the credentials, the same trust (the
// system's store plus the sandbox's certificate); nothing else.
bool BareCurl(const std::string& url, const std::string& certFile) {
    TEasyHandle h(curl_easy_init());
    std::string answer;
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_SSL_CTX_FUNCTION, &AddCertificate);
    curl_easy_setopt(h.get(), CURLOPT_SSL_CTX_DATA, certFile.c_str());
    curl_easy_setopt(h.get(), CURLOPT_USERPWD, ("user:" + kPassword).c_str());
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &answer);
    return curl_easy_perform(h.get()) == CURLE_OK && Credits(answer);
}

void UseSandboxForClient(const TTlsSandbox& sandbox) {
    ::setenv("TORVANE_TLS", "1", 1);
    ::setenv("TORVANE_CA_FILE", sandbox.files.cert.c_str(), 1);
    ::setenv("TORVANE_HOST", "127.0.0.1", 1);
    ::setenv("TORVANE_BASIC_USER", "user", 1);
    ::setenv("TORVANE_BASIC_PASSWORD", kPassword.c_str(), 1);
}

void BM_CheckCreditsHttps_vs_BareCurl(benchmark::State& state) {
    TTlsSandbox& sandbox = Sandbox();
    UseSandboxForClient(sandbox);
    const std::string url = "https://127.0.0.1:" + sandbox.port +
                            "/services/check_credits?line=" + kLine + "&key=" + kKey;
    Paired(
        state, [&] { return Credits(TTorvane::Consultar_Creditos(kLine, kKey, sandbox.port)); },
        [&] { return BareCurl(url, sandbox.files.cert); });
}

int ConnectLoopback(const std::string& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Clients that flood the port while they live, on loopback only: some make
// whole handshakes and leave, one after the other as fast as they can; others
// open connections that send the start of a handshake and then nothing (the
// sandbox's idle limit closes them; they are opened again).
class THandshakeFlood {
public:
    THandshakeFlood(const std::string& port, int handshakers, int stalled) {
        context_ = SSL_CTX_new(TLS_client_method());
        for (int i = 0; i < handshakers; ++i)
            threads_.emplace_back([this, port] {
                while (!stop_) {
                    const int fd = ConnectLoopback(port);
                    SSL* ssl = SSL_new(context_);
                    SSL_set_fd(ssl, fd);
                    if (fd >= 0 && SSL_connect(ssl) == 1)
                        ++handshakes_;
                    SSL_free(ssl);
                    if (fd >= 0)
                        ::close(fd);
                }
            });
        threads_.emplace_back([this, port, stalled] {
            // A handshake record that announces 512 bytes and brings 16.
            static const std::string kStart("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"
                                            "abcdefghijk",
                                            20);
            std::vector<int> open;
            while (!stop_) {
                open.erase(std::remove_if(open.begin(), open.end(),
                                          [](int fd) {
                                              char byte;
                                              if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 0) {
                                                  ::close(fd);
                                                  return true;
                                              }
                                              return false;
                                          }),
                           open.end());
                while (static_cast<int>(open.size()) < stalled && !stop_) {
                    const int fd = ConnectLoopback(port);
                    if (fd < 0)
                        break;
                    ::send(fd, kStart.data(), kStart.size(), MSG_NOSIGNAL);
                    open.push_back(fd);
                }
                stalled_ = static_cast<int>(open.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            for (const int fd : open)
                ::close(fd);
        });
    }
    ~THandshakeFlood() {
        stop_ = true;
        for (auto& t : threads_)
            t.join();
        SSL_CTX_free(context_);
    }
    // Until the hanging connections are all open and handshakes are being made.
    void WaitUntilUnderWay(int stalled) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((stalled_ < stalled || handshakes_ < 2) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    long handshakes() const { return handshakes_; }

private:
    SSL_CTX* context_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<long> handshakes_{0};
    std::atomic<int> stalled_{0};
    std::vector<std::thread> threads_;
};

double Percentile99(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// Blocks of calls without the flood and with it, one after the other, so that
// the load of the shared machine weighs on both alike; the figure is the ratio
// of their 99th percentiles.
void BM_CheckCreditsP99DuringTlsFlood(benchmark::State& state) {
    TTlsSandbox& sandbox = Sandbox();
    UseSandboxForClient(sandbox);
    // A call takes a new connection and a handshake: a few hundred of them are
    // as many as one run can afford, whatever the iterations.
    const int calls = Smoke() ? 5 : 30;
    const int pairs = Smoke() ? 1 : 4;
    const int handshakers = Smoke() ? 1 : 4;
    const int stalled = Smoke() ? 20 : 300;
    std::vector<double> quiet, flooded;
    long handshakes = 0;
    const auto block = [&](std::vector<double>& into) {
        for (int i = 0; i < calls; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (!Credits(TTorvane::Consultar_Creditos(kLine, kKey, sandbox.port)))
                state.SkipWithError("unexpected answer");
            into.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    };
    for (auto _ : state)
        for (int pair = 0; pair < pairs; ++pair) {
            block(quiet);
            THandshakeFlood flood(sandbox.port, handshakers, stalled);
            flood.WaitUntilUnderWay(stalled);
            block(flooded);
            handshakes += flood.handshakes();
        }
    const double q = Percentile99(quiet), f = Percentile99(flooded);
    state.counters["ratio"] = q > 0 ? f / q : 0;
    state.counters["quiet_p99_us"] = q * 1e6;
    state.counters["flood_p99_us"] = f * 1e6;
    state.counters["flood_handshakes"] = static_cast<double>(handshakes);
}

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string https =
        RegisterPaired("BM_CheckCreditsHttps_vs_BareCurl", &BM_CheckCreditsHttps_vs_BareCurl, 3.0);
    benchmark::RegisterBenchmark("BM_CheckCreditsP99DuringTlsFlood",
                                 &BM_CheckCreditsP99DuringTlsFlood)
        ->UseRealTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    const std::string flood = "BM_CheckCreditsP99DuringTlsFlood/iterations:1/real_time";
    const int rc = torvane_bench::RunFigures(
        argc, argv,
        {
            {"check_credits over HTTPS, new connection per call, vs bare libcurl", https, "",
             "ratio", true, 1.05},
            {"check_credits p99 over HTTPS during a TLS handshake flood vs without", flood, "",
             "ratio", true, 3.0},
        });
    curl_global_cleanup();
    return rc;
}
