// The curl command, the .http request and the HAR log written from a recorded
// exchange: the command, run by the real curl, sends what the client sent.
#include "ClientFixture.h"
#include "RenderFixture.h"

#include "api/uUrlEncode.h"
#include "client/uCallControl.h"
#include "client/uRender.h"
#include "tools/uBase64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace client_test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Letters and digits only, so UrlEncodeValue leaves it unchanged. At 20 characters it is long
// enough for the masked-command search.
const std::string kPlainKey = "Kq7mTz2pLw9xRb4nHc6D";

// Decodes into a buffer of the input's length, which is always enough since decoded data is three
// quarters as long. Bad input is flagged by EXPECT_GE and yields an empty result.
std::string Base64Decode(const std::string& text) {
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    EXPECT_GE(n, 0) << "not Base64: " << text;
    // A -1 error result becomes 0. Each trailing '=' then drops one byte: a four-character group
    // ending in "==" gives 3 bytes from EVP_DecodeBlock and 1 after the loop.
    std::size_t size = static_cast<std::size_t>(std::max(n, 0));
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && size > 0; ++it)
        --size;
    out.resize(size);
    return out;
}

// Runs a shell script the way a user who pasted it would: the shell reads it,
// so no argument limit of the system applies to the body inside it.
class TShellRun {
public:
    // mkdtemp needs a writable array ending in XXXXXX. It creates a fresh directory with a unique
    // name, so parallel runs do not share files.
    TShellRun() {
        char pattern[] = "/tmp/torvane-render-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr)
            throw std::runtime_error("mkdtemp failed");
        FDir = made;
    }
    ~TShellRun() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing if removal fails.
        fs::remove_all(FDir, ec);
    }
    // Exit status of `shell script`, run in a scratch folder.
    int Run(const std::string& shell, const std::string& script) {
        {
            // The inner scope closes and flushes the file before the shell opens it.
            std::ofstream out(FDir / "command.sh", std::ios::binary);
            out << script << "\n";
        }
        // Running from the scratch folder puts relative names there, including any file a
        // payload's touch command would create. Standard output goes to answer.txt and errors to
        // errors.txt.
        const std::string line =
            "cd '" + FDir.string() + "' && " + shell + " command.sh >answer.txt 2>errors.txt";
        const int status = std::system(line.c_str());
        // -1 when the shell did not exit normally, such as when killed by a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Errors() const {
        std::ifstream in(FDir / "errors.txt", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Names in the scratch folder other than the ones Run() writes.
    std::vector<std::string> Strays() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(FDir)) {
            const std::string n = entry.path().filename().string();
            // Any other name, such as a PWNED file from a payload's touch, means the shell ran
            // text taken from the record.
            if (n != "command.sh" && n != "answer.txt" && n != "errors.txt")
                names.push_back(n);
        }
        return names;
    }

private:
    fs::path FDir;
};

class RenderCurlTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        env.Set("TORVANE_BASIC_USER", kUser);
        env.Set("TORVANE_BASIC_PASSWORD", kPassword);
        // The user's own curl settings stay out of the comparison; a proxy
        // named in the environment is passed by, as the client passes it by.
        env.Set("HOME", "/nonexistent");
        // The proxy points to a port nothing listens on, so a command that used it would fail to
        // connect instead of reaching the capture server.
        env.Set("http_proxy", "http://127.0.0.1:" + std::to_string(UnusedPort()));
        // With CURL_HOME unset and HOME pointing nowhere, curl finds no user configuration file to
        // read.
        env.Unset("CURL_HOME");
        env.Unset("LC_ALL");
        // LC_ALL is unset so LANG takes effect, giving the shells a fixed UTF-8 locale.
        env.Set("LANG", "C.UTF-8");
    }
};

using TCall = std::function<void(const std::string& key, const std::string& port,
                                 const TCallContext& context)>;

// One rendered-command scenario: the operation name the record must carry, the key passed as the
// access key, and the call that produces the record.
struct TCurlCase {
    std::string name;
    std::string operation;
    std::string key;
    TCall call;
};

// 3 MiB + 7 random bytes. 3 × 1024 × 1024 divides by 3, so the 7 leave a remainder of 1 and the
// Base64 ends in padding. The fixed seed 12 gives the same bytes every run, so failures reproduce.
std::string ManyMegabytesOfBase64() {
    std::vector<unsigned char> bytes(3 * 1024 * 1024 + 7);
    std::mt19937 random(12);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    return EncodeBase64Lines(bytes.data(), bytes.size());
}

