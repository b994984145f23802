// Cost of the client's call over HTTPS to the sandbox serving TLS, a new
// connection (and handshake) per call as every call makes, against bare
// libcurl making the same verified request.
#include "figures.h"
#include "loopback.h"

#include "client/uTorvane.h"
#include "uSandboxCert.h"
#include "uSandboxServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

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

void BM_CheckCreditsHttps_vs_BareCurl(benchmark::State& state) {
    TTlsSandbox& sandbox = Sandbox();
    ::setenv("TORVANE_TLS", "1", 1);
    ::setenv("TORVANE_CA_FILE", sandbox.files.cert.c_str(), 1);
    ::setenv("TORVANE_HOST", "127.0.0.1", 1);
    ::setenv("TORVANE_BASIC_USER", "user", 1);
    ::setenv("TORVANE_BASIC_PASSWORD", kPassword.c_str(), 1);
    const std::string url = "https://127.0.0.1:" + sandbox.port +
                            "/services/check_credits?line=" + kLine + "&key=" + kKey;
    Paired(
        state, [&] { return Credits(TTorvane::Consultar_Creditos(kLine, kKey, sandbox.port)); },
        [&] { return BareCurl(url, sandbox.files.cert); });
}

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string https =
        RegisterPaired("BM_CheckCreditsHttps_vs_BareCurl", &BM_CheckCreditsHttps_vs_BareCurl, 3.0);
    const int rc = torvane_bench::RunFigures(
        argc, argv,
        {
            {"check_credits over HTTPS, new connection per call, vs bare libcurl", https, "",
             "ratio", true, 1.05},
        });
    curl_global_cleanup();
    return rc;
}
