/*
 * Checks the HTTP data module against real local servers: the settings it is built with, the
 * headers and cookies a libcurl handle carries after the module's IdHTTP is applied to it, and how
 * its TLS handler verifies certificates. Each server runs on a loopback port in its own thread
 * through Running. Each TLS case gets fresh self-signed certificates from MakeCertificate inside a
 * TempDir. ApplyTo runs on a handle before any request, and an option set on the handle afterwards
 * overrides the same option from ApplyTo.
 */
#include "shell/uDMRoutines.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Lets a unique_ptr own a libcurl easy handle, so the handle is cleaned up when the test leaves
// scope, failed assertions included.
struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;

// Throws the body away but reports every byte as taken, because libcurl stops the transfer with a
// write error when the callback returns less.
size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Runs one GET on Handle and returns libcurl's result.
CURLcode Get(CURL* Handle, const std::string& Url) {
    curl_easy_setopt(Handle, CURLOPT_URL, Url.c_str());
    // Keeps any proxy named in the environment from standing between the handle and the local
    // server.
    curl_easy_setopt(Handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(Handle, CURLOPT_CONNECTTIMEOUT, 10L);
    return curl_easy_perform(Handle);
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "gui_tools.XXXXXX").string();
        // mkdtemp replaces the X's inside the buffer itself, so afterwards the pattern holds the
        // created folder's name.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A self-signed certificate whose subject alternative name is AltName
// ("IP:127.0.0.1" or "DNS:..."), written as PEM files into Folder.
void MakeCertificate(const fs::path& Folder, const std::string& AltName) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    ASSERT_TRUE(key && cert);
    // Version numbers are zero-based, so 2 makes a v3 certificate, which the subject alternative
    // name extension needs.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour ago to a day ahead, so a small clock difference does not reject it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("gui_tools test"), -1, -1, 0);
    // The issuer is the subject, and the certificate is signed below with its own key, so trusting
    // cert.pem means trusting exactly this certificate.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> san(
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, AltName.c_str()),
        &X509_EXTENSION_free);
    // A malformed AltName leaves san null, and this assertion then ends the helper before any file
    // is written.
    ASSERT_TRUE(san);
    X509_add_ext(cert.get(), san.get(), -1);
    // X509_sign returns the signature's length, which is zero or less on failure.
    ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);

    std::unique_ptr<BIO, decltype(&BIO_free)> k(BIO_new_file((Folder / "key.pem").c_str(), "w"),
                                                &BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> c(BIO_new_file((Folder / "cert.pem").c_str(), "w"),
                                                &BIO_free);
    ASSERT_TRUE(k && c);
    ASSERT_EQ(PEM_write_bio_PrivateKey(k.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr),
              1);
    ASSERT_EQ(PEM_write_bio_X509(c.get(), cert.get()), 1);
}