std::vector<TCurlCase> CurlCases() {
    using T = TTorvane;
    // Built once for the process and shared by every call of CurlCases, as both tests that use it
    // do.
    static const std::string big = ManyMegabytesOfBase64();
    const std::string injection = "a&line=evil\r\nHost: evil\r\n\r\n";
    // Quotes, command substitution, backticks, a variable and a backslash. A wrongly quoted
    // command would run touch, leaving a file Strays() reports, or would expand $HOME and change
    // the bytes sent.
    const std::string shellish = "'; touch PWNED; ' $(touch PWNED) `touch PWNED` \"$HOME\" \\n";
    return {
        {"message, injection in every field", "Enviar_Mensagem", kPlainKey,
         [=](const std::string& k, const std::string& p, const TCallContext& c) {
             T::Enviar_Mensagem(injection, k, injection, shellish, "a#b?c=d",
                                "oi 😀\r\nlinha 2 100% 1+1", p, c);
         }},
        {"message, key that needs encoding", "Enviar_Mensagem", kAwkwardKey,
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             T::Enviar_Mensagem(kApp, k, kLine, "5511988887777", "", "Olá! \\nEsta é", p, c);
         }},
        {"protocol, empty key", "Consultar_Protocolo", "",
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             T::Consultar_Protocolo(kApp, k, "\"'`", "100%", p, c);
         }},
        {"credits, key that looks like a command", "Consultar_Creditos", "$(touch PWNED)'",
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             // Used as the key, this value ends in an unbalanced single quote, so the masked
             // command must take it from the variable without the shell reading it as code.
             T::Consultar_Creditos("a=b", k, p, c);
         }},
        {"credits, key that needs encoding", "Consultar_Creditos", kAwkwardKey,
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             T::Consultar_Creditos(kLine, k, p, c);
         }},
        {"file, raw Base64 stream", "Enviar_Arquivo", kAwkwardKey,
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             // Raw Base64 with CRLF, '+', '/' and '=', which the client writes unencoded.
             T::Enviar_Arquivo(kApp, k, kLine, "1001", "ref", "PNG", "QUJD\r\nREVG+/==\r\n",
                               "mo delo&1.png", "legenda 😀\r\nfim", p, c);
         }},
        {"file, several MB", "Enviar_Arquivo", kPlainKey,
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             T::Enviar_Arquivo(kApp, k, kLine, "1001", "", "PDF", big, "Danfe.pdf", "", p, c);
         }},
        {"file, stream with NUL and bytes that are not text", "Enviar_Arquivo", kAwkwardKey,
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             // The "s literal keeps the embedded NUL bytes. \xFF\xFE is not UTF-8, so the command
             // must carry bytes, not text.
             T::Enviar_Arquivo(kApp, k, kLine, "1001", "", "PDF", "QU\0JD\xFF\xFE'\"\\%s\n$HOME\0"s,
                               "x", "", p, c);
         }},
        {"question", "Enviar_Pergunta", "-n",
         [=](const std::string& k, const std::string& p, const TCallContext& c) {
             T::Enviar_Pergunta(kApp, k, kLine, "5511900000001", shellish, "Escolha?\r\n😀", "[1;2]",
                                p, c);
         }},
        {"question answer", "Consultar_Resposta", "a'b",
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             T::Consultar_Resposta(kApp, k, kLine, "a#b", p, c);
         }},
        {"incoming conversations", "Consultar_Acionamentos", kAwkwardKey,
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             T::Consultar_Acionamentos(kApp, k, "l1\r\nl2", p, c);
         }},
        {"groups", "Lista_Grupos", "~",
         [](const std::string& k, const std::string& p, const TCallContext& c) {
             T::Lista_Grupos(kApp, k, kLine, p, c);
         }},
        {"broadcast lists", "Listas_de_Transmissao", kPlainKey,
         [=](const std::string& k, const std::string& p, const TCallContext& c) {
             T::Listas_de_Transmissao(kApp, k, injection, p, c);
         }},
    };
}

// The record the client hands its observer for one call.
TExchange Recorded(const TCurlCase& c, const std::string& port) {
    // Runs the case with an observer that copies the record. Exactly one record must come from one
    // call.
    TExchange recorded;
    int records = 0;
    TCallContext context;
    context.observer = [&](const TExchange& e) {
        recorded = e;
        ++records;
    };
    c.call(c.key, port, context);
    EXPECT_EQ(records, 1);
    return recorded;
}

// Every operation, with awkward values: the command, run by curl through the
// shell with the two variables set, sends the bytes the client sent. Revealed,
// it sends them with the variables unset.
TEST_F(RenderCurlTest, CurlSendsWhatTheClientSent) {
    TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "{}")));
    TShellRun shell;
    std::size_t count = 0;
    for (const TCurlCase& c : CurlCases()) {
        SCOPED_TRACE(c.name);
        const TExchange exchange = Recorded(c, server.portText());
        ASSERT_EQ(exchange.operation, c.operation);
        // Each case adds the client's request and then three more: one from sh, one from bash, and
        // one from the revealed command.
        ASSERT_EQ(server.requests().size(), ++count);
        const std::string sent = server.requests().back();

        const std::string masked = RenderCurl(exchange);
        EXPECT_EQ(masked.find(kPassword), std::string::npos);
        EXPECT_EQ(masked.find(kToken), std::string::npos);
        // Only keys of six or more characters are searched for, so short keys such as "-n" or "~"
        // cannot match unrelated text in the command.
        if (c.key.size() >= 6) {
            EXPECT_EQ(masked.find(c.key), std::string::npos);
            EXPECT_EQ(masked.find(UrlEncodeValue(c.key)), std::string::npos);
        }
        // The masked command must read both secrets from environment variables rather than hold
        // them.
        EXPECT_NE(masked.find("$TORVANE_ACCESS_KEY"), std::string::npos);
        EXPECT_NE(masked.find("$TORVANE_BASIC_PASSWORD"), std::string::npos);

        // std::system starts the shell with the test's environment, so this is the value the
        // masked command reads.
        env.Set("TORVANE_ACCESS_KEY", c.key);
        for (const std::string sh : {"/bin/sh", "/bin/bash"}) {
            SCOPED_TRACE(sh);
            // A zero exit is required: with --fail-with-body, curl exits non-zero on an HTTP error
            // status.
            ASSERT_EQ(shell.Run(sh, masked), 0) << shell.Errors() << "\n" << masked.substr(0, 4000);
            ASSERT_EQ(server.requests().size(), ++count);
            // The server must receive, byte for byte, the same request the client sent.
            EXPECT_EQ(server.requests().back(), sent) << masked.substr(0, 4000);
        }

        // The revealed command must work with both variables gone, since it holds the secrets
        // itself.
        env.Unset("TORVANE_ACCESS_KEY");
        env.Unset("TORVANE_BASIC_PASSWORD");
        const std::string revealed = RenderCurl(exchange, {.revealSecrets = true});
        EXPECT_NE(revealed.find(kToken), std::string::npos);
        ASSERT_EQ(shell.Run("/bin/sh", revealed), 0) << shell.Errors();
        ASSERT_EQ(server.requests().size(), ++count);
        EXPECT_EQ(server.requests().back(), sent) << revealed.substr(0, 4000);
        // Restores the password for the next case, because SetUp runs once for the whole loop.
        env.Set("TORVANE_BASIC_PASSWORD", kPassword);
        EXPECT_EQ(shell.Strays(), std::vector<std::string>{});
    }
}

// The request bytes a record stands for.
std::string WireOf(const TExchange& e) {
    // Rebuilds the raw request: request line, headers in record order, blank line, body. An empty
    // header value is written as "Name:" with no trailing space.
    std::string raw = e.request.method + " " + e.request.target + " HTTP/1.1\r\n";
    for (const TMarkedHeader& h : e.request.headers)
        raw += h.name + ":" + (h.value.text.empty() ? "" : " " + h.value.text) + "\r\n";
    return raw + "\r\n" + e.request.body.text;
}