// Runs Server on 127.0.0.1 at a free port until the object goes away.
class Running {
public:
    explicit Running(httplib::Server& Server) : server_(Server) {
        // bind_to_any_port returns the port the system picked, or -1 when binding fails; callers
        // check that the port is positive.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks while it serves requests, so it runs on its own thread while
        // the test talks to the server.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Running() {
        // stop must come before join, or the listening thread never returns and join waits
        // forever.
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    httplib::Server& server_;
    int port_ = -1;
    std::thread thread_;
};

TEST(DataModuleTest, HoldsItsSettings) {
    TDMRoutines dm;
    const TIdHTTP& http = dm.IdHTTP;
    const TIdSSLIOHandlerSocketOpenSSL& tls = dm.IdSSLIOHandlerSocketOpenSSL;
    // The client sends through the module's own TLS handler.
    EXPECT_EQ(http.IOHandler, &dm.IdSSLIOHandlerSocketOpenSSL);
    EXPECT_TRUE(http.AllowCookies);
    EXPECT_FALSE(http.BasicAuthentication);
    EXPECT_FALSE(http.ProxyBasicAuthentication);
    EXPECT_EQ(http.ProxyPort, 0);
    EXPECT_EQ(http.ContentLength, -1);
    EXPECT_EQ(http.ContentRangeStart, -1);
    EXPECT_EQ(http.ContentRangeEnd, -1);
    EXPECT_EQ(http.ContentRangeInstanceLength, -1);
    EXPECT_EQ(http.Accept, "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(http.UserAgent, "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(http.RangeUnit, "bytes");
    EXPECT_EQ(http.Ranges, "");
    EXPECT_TRUE(http.ForceEncodeParams);
    EXPECT_EQ(tls.Port, 0);
    EXPECT_EQ(tls.DefaultPort, 0);
    EXPECT_EQ(tls.Mode, TIdSSLIOHandlerSocketOpenSSL::TSSLMode::sslmUnassigned);
    EXPECT_TRUE(tls.VerifyPeer);
    EXPECT_TRUE(tls.VerifyHost);
    EXPECT_EQ(tls.MaxLineAction, TIdSSLIOHandlerSocketOpenSSL::TMaxLineAction::maException);
}

TEST(DataModuleTest, RequestsCarryTheSettingsAndKeepCookies) {
    // The handler runs on the server's thread, so seen is written and read only under the lock.
    std::mutex lock;
    httplib::Headers seen;
    httplib::Server server;
    server.Get("/login", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "session=abc123; Path=/");
        res.set_content("ok", "text/plain");
    });
    server.Get("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> guard(lock);
        seen = req.headers;
        res.set_content("ok", "text/plain");
    });
    Running running(server);
    ASSERT_GT(running.port(), 0);

    TDMRoutines dm;
    Curl handle(curl_easy_init());
    ASSERT_TRUE(handle);
    const TCurlSList headers = dm.IdHTTP.ApplyTo(handle.get());
    const std::string base = "http://127.0.0.1:" + std::to_string(running.port());
    // Both requests use one handle, so the cookie from /login can reach /echo only through that
    // handle's cookie store.
    ASSERT_EQ(Get(handle.get(), base + "/login"), CURLE_OK);
    ASSERT_EQ(Get(handle.get(), base + "/echo"), CURLE_OK);

    std::lock_guard<std::mutex> guard(lock);
    auto header = [&](const char* name) {
        auto it = seen.find(name);
        // A missing header reads as "(absent)", so a failure shows a readable value.
        return it == seen.end() ? std::string("(absent)") : it->second;
    };
    EXPECT_EQ(header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(header("Cookie"), "session=abc123");
    EXPECT_EQ(header("Authorization"), "(absent)");
    EXPECT_EQ(header("Range"), "(absent)");
}

// The transport verifies the peer's certificate and the host name: only a
// trusted certificate issued for the host is accepted.
TEST(DataModuleTest, TlsTransportVerifiesPeerAndHost) {
    struct Case {
        const char* what;
        const char* altName;
        bool trustIt;
        bool verify;
        CURLcode expected;
    };
    // "trusted, other host" fails on the name alone: the chain is trusted, but the certificate
    // names other.invalid instead of 127.0.0.1.
    const Case cases[] = {
        {"unknown issuer", "IP:127.0.0.1", false, true, CURLE_PEER_FAILED_VERIFICATION},
        {"trusted, right host", "IP:127.0.0.1", true, true, CURLE_OK},
        {"trusted, other host", "DNS:other.invalid", true, true, CURLE_PEER_FAILED_VERIFICATION},
        {"verification switched off", "DNS:other.invalid", false, false, CURLE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // dir is declared first, so it is removed only after the server built from its files has
        // stopped.
        TempDir dir;
        MakeCertificate(dir.path(), c.altName);
        // An unrelated certificate stands for "some other issuer".
        fs::create_directory(dir.path() / "other");
        MakeCertificate(dir.path() / "other", "IP:127.0.0.1");
        const std::string other = (dir.path() / "other" / "cert.pem").string();
        const std::string cert = (dir.path() / "cert.pem").string();
        const std::string key = (dir.path() / "key.pem").string();
        httplib::SSLServer server(cert.c_str(), key.c_str());
        ASSERT_TRUE(server.is_valid());
        server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secure", "text/plain");
        });
        // Declared after server, running is destroyed first, so the thread is stopped and joined
        // before the server object goes away.
        Running running(server);
        ASSERT_GT(running.port(), 0);

        TDMRoutines dm;
        if (!c.verify) { // otherwise the module's own settings are under test
            dm.IdSSLIOHandlerSocketOpenSSL.VerifyPeer = false;
            dm.IdSSLIOHandlerSocketOpenSSL.VerifyHost = false;
        }
        Curl handle(curl_easy_init());
        ASSERT_TRUE(handle);
        const TCurlSList headers = dm.IdHTTP.ApplyTo(handle.get());
        // Trust only what the case says, never the machine's store.
        curl_easy_setopt(handle.get(), CURLOPT_CAINFO, c.trustIt ? cert.c_str() : other.c_str());
        curl_easy_setopt(handle.get(), CURLOPT_CAPATH, nullptr);
        EXPECT_EQ(Get(handle.get(), "https://127.0.0.1:" + std::to_string(running.port()) + "/"),
                  c.expected);
    }
}

} // namespace