// Requests the client does not send today, so that the command stays right for
// whatever a record holds: a body curl would otherwise take for a file name, an
// empty POST, another method, a NUL in a small body, a header without a value,
// no Accept header, and a placeholder where the key was.
TEST_F(RenderCurlTest, CurlSendsAnyRecordedRequest) {
    TCaptureServer server(Answer(Response("HTTP/1.1 200 OK", "{}")));
    const std::string host = "127.0.0.1:" + server.portText();
    // Host comes first, then the given headers. Content-Length is added when there is a body or
    // the method is not GET, so the empty POST declares 0.
    auto make = [&](std::string method, std::string target, std::vector<TMarkedHeader> headers,
                    TMarkedText body) {
        TExchange e;
        e.basicUser = kUser;
        e.request.method = std::move(method);
        e.request.target = std::move(target);
        e.request.url.text = "http://" + host + e.request.target;
        e.request.headers.push_back({"Host", {host, {}}});
        for (auto& h : headers)
            e.request.headers.push_back(std::move(h));
        if (!body.text.empty() || e.request.method != "GET")
            e.request.headers.push_back({"Content-Length", {std::to_string(body.text.size()), {}}});
        e.request.body = std::move(body);
        return e;
    };
    // The secret span starts after the six bytes of "Basic ".
    const TMarkedHeader auth{"Authorization",
                             {"Basic " + kToken, {{6, 36, ESecret::BasicAuthorization}}}};
    const TMarkedHeader accept{"Accept", {"*/*", {}}};
    const std::string placeholder = "{{TORVANE_ACCESS_KEY}}";
    const struct {
        const char* name;
        TExchange exchange;
        // Set as TORVANE_ACCESS_KEY. Only the NUL case has a key span, "K3y" at offset 9 after the
        // five bytes "a", NUL, "b", NUL, NUL and "key=".
        std::string key; // TORVANE_ACCESS_KEY
    } cases[] = {
        {"body that begins with @", make("POST", "/p?a=1", {auth, accept}, {"@/etc/passwd", {}}),
         ""},
        {"empty POST", make("POST", "/p", {auth, accept}, {"", {}}), ""},
        {"PUT with a body",
         make("PUT", "/p", {accept, {"Content-Type", {"text/plain", {}}}}, {"x=1\n", {}}), ""},
        {"NUL in a small body",
         make("POST", "/p", {auth, accept}, {"a\0b\0\0key=K3y"s, {{9, 3, ESecret::AccessKey}}}),
         "K3y"},
        {"header without a value, no Accept",
         make("GET", "/p?k=K3y", {auth, {"X-Empty", {"", {}}}}, {"", {}}), ""},
    };
    TShellRun shell;
    std::size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.Set("TORVANE_ACCESS_KEY", c.key);
        const std::string command = RenderCurl(c.exchange);
        ASSERT_EQ(shell.Run("/bin/sh", command), 0) << shell.Errors() << "\n" << command;
        ASSERT_EQ(server.requests().size(), ++count);
        // The expected bytes come from the record itself, so no separate copy of each request is
        // kept.
        EXPECT_EQ(server.requests().back(), WireOf(c.exchange)) << command;
    }

    // A record whose key was already replaced by its placeholder: the command
    // still takes the key as typed and encodes it.
    TExchange stored = make("GET", "/p?key=" + placeholder, {auth, accept}, {"", {}});
    // Marks the placeholder itself as the key span, as a record whose key had already been masked
    // would.
    stored.request.url.secrets = {
        {stored.request.url.text.find(placeholder), placeholder.size(), ESecret::AccessKey}};
    env.Set("TORVANE_ACCESS_KEY", kAwkwardKey);
    ASSERT_EQ(shell.Run("/bin/sh", RenderCurl(stored)), 0) << shell.Errors();
    ASSERT_EQ(server.requests().size(), ++count);
    // The command must put in the key from the variable, form-encoded, where the placeholder
    // stood.
    EXPECT_EQ(ParseRequest(server.requests().back()).target,
              "/p?key=" + UrlEncodeValue(kAwkwardKey));
}

// A fixed GET record. The key span covers the encoded form "K%2B1", five bytes, at its place in
// the URL.
TExchange Credits() {
    TExchange e;
    e.operation = "Consultar_Creditos";
    e.service = "/services/check_credits";
    e.basicUser = "user";
    e.request.method = "GET";
    e.request.target = "/services/check_credits?line=5511&key=K%2B1";
    e.request.url.text = "http://127.0.0.1:13005" + e.request.target;
    e.request.url.secrets = {{e.request.url.text.find("K%2B1"), 5, ESecret::AccessKey}};
    e.request.headers = {
        {"Host", {"127.0.0.1:13005", {}}},
        {"Authorization", {"Basic dXNlcjp6cXY=", {{6, 12, ESecret::BasicAuthorization}}}},
        {"Accept", {"*/*", {}}},
        {"Content-Type", {"application/x-www-form-urlencoded", {}}},
        {"Accept-Charset", {"UTF-8", {}}},
    };
    return e;
}

// A fixed POST record with the key in the body. "App=Brisanto+1.0&AccessKey=" is 4 + 12 + 1 + 10 =
// 27 bytes, and the five-byte key ends at 32, the declared Content-Length.
TExchange Message() {
    TExchange e;
    e.operation = "Enviar_Mensagem";
    e.service = "/services/message_send";
    e.basicUser = "user";
    e.request.method = "POST";
    e.request.target = "/services/message_send?line=5511&destiny=1001&reference=&text=Ol%C3%A1";
    // No URL span: in this record the key travels only in the body.
    e.request.url = {"http://127.0.0.1:13005" + e.request.target, {}};
    e.request.headers = {
        {"Host", {"127.0.0.1:13005", {}}},
        {"Authorization", {"Basic dXNlcjp6cXY=", {{6, 12, ESecret::BasicAuthorization}}}},
        {"Accept", {"*/*", {}}},
        {"Content-Type", {"application/x-www-form-urlencoded", {}}},
        {"Accept-Charset", {"UTF-8", {}}},
        {"Content-Length", {"32", {}}},
    };
    e.request.body = {"App=Brisanto+1.0&AccessKey=K3y'1", {{27, 5, ESecret::AccessKey}}};
    return e;
}

TEST(RenderText, CurlCommands) {
    // A shell snippet that form-encodes the variable one byte at a time under LC_ALL=C. Letters,
    // digits and the listed punctuation pass unchanged, a space becomes '+', and any other byte
    // becomes %XX through printf's numeric value of "'c". The outer double quotes keep the result
    // one word.
    const std::string encodeKey =
        "\"$(LC_ALL=C; s=$TORVANE_ACCESS_KEY; while [ -n \"$s\" ]; do r=${s#?}; c=${s%\"$r\"}; "
        "s=$r; case $c in [A-Za-z0-9!\\$\\'\\(\\)*._@-]) printf %s \"$c\";; ' ') printf +;; *) "
        "printf %%%02X \"'$c\";; esac; done)\"";
    // Both secrets are checked before anything runs; the limits are the client's.
    const std::string check = ": \"${TORVANE_ACCESS_KEY?is not set}\" "
                              "\"${TORVANE_BASIC_PASSWORD?is not set}\" && ";
    // --globoff keeps curl from reading [] and {} in the URL as patterns, --noproxy '*' ignores
    // http_proxy, and --max-time is 300 unless TORVANE_MAX_TIME is set.
    const std::string curl = "curl --http1.1 --globoff --noproxy '*' --fail-with-body "
                             "--connect-timeout 20 --max-time \"${TORVANE_MAX_TIME:-300}\"";
    // Masked commands begin with the check and pass the password through -u and its variable.
    // Revealed ones write the Authorization header as recorded. Every command blanks User-Agent,
    // POST also blanks Expect, and Host and Content-Length are left to curl.
    const struct {
        const char* name;
        TExchange exchange;
        bool reveal;
        std::string command;
    } cases[] = {
        {"GET, key encoded on the wire", Credits(), false,
         check + curl +
             " -H 'User-Agent:' -u "
             "'user:'\"$TORVANE_BASIC_PASSWORD\" "
             "-H 'Accept: */*' -H 'Content-Type: application/x-www-form-urlencoded' "
             "-H 'Accept-Charset: UTF-8' "
             "'http://127.0.0.1:13005/services/check_credits?line=5511&key='" +
             encodeKey},
        {"GET revealed", Credits(), true,
         curl + " -H 'User-Agent:' -H 'Authorization: Basic "
                "dXNlcjp6cXY=' "
                "-H 'Accept: */*' -H 'Content-Type: application/x-www-form-urlencoded' "
                "-H 'Accept-Charset: UTF-8' "
                "'http://127.0.0.1:13005/services/check_credits?line=5511&key=K%2B1'"},
        {"POST, key as typed in the body", Message(), false,
         check + curl +
             " -H 'User-Agent:' -H 'Expect:' "
             "-u 'user:'\"$TORVANE_BASIC_PASSWORD\" "
             "-H 'Accept: */*' -H 'Content-Type: application/x-www-form-urlencoded' "
             "-H 'Accept-Charset: UTF-8' "
             "--data-binary 'App=Brisanto+1.0&AccessKey='" +
             encodeKey +
             " 'http://127.0.0.1:13005/services/"
             "message_send?line=5511&destiny=1001&reference=&text=Ol%C3%A1'"},
        {"POST revealed, quote in the key", Message(), true,
         curl + " -H 'User-Agent:' -H 'Expect:' "
                "-H 'Authorization: Basic dXNlcjp6cXY=' "
                "-H 'Accept: */*' -H 'Content-Type: application/x-www-form-urlencoded' "
                "-H 'Accept-Charset: UTF-8' "
                "--data-binary 'App=Brisanto+1.0&AccessKey=K3y'\\''1' "
                "'http://127.0.0.1:13005/services/"
                "message_send?line=5511&destiny=1001&reference=&text=Ol%C3%A1'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RenderCurl(c.exchange, {.revealSecrets = c.reveal}), c.command);
    }
}

// Each record becomes "### " and its operation, then the request line and headers without Host or
// Content-Length, and for a body a blank line and the body. Records are separated by a blank line.
// When masked, Authorization shows the user and a password placeholder, and key spans become
// {{TORVANE_ACCESS_KEY}}.
TEST(RenderText, HttpFile) {
    const struct {
        const char* name;
        std::vector<TExchange> exchanges;
        bool reveal;
        std::string text;
    } cases[] = {
        {"GET",
         {Credits()},
         false,
         "### Consultar_Creditos\n"
         "GET http://127.0.0.1:13005/services/check_credits?line=5511&key={{TORVANE_ACCESS_KEY}} "
         "HTTP/1.1\n"
         "Authorization: Basic user {{TORVANE_BASIC_PASSWORD}}\n"
         "Accept: */*\n"
         "Content-Type: application/x-www-form-urlencoded\n"
         "Accept-Charset: UTF-8\n"},
        {"POST after GET, revealed",
         {Credits(), Message()},
         true,
         "### Consultar_Creditos\n"
         "GET http://127.0.0.1:13005/services/check_credits?line=5511&key=K%2B1 HTTP/1.1\n"
         "Authorization: Basic dXNlcjp6cXY=\n"
         "Accept: */*\n"
         "Content-Type: application/x-www-form-urlencoded\n"
         "Accept-Charset: UTF-8\n"
         "\n"
         "### Enviar_Mensagem\n"
         "POST "
         "http://127.0.0.1:13005/services/message_send?line=5511&destiny=1001&reference=&text=Ol%"
         "C3%A1 HTTP/1.1\n"
         "Authorization: Basic dXNlcjp6cXY=\n"
         "Accept: */*\n"
         "Content-Type: application/x-www-form-urlencoded\n"
         "Accept-Charset: UTF-8\n"
         "\n"
         "App=Brisanto+1.0&AccessKey=K3y'1\n"},
        {"POST",
         {Message()},
         false,
         "### Enviar_Mensagem\n"
         "POST "
         "http://127.0.0.1:13005/services/message_send?line=5511&destiny=1001&reference=&text=Ol%"
         "C3%A1 HTTP/1.1\n"
         "Authorization: Basic user {{TORVANE_BASIC_PASSWORD}}\n"
         "Accept: */*\n"
         "Content-Type: application/x-www-form-urlencoded\n"
         "Accept-Charset: UTF-8\n"
         "\n"
         "App=Brisanto+1.0&AccessKey={{TORVANE_ACCESS_KEY}}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const TExchange*> list;
        for (const TExchange& e : c.exchanges)
            list.push_back(&e);
        EXPECT_EQ(RenderHttpFile(list, {.revealSecrets = c.reveal}), c.text);
    }
}

// ---------------------------------------------------------------------------
// HAR

using rapidjson::Value;

// Checks the members HAR 1.2 requires of an object and their JSON types.
struct TField {
    const char* name;
    rapidjson::Type type; // kNumberType, kStringType, kArrayType, kObjectType
};

// A failed ASSERT inside this void helper ends only the helper, not the calling test. Any type
// other than number, string or array is checked as an object.
void ExpectFields(const Value& object, std::initializer_list<TField> fields,
                  const std::string& where) {
    ASSERT_TRUE(object.IsObject()) << where;
    for (const TField& f : fields) {
        SCOPED_TRACE(where + "." + f.name);
        ASSERT_TRUE(object.HasMember(f.name));
        const Value& v = object[f.name];
        if (f.type == rapidjson::kStringType)
            EXPECT_TRUE(v.IsString());
        else if (f.type == rapidjson::kNumberType)
            EXPECT_TRUE(v.IsNumber());
        else if (f.type == rapidjson::kArrayType)
            EXPECT_TRUE(v.IsArray());
        else
            EXPECT_TRUE(v.IsObject());
    }
}

// Every item of a HAR header or query list must be an object with string name and value.
void ExpectNameValueList(const Value& list, const std::string& where) {
    ASSERT_TRUE(list.IsArray()) << where;
    for (const Value& item : list.GetArray())
        ExpectFields(item, {{"name", rapidjson::kStringType}, {"value", rapidjson::kStringType}},
                     where);
}

// Checks the HAR 1.2 skeleton of every entry: log, version "1.2", creator, and, per entry, the
// request, response, content and timings members with their JSON types. postData is checked only
// when present.
void ExpectHar12(const rapidjson::Document& har) {
    using R = rapidjson::Type;
    ASSERT_TRUE(har.IsObject());
    ExpectFields(har, {{"log", R::kObjectType}}, "");
    const Value& log = har["log"];
    ExpectFields(
        log, {{"version", R::kStringType}, {"creator", R::kObjectType}, {"entries", R::kArrayType}},
        "log");
    EXPECT_STREQ(log["version"].GetString(), "1.2");
    ExpectFields(log["creator"], {{"name", R::kStringType}, {"version", R::kStringType}},
                 "log.creator");
    for (const Value& entry : log["entries"].GetArray()) {
        ExpectFields(entry,
                     {{"startedDateTime", R::kStringType},
                      {"time", R::kNumberType},
                      {"request", R::kObjectType},
                      {"response", R::kObjectType},
                      {"cache", R::kObjectType},
                      {"timings", R::kObjectType}},
                     "entry");
        const Value& req = entry["request"];
        ExpectFields(req,
                     {{"method", R::kStringType},
                      {"url", R::kStringType},
                      {"httpVersion", R::kStringType},
                      {"cookies", R::kArrayType},
                      {"headers", R::kArrayType},
                      {"queryString", R::kArrayType},
                      {"headersSize", R::kNumberType},
                      {"bodySize", R::kNumberType}},
                     "request");
        ExpectNameValueList(req["headers"], "request.headers");
        ExpectNameValueList(req["queryString"], "request.queryString");
        if (req.HasMember("postData"))
            ExpectFields(req["postData"], {{"mimeType", R::kStringType}, {"text", R::kStringType}},
                         "request.postData");
        const Value& res = entry["response"];
        ExpectFields(res,
                     {{"status", R::kNumberType},
                      {"statusText", R::kStringType},
                      {"httpVersion", R::kStringType},
                      {"cookies", R::kArrayType},
                      {"headers", R::kArrayType},
                      {"content", R::kObjectType},
                      {"redirectURL", R::kStringType},
                      {"headersSize", R::kNumberType},
                      {"bodySize", R::kNumberType}},
                     "response");
        ExpectNameValueList(res["headers"], "response.headers");
        ExpectFields(res["content"], {{"size", R::kNumberType}, {"mimeType", R::kStringType}},
                     "response.content");
        ExpectFields(
            entry["timings"],
            {{"send", R::kNumberType}, {"wait", R::kNumberType}, {"receive", R::kNumberType}},
            "timings");
    }
}

// The bytes a HAR text member stands for, Base64 decoded when it says so.
std::string BodyBytes(const Value& holder) {
    // Built with the stored length, so embedded NUL bytes are kept.
    const std::string text(holder["text"].GetString(), holder["text"].GetStringLength());
    // An encoding member, when present, must be "base64", and the text is decoded before
    // comparison.
    if (holder.HasMember("encoding")) {
        EXPECT_STREQ(holder["encoding"].GetString(), "base64");
        return Base64Decode(text);
    }
    return text;
}

// Uses the stored length rather than stopping at the first NUL.
std::string Str(const Value& v) {
    return std::string(v.GetString(), v.GetStringLength());
}

TEST(RenderHar, StructureAndBodiesRoundTrip) {
    // NUL and 0xFF make this answer not UTF-8, so the HAR must carry it in Base64.
    const std::string binaryAnswer = "\x89PNG\r\n\x1a\n\0\xFF"s;
    const std::string textAnswer = "{\"result\":\"Olá 😀\"}\r\n";
    // The key "K3y'1" sits at offset 9, after the nine bytes of "app=&key=", followed by a NUL and
    // an invalid UTF-8 pair.
    const std::string binaryBody = "app=&key=K3y'1&stream=\0\xC3("s;

    TExchange answered = Message();
    // Milliseconds since the epoch, to be written as an ISO 8601 UTC time with milliseconds and a
    // Z.
    answered.started =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    // 12,500 µs must appear as a time of 12.5 ms.
    answered.duration = std::chrono::microseconds(12500);
    answered.answer = TExchangeAnswer{200,
                                      "HTTP/1.1 200 OK",
                                      {{"Content-Type", "application/json"}, {"X-Raw", "a\xFFz"}},
                                      TSharedText(textAnswer)};
    answered.outcome = EExchangeOutcome::Answered;

    TExchange binary = Message();
    binary.request.body = {binaryBody, {{9, 5, ESecret::AccessKey}}};
    binary.answer = TExchangeAnswer{
        404, "HTTP/1.1 404 Not Found", {{"Location", "/x"}}, TSharedText(binaryAnswer)};
    binary.outcome = EExchangeOutcome::HttpStatus;
    binary.failure = "HTTP/1.1 404 Not Found";

    // A failed call with no answer at all.
    TExchange refused = Credits();
    refused.outcome = EExchangeOutcome::Failed;
    refused.failure = "Falha ao conectar a 127.0.0.1 porta 1: Connection refused";

    for (const bool reveal : {false, true}) {
        SCOPED_TRACE(reveal ? "revealed" : "masked");
        const std::string text =
            RenderHar({&answered, &binary, &refused}, {.revealSecrets = reveal});
        rapidjson::Document har;
        har.Parse(text.c_str(), text.size());
        ASSERT_FALSE(har.HasParseError()) << text;
        ExpectHar12(har);
        const Value& entries = har["log"]["entries"];
        ASSERT_EQ(entries.Size(), 3u);

        const Value& first = entries[0];
        EXPECT_EQ(Str(first["startedDateTime"]), "2023-11-14T22:13:20.123Z");
        EXPECT_DOUBLE_EQ(first["time"].GetDouble(), 12.5);
        EXPECT_EQ(Str(first["request"]["url"]), answered.request.url.text);
        // bodySize is the sent body's 32 bytes in both modes, even though the masked text is
        // longer.
        EXPECT_EQ(first["request"]["bodySize"].GetInt64(), 32);
        EXPECT_EQ(BodyBytes(first["request"]["postData"]),
                  reveal ? answered.request.body.text
                         : "App=Brisanto+1.0&AccessKey={{TORVANE_ACCESS_KEY}}");
        EXPECT_EQ(BodyBytes(first["response"]["content"]), textAnswer);
        EXPECT_EQ(first["response"]["content"]["size"].GetInt64(),
                  static_cast<long long>(textAnswer.size()));
        EXPECT_EQ(Str(first["response"]["content"]["mimeType"]), "application/json");
        // 0xFF cannot sit in a JSON string, so the header value shows U+FFFD in its place.
        EXPECT_EQ(Str(first["response"]["headers"][1]["value"]), "a\xEF\xBF\xBDz");
        EXPECT_EQ(first["response"]["status"].GetInt(), 200);
        EXPECT_EQ(Str(first["response"]["statusText"]), "OK");
        EXPECT_EQ(Str(first["response"]["httpVersion"]), "HTTP/1.1");

        const Value& second = entries[1];
        EXPECT_EQ(BodyBytes(second["request"]["postData"]),
                  reveal ? binaryBody : "app=&key={{TORVANE_ACCESS_KEY}}&stream=\0\xC3("s);
        EXPECT_EQ(BodyBytes(second["response"]["content"]), binaryAnswer);
        EXPECT_EQ(second["response"]["status"].GetInt(), 404);
        EXPECT_EQ(Str(second["response"]["statusText"]), "Not Found");
        // redirectURL is taken from the Location header.
        EXPECT_EQ(Str(second["response"]["redirectURL"]), "/x");

        const Value& third = entries[2];
        // With no answer, status is 0 and the custom _error member carries the failure text.
        EXPECT_EQ(third["response"]["status"].GetInt(), 0);
        EXPECT_EQ(Str(third["response"]["_error"]), refused.failure);
        EXPECT_FALSE(third["request"].HasMember("postData"));
        const Value& query = third["request"]["queryString"];
        ASSERT_EQ(query.Size(), 2u);
        EXPECT_EQ(Str(query[1]["name"]), "key");
        // The query value stays percent-encoded, as on the wire.
        EXPECT_EQ(Str(query[1]["value"]), reveal ? "K%2B1" : "{{TORVANE_ACCESS_KEY}}");

        // Each secret appears in the text exactly when secrets are revealed.
        for (const std::string secret : {"dXNlcjp6cXY=", "K3y'1", "K%2B1"})
            EXPECT_EQ(text.find(secret) != std::string::npos, reveal) << secret;
    }
}

// Real records of every operation, the several-MB file among them, as HAR: the
// log validates, and the request and answer bodies come back byte for byte
// (masked or not), in Base64 where they are not UTF-8.
TEST_F(RenderCurlTest, RecordedCallsAsHar) {
    // The 0xFF byte forces the answer of every entry into Base64.
    const std::string answer = "{\"texto\":\"a\xFF\"}";
    TCaptureServer server(Answer(
        Response("HTTP/1.1 200 OK", answer, "Content-Type: application/json; charset=utf-8\r\n")));
    std::vector<TExchange> records;
    // Real records of every operation, the several-MB file among them.
    for (const TCurlCase& c : CurlCases())
        records.push_back(Recorded(c, server.portText()));
    std::vector<const TExchange*> list;
    for (const TExchange& e : records)
        list.push_back(&e);

    for (const bool reveal : {false, true}) {
        SCOPED_TRACE(reveal ? "revealed" : "masked");
        const std::string text = RenderHar(list, {.revealSecrets = reveal});
        // The Basic token appears in the text only when secrets are revealed.
        EXPECT_EQ(text.find(kToken) != std::string::npos, reveal);
        rapidjson::Document har;
        har.Parse(text.c_str(), text.size());
        ASSERT_FALSE(har.HasParseError());
        ExpectHar12(har);
        const Value& entries = har["log"]["entries"];
        ASSERT_EQ(entries.Size(), records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const TExchange& e = records[i];
            SCOPED_TRACE(e.operation);
            const Value& request = entries[static_cast<rapidjson::SizeType>(i)]["request"];
            const Value& response = entries[static_cast<rapidjson::SizeType>(i)]["response"];
            EXPECT_EQ(Str(request["method"]), e.request.method);
            // The masked URL must be the record's own Masked() form.
            EXPECT_EQ(Str(request["url"]), reveal ? e.request.url.text : e.request.url.Masked());
            EXPECT_EQ(request["bodySize"].GetInt64(),
                      static_cast<long long>(e.request.body.text.size()));
            // Only POST records carry postData to compare.
            if (e.request.method == "POST") {
                EXPECT_EQ(BodyBytes(request["postData"]),
                          reveal ? e.request.body.text : e.request.body.Masked());
            }
            EXPECT_EQ(BodyBytes(response["content"]), answer);
            EXPECT_EQ(response["status"].GetInt(), 200);
            EXPECT_EQ(Str(response["content"]["mimeType"]), "application/json; charset=utf-8");
        }
    }
}

} // namespace
} // namespace client_test
