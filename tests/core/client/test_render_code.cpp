// The programs written from a recorded exchange, one per language, each run
// with its own language's tool against a loopback server: every one sends the
// call the client sent (method, path, pairs in order, content type,
// credentials), prints the answer and fails on a status outside 2xx, and
// nothing in a value is ever executed.
#include "ClientFixture.h"
#include "RenderFixture.h"

#include "api/uUrlEncode.h"
#include "client/uCallControl.h"
#include "client/uRender.h"
#include "client/uRenderCode.h"
#include "tools/uBase64.h"
#include "uSandboxCert.h"
#include "uSandboxServer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace client_test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Text each language could mistake for code: quotes, escapes, interpolation
// of every kind, comment and tag ends, line and paragraph separators,
// bidirectional controls, emoji and accents.
const std::string kHostile = "'; touch PWNED; ' $(touch PWNED) `touch PWNED` \"$HOME\" ${HOME} "
                             "#{1} {$x} {{x}} %s %d 100% \\n \\u0022 \\\" */ ?> </script>\r\n"
                             "\ttab \u2028 \u2029 \u202E olá 😀 \x01\x7F end\\";
// The body every server answers a 2xx request with; a program that succeeds must print exactly
// these bytes. kRefused is what the 404 answers carry, and a refused program must print that
// instead.
const std::string kAnswer = "{\"texto\":\"Olá\"}";
const std::string kRefused = "{\"erro\":\"nao\"}";

// Reads the whole file as raw bytes, with no newline translation, so output and error captures
// compare byte for byte with the expected text.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the line through the shell that std::system uses and returns its exit code. It returns -1
// when the shell did not exit normally, for example when a signal killed it, so such a run never
// passes as a status of 0.
int Shell(const std::string& line) {
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One language's prerequisite: a shell command whose zero exit means the language's tool can run
// the generated programs, and the text to show when it cannot.
struct TTool {
    ECodeLanguage language;
    std::string check; // succeeds when the tool is there
    std::string needs; // what to install when it is not
};

// The six languages whose programs are compiled or run here. curl is not listed, so the first test
// does not need it. The vector is built once, on first call.
const std::vector<TTool>& Tools() {
    static const std::vector<TTool> tools = {
        {ECodeLanguage::Python, "python3 -c 'import requests'",
         "python3 with requests (python3-requests)"},
        {ECodeLanguage::JavaScript,
         "node -e 'process.exit(+process.versions.node.split(\".\")[0] >= 18 ? 0 : 1)'",
         "node 18 or later (nodejs)"},
        {ECodeLanguage::Php, "php -r 'exit(function_exists(\"curl_init\") ? 0 : 1);'",
         "php with curl (php-cli, php-curl)"},
        {ECodeLanguage::CSharp, "command -v mcs && command -v mono",
         "mcs and mono (mono-mcs, mono-runtime, libmono-system-net-http4.0-cil)"},
        {ECodeLanguage::Java, "command -v java", "java 17 (default-jdk-headless)"},
        {ECodeLanguage::Go, "command -v go", "go (golang-go)"},
    };
    return tools;
}

// One client call to record: a label, the access key it is made with, and a callable that makes
// the call with that key, the recorder's port text and a context whose observer captures the
// exchange.
struct TCase {
    std::string name;
    std::string key;
    std::function<void(const std::string& key, const std::string& port,
                       const TCallContext& context)>
        call;
};

// Each test gets a fresh private directory under /tmp and an environment with the Basic
// credentials, direct connections and a UTF-8 locale.
class RenderCodeTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather
        // than a literal.
        char pattern[] = "/tmp/torvane-code-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir = made;
        // The generated programs read the Basic user and password from these variables. Setting
        // them here means no program needs the secrets written into its text.
        env.Set("TORVANE_BASIC_USER", kUser);
        env.Set("TORVANE_BASIC_PASSWORD", kPassword);
        // The programs go straight to the service, as the client does.
        env.Set("http_proxy", "http://127.0.0.1:" + std::to_string(UnusedPort()));
        env.Set("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(UnusedPort()));
        // LC_ALL is cleared so that LANG decides the locale. The cases that want LC_ALL=C set it
        // in their own setup text.
        env.Unset("LC_ALL");
        env.Set("LANG", "C.UTF-8");
        // Go keeps its build cache beside the tests, so later runs are quick.
        if (std::getenv("GOCACHE") == nullptr)
            env.Set("GOCACHE", (fs::current_path() / "go-cache").string());
    }
    // The error_code overload keeps a failed removal from throwing during teardown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
        ClientTest::TearDown();
    }
    fs::path dir;
};

// The parts a program must reproduce.
struct TSeen {
    // The parts of one request that a program must reproduce. The query and body are ordered
    // pairs, so the defaulted == also fails when the order differs or a pair is repeated.
    std::string method, path, contentType, authorization;
    std::vector<std::pair<std::string, std::string>> query, body;
    bool operator==(const TSeen&) const = default;
};

// Lets gtest print both TSeen values readably when EXPECT_EQ fails.
std::ostream& operator<<(std::ostream& out, const TSeen& s) {
    out << s.method << " " << s.path << "\n  Content-Type: " << s.contentType
        << "\n  Authorization: " << s.authorization << "\n  query:";
    for (const auto& [k, v] : s.query)
        out << " [" << k << "=" << v << "]";
    out << "\n  body:";
    for (const auto& [k, v] : s.body)
        out << " [" << k << "=" << v << "]";
    return out;
}

// Splits the target at the first '?'. For example, "/a?x=1" gives path "/a" and query [x=1], and a
// target with no '?' gives an empty query. The body is always form-decoded, whatever its type.
// Header names are lowercased before matching, because the tools send different casings. A header
// that is absent leaves its field empty.
TSeen Seen(const std::string& raw) {
    const TRequest r = ParseRequest(raw);
    TSeen s;
    s.method = r.method;
    const std::size_t q = r.target.find('?');
    s.path = r.target.substr(0, q);
    if (q != std::string::npos)
        s.query = DecodeForm(std::string_view(r.target).substr(q + 1));
    s.body = DecodeForm(r.body);
    for (const auto& [name, value] : r.headers) {
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "content-type")
            s.contentType = value;
        else if (lower == "authorization")
            s.authorization = value;
    }
    return s;
}

// Contents for the files the file sends' programs read: three full lines of
// Base64 and a short one, or exactly two full lines.
std::string FileBytes(std::size_t size = 57 * 3 + 20, unsigned seed = 7) {
    // The fixed seed makes the bytes the same on every run. Each byte is the low eight bits of one
    // mt19937 draw. The defaults give 191 bytes, and 57 bytes fill one 76-character Base64 line.
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

std::string Base64Lines(const std::string& bytes) {
    // Wraps the library encoder. The tests use its result both as the recorded file content and as
    // a prefix to search for in program text.
    return EncodeBase64Lines(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The title the "file" case records; its program reads that name by default.
const std::string kTitle = "mo delo&1.png";
// Uses a different seed from the other file, so its Base64 prefix can be searched for separately.
// It is written under kTitle in each language's directory.
const std::string kTitleBytes = FileBytes(57 * 2, 8);

// Builds the cases. Their keys include text that a shell treats specially: "-n" looks like an
// option, "~" expands, and $(...) and backticks substitute. The path to the file read at run time
// is captured by value, along with its Base64.
std::vector<TCase> Cases(const fs::path& file) {
    using T = TTorvane;
    // Encoded once, so the last case's lambda sends the same bytes as the file written in the
    // test.
    const std::string stream = Base64Lines(FileBytes());
    return {
        {"message", kAwkwardKey,
         [](auto& k, auto& p, auto& c) {
             T::Enviar_Mensagem(kApp, k, kLine, "5511988887777", "ref 1", "Olá! 100%", p, c);
         }},
        {"protocol", "Kq7mTz2pLw9xRb4nHc6D",
         [](auto& k, auto& p, auto& c) {
             // The protocol holds '#', '&' and '=', which would cut or split a query that was not
             // encoded.
             T::Consultar_Protocolo(kApp, k, kLine, "a#b&c=d", p, c);
         }},
        {"credits", kAwkwardKey,
         [](auto& k, auto& p, auto& c) { T::Consultar_Creditos(kLine, k, p, c); }},
        {"file", kAwkwardKey,
         [](auto& k, auto& p, auto& c) {
             // The title is the file name that this case's program opens by default, because the
             // test renders it with an empty filePath.
             T::Enviar_Arquivo(kApp, k, kLine, "1001", "ref", "PNG", Base64Lines(kTitleBytes),
                               kTitle, "legenda 😀\r\nfim", p, c);
         }},
        {"question", "-n",
         [](auto& k, auto& p, auto& c) {
             // The last field is empty, to check that the programs still send a pair whose value
             // is empty.
             T::Enviar_Pergunta(kApp, k, kLine, "5511900000001", "Escolha?", "[1;2]", "", p, c);
         }},
        {"question answer", "a'b",
         [](auto& k, auto& p, auto& c) { T::Consultar_Resposta(kApp, k, kLine, "42", p, c); }},
        {"incoming conversations", kAwkwardKey,
         [](auto& k, auto& p, auto& c) { T::Consultar_Acionamentos(kApp, k, kLine, p, c); }},
        {"groups", "~", [](auto& k, auto& p, auto& c) { T::Lista_Grupos(kApp, k, kLine, p, c); }},
        {"broadcast lists", "$(touch PWNED)",
         [](auto& k, auto& p, auto& c) { T::Listas_de_Transmissao(kApp, k, kLine, p, c); }},
        {"hostile text", "`touch PWNED`",
         [](auto& k, auto& p, auto& c) {
             // The hostile text goes into the app and into the three free-text fields at once.
             T::Enviar_Mensagem(kHostile, k, kLine, kHostile, kHostile, kHostile, p, c);
         }},
        {"file read when the program runs", "Kq7mTz2pLw9xRb4nHc6D",
         [file, stream](auto& k, auto& p, auto& c) {
             // The file's path travels as the name; the program is expected to read that file when
             // it runs.
             T::Enviar_Arquivo(kApp, k, kLine, "1001", "", "PDF", stream, file.string(), "", p, c);
         }},
    };
}

// System.Uri, which HttpClient sends through, drops the bidirectional controls
// (U+200E, U+200F, U+202A to U+202E) from a query even when percent-encoded;
// the C# program says so in a comment where a query value holds one.
void DropBidiControlsFromQuery(TSeen& seen) {
    for (auto& [key, value] : seen.query)
        for (const char* bidi :
             {"\u200E", "\u200F", "\u202A", "\u202B", "\u202C", "\u202D", "\u202E"})
            for (std::size_t at; (at = value.find(bidi)) != std::string::npos;)
                value.erase(at, std::string_view(bidi).size());
}

// Returns the last exchange the observer saw. If the call never reports one, a default TExchange
// comes back.
TExchange Recorded(const TCase& c, const std::string& port) {
    TExchange recorded;
    TCallContext context;
    context.observer = [&](const TExchange& e) { recorded = e; };
    c.call(c.key, port, context);
    return recorded;
}

// One generated program with the shell text that prepares its run and what the capture server must
// see from it.
struct TProgram {
    std::string name;
    std::string text;
    std::string setup; // shell text run before the program: its variables
    TSeen expected;
    std::string answer; // what the server answers it
    // When false, the run must exit nonzero and print kRefused.
    bool accepted = true;
};

// status stays -1 and sent stays empty unless the run sets them. An empty sent means the server
// got no new request.
struct TRun {
    int status = -1;
    std::string output, errors, sent;
};

// Runs one language's programs, one after the other, against its own server.
std::vector<TRun> RunAll(const TCodeLanguageInfo& info, const fs::path& dir,
                         const std::vector<TProgram>& programs, TCaptureServer& server) {
    // Each program is written as name plus index plus extension. Every "FILE" in the language's
    // run template becomes that stem. For C#, " -nologo" goes right after the first "mcs", to keep
    // the compiler's banner out of the captured streams.
    std::vector<TRun> runs;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        TRun run;
        const std::string stem = std::string(info.name) + std::to_string(i);
        std::ofstream(dir / (stem + std::string(info.extension)), std::ios::binary)
            << programs[i].text;
        std::string command(info.run);
        for (std::size_t at; (at = command.find("FILE")) != std::string::npos;)
            command.replace(at, 4, stem);
        if (info.language == ECodeLanguage::CSharp)
            command.insert(command.find("mcs") + 3, " -nologo");
        // The count taken before the run means only a request added by this program is taken as
        // its sent text. If it added several, the last one is kept.
        const std::size_t before = server.requests().size();
        // The setup text runs in the same shell as the command, so its exports and unsets apply to
        // the program. stdout and stderr go to separate files beside it.
        run.status = Shell("cd '" + dir.string() + "' && " + programs[i].setup + command + " >" +
                           stem + ".out 2>" + stem + ".err");
        run.output = Read(dir / (stem + ".out"));
        run.errors = Read(dir / (stem + ".err"));
        if (server.requests().size() > before)
            run.sent = server.requests().back();
        runs.push_back(std::move(run));
    }
    return runs;
}

TEST_F(RenderCodeTest, EveryProgramSendsWhatTheClientSent) {
    // A missing tool fails the test outright with an install hint rather than skipping the
    // language.
    for (const TTool& tool : Tools())
        ASSERT_EQ(Shell("(" + tool.check + ") >/dev/null 2>&1"), 0)
            << "missing tool for " << CodeLanguageInfo(tool.language).name << ": install "
            << tool.needs << " (scripts/setup does)";

    // The file the file send's program reads when it runs.
    const fs::path file = dir / "anexo 1.bin";
    // The file holds FileBytes() with its defaults. That is the same content whose Base64 prefix
    // must not appear in any program.
    std::ofstream(file, std::ios::binary) << FileBytes();

    // The recorder answers 200 to everything. It exists only to capture the client's own requests,
    // one per case and in case order.
    TCaptureServer recorder(Answer(Response("HTTP/1.1 200 OK", kAnswer)));
    const std::vector<TCase> cases = Cases(file);
    std::vector<TExchange> records;
    for (const TCase& c : cases)
        records.push_back(Recorded(c, recorder.portText()));
    ASSERT_EQ(recorder.requests().size(), cases.size());

    // One server per language, so that the languages run side by side. The
    // list of incoming conversations is refused, to see the program fail.
    const auto answer = [](TPeer& peer) {
        // Only a path containing "/reports/" is refused, and p.accepted below uses the same test
        // on the recorded service.
        const std::string request = peer.ReadRequest();
        peer.Send(request.find("/reports/") != std::string::npos
                      ? Response("HTTP/1.1 404 Not Found", kRefused)
                      : Response("HTTP/1.1 200 OK", kAnswer));
    };

    // Per language: its own capture server, so requests from parallel languages never mix; its own
    // directory; its programs; and the future of their runs.
    struct TLanguage {
        const TCodeLanguageInfo* info;
        std::unique_ptr<TCaptureServer> server;
        fs::path dir;
        std::vector<TProgram> programs;
        std::future<std::vector<TRun>> runs;
    };
    std::vector<TLanguage> languages;
    // The recorded URLs point at the recorder. Each program is re-pointed at its language's server
    // by replacing the first occurrence of this host and port.
    const std::string from = "127.0.0.1:" + recorder.portText();
    for (const TTool& tool : Tools()) {
        TLanguage l;
        l.info = &CodeLanguageInfo(tool.language);
        l.server = std::make_unique<TCaptureServer>(answer);
        l.dir = dir / l.info->name;
        fs::create_directory(l.dir);
        // RunAll changes into this directory before running, so the file case's program finds
        // kTitle next to itself.
        std::ofstream(l.dir / kTitle, std::ios::binary) << kTitleBytes;
        const std::string to = "127.0.0.1:" + l.server->portText();
        for (std::size_t i = 0; i < records.size(); ++i) {
            TExchange e = records[i];
            e.request.url.text.replace(e.request.url.text.find(from), from.size(), to);
            TProgram p;
            p.name = cases[i].name;
            // The file case's program reads the recorded title, beside it.
            p.text =
                RenderCode(tool.language, e, {.filePath = p.name == "file" ? "" : file.string()});
            // ShellQuote lets keys such as "$(touch PWNED)" reach the variable unchanged instead
            // of being expanded by the shell.
            p.setup = "export TORVANE_ACCESS_KEY=" + ShellQuote(cases[i].key) + "; ";
            // The expectation is what the client itself sent for the same case. records and
            // recorder.requests() share one index.
            p.expected = Seen(recorder.requests()[i]);
            if (tool.language == ECodeLanguage::CSharp)
                DropBidiControlsFromQuery(p.expected);
            // A program whose service is a report path is expected to be refused and to fail.
            p.accepted = e.service.find("/reports/") == std::string::npos;
            EXPECT_EQ(p.text.find(kPassword), std::string::npos) << p.text;
            EXPECT_EQ(p.text.find(kToken), std::string::npos) << p.text;
            // The file is read when the program runs, not embedded.
            EXPECT_EQ(p.text.find(Base64Lines(FileBytes()).substr(0, 40)), std::string::npos);
            EXPECT_EQ(p.text.find(Base64Lines(kTitleBytes).substr(0, 40)), std::string::npos);
            // Only keys of six or more characters are searched for. A key such as "~" or "-n"
            // could appear in any program text.
            if (cases[i].key.size() >= 6) {
                EXPECT_EQ(p.text.find(UrlEncodeValue(cases[i].key)), std::string::npos) << p.text;
            }
            l.programs.push_back(p);
            // The hostile case also gets a second program with the secrets written in. Unsetting
            // both variables shows that this program reads neither.
            if (p.name == "hostile text") {
                // With the secrets in clear the program reads no variable.
                p.name += ", secrets in clear";
                p.text = RenderCode(tool.language, e, {.revealSecrets = true});
                p.setup = "unset TORVANE_ACCESS_KEY TORVANE_BASIC_PASSWORD; ";
                EXPECT_NE(p.text.find(kToken), std::string::npos);
                l.programs.push_back(p);
            }
        }
        languages.push_back(std::move(l));
    }

    const auto started = std::chrono::steady_clock::now();
    // Each language runs on its own thread. The lambda keeps a reference to l, which holds because
    // languages is not resized after this point.
    for (TLanguage& l : languages)
        l.runs = std::async(std::launch::async,
                            [&l] { return RunAll(*l.info, l.dir, l.programs, *l.server); });
    for (TLanguage& l : languages) {
        SCOPED_TRACE(l.info->name);
        // get() waits for that language's programs and rethrows anything RunAll threw.
        const std::vector<TRun> runs = l.runs.get();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const TProgram& p = l.programs[i];
            const TRun& run = runs[i];
            SCOPED_TRACE(p.name);
            if (p.accepted)
                EXPECT_EQ(run.status, 0) << run.errors << "\n" << p.text;
            else
                EXPECT_NE(run.status, 0) << p.text;
            EXPECT_EQ(run.output, p.accepted ? kAnswer : kRefused) << run.errors;
            // ASSERT stops the test here, because Seen would have nothing to parse.
            ASSERT_FALSE(run.sent.empty()) << run.errors << "\n" << p.text;
            EXPECT_EQ(Seen(run.sent), p.expected) << run.sent << "\n" << p.text;
        }
        // The hostile text tries to create a file named PWNED with touch. Any such name anywhere
        // in the language's directory means some value was executed.
        for (const auto& entry : fs::recursive_directory_iterator(l.dir))
            EXPECT_EQ(entry.path().filename().string().find("PWNED"), std::string::npos)
                << entry.path();
    }
    // The wall time covers all languages running in parallel and is reported as a test property.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    RecordProperty("programs_seconds", std::to_string(seconds));
    std::cout << "programs ran in " << seconds << " s\n";
}

// The sandbox's account (see the README), served over HTTPS.
const std::string kSandboxLine = "5511940001234";
// The same key as two of the cases in the first test.
const std::string kSandboxKey = "Kq7mTz2pLw9xRb4nHc6D";

// The record sent to `origin` ("https://127.0.0.1:PORT") instead, the key's
// place in the address moved along.
TExchange Retarget(TExchange e, const std::string& origin) {
    // pathAt is the first '/' after "://", where the path begins. Everything before it is replaced
    // by origin.
    std::string& url = e.request.url.text;
    const std::size_t pathAt = url.find('/', url.find("://") + 3);
    url = origin + url.substr(pathAt);
    for (TSecretSpan& span : e.request.url.secrets)
        span.offset = span.offset + origin.size() - pathAt;
    return e;
}

// The parts of a request that must be the client's bytes exactly.
std::string WireParts(const std::string& raw) {
    // Keeps the request line, the Authorization header (only in these two spellings) and the raw
    // body. Other headers are left out, because each tool adds its own.
    const TRequest r = ParseRequest(raw);
    std::string out = r.method + " " + r.target + "\n";
    for (const auto& [name, value] : r.headers)
        if (name.size() == 13 && (name == "Authorization" || name == "authorization"))
            out += "Authorization: " + value + "\n";
    return out + r.body;
}

// How each program behaves where the client would: over HTTPS, against a
// server that never answers or a closed port, with a secret unset, on a
// status outside 2xx, under a C locale. One table, every language.
enum class EWhere { Sandbox, Untouched, Refusing, Silent, Closed };
// What the server must have seen: no request at all, a request of any kind, the client's exact
// bytes as WireParts shows them, or the recorded target with the key from the run.
enum class ESent { Nothing, Anything, ClientBytes, KeyAsRun };

// One row of the table, checked against every language unless javaOnly is set.
struct TBehaviour {
    std::string name;
    EWhere where;
    int record;        // 0: credits with the key "abc"; 1: text not UTF-8; 2: 11 000 emoji
    std::string setup; // shell text before the program
    bool succeeds;
    std::string output; // what it prints; "*": anything but nothing
    std::string error;  // what its error output holds; empty: not checked
    ESent sent;
    bool javaOnly = false;
};

// Each of '+', space, '&', '/' and ü must be percent-encoded in the query for the KeyAsRun check
// to match.
const std::string kRunKey = "a+b &c/\u00FC";
const std::string kWireKey = "chave \u00FC\u20AC'";

std::vector<TBehaviour> Behaviours(const std::string& caFile) {
    // The failing-network rows export the real password and an awkward key. This gives their error
    // output secrets that it must not contain.
    const std::string credentials = "export TORVANE_BASIC_PASSWORD=" + ShellQuote(kPassword) +
                                    " TORVANE_ACCESS_KEY=" + ShellQuote(kAwkwardKey) + "; ";
    // Under LC_ALL=C, a program that assumed a UTF-8 locale would mangle this key or the non-UTF-8
    // text before sending it.
    const std::string cLocale = "export LC_ALL=C TORVANE_ACCESS_KEY=" + ShellQuote(kWireKey) + "; ";
    return {
        {"https, the sandbox's certificate in TORVANE_CA_FILE", EWhere::Sandbox, 0,
         "export TORVANE_ACCESS_KEY=" + kSandboxKey + " TORVANE_CA_FILE=" + ShellQuote(caFile) +
             "; ",
         true, "*", "", ESent::Anything},
        {"https, no CA file: the sandbox is not trusted", EWhere::Sandbox, 0,
         "export TORVANE_ACCESS_KEY=" + kSandboxKey + "; unset TORVANE_CA_FILE; ", false, "", "",
         ESent::Anything},
        {"a server that never answers, TORVANE_MAX_TIME=1", EWhere::Silent, 0,
         credentials + "export TORVANE_MAX_TIME=1; ", false, "", "TORVANE_MAX_TIME",
         ESent::Anything},
        {"a closed port: the error shows no secret", EWhere::Closed, 0, credentials, false, "", "",
         ESent::Anything},
        {"TORVANE_ACCESS_KEY unset", EWhere::Untouched, 0, "unset TORVANE_ACCESS_KEY; ", false, "",
         "TORVANE_ACCESS_KEY", ESent::Nothing},
        {"TORVANE_BASIC_PASSWORD unset", EWhere::Untouched, 0,
         "export TORVANE_ACCESS_KEY=abc; unset TORVANE_BASIC_PASSWORD; ", false, "",
         "TORVANE_BASIC_PASSWORD", ESent::Nothing},
        {"404 with its body, the key of the run encoded", EWhere::Refusing, 0,
         "export TORVANE_ACCESS_KEY=" + ShellQuote(kRunKey) + "; ", false, kRefused, "",
         ESent::KeyAsRun},
        {"' and bytes that are not UTF-8, LC_ALL=C", EWhere::Untouched, 1, cLocale, true, kAnswer,
         "", ESent::ClientBytes},
        {"11 000 emoji, LC_ALL=C", EWhere::Untouched, 2, cLocale, true, kAnswer, "",
         ESent::ClientBytes, true},
    };
}

// Runs one language's programs of the table, each against its own server.
std::vector<TRun> RunBehaviours(const TCodeLanguageInfo& info, const fs::path& dir,
                                const std::vector<TProgram>& programs,
                                const std::vector<const TBehaviour*>& behaviours,
                                std::map<EWhere, std::unique_ptr<TCaptureServer>>& servers) {
    // RunAll names every program with index 0 here, because it gets one program at a time. Each
    // program therefore gets its own numbered subdirectory, so that its files do not overwrite
    // another's.
    std::vector<TRun> runs;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        // The sandbox and the closed port have no capture server: a request
        // reaching the untouched one instead would be a fault, and shows.
        const auto own = servers.find(behaviours[i]->where);
        // Rows whose place has no server of their own, the sandbox and the closed port, are wired
        // to the untouched server.
        TCaptureServer& server =
            own != servers.end() ? *own->second : *servers.at(EWhere::Untouched);
        fs::create_directory(dir / std::to_string(i));
        runs.push_back(RunAll(info, dir / std::to_string(i), {programs[i]}, server).front());
    }
    return runs;
}

TEST_F(RenderCodeTest, EveryProgramBehavesLikeTheClient) {
    // A self-signed certificate for the loopback names, used by the HTTPS sandbox. Only a program
    // given it through TORVANE_CA_FILE can trust the sandbox.
    const fs::path certDir = dir / "tls";
    fs::create_directory(certDir);
    const TTlsFiles certificate{(certDir / "sandbox.crt").string(),
                                (certDir / "sandbox.key").string()};
    MakeSelfSignedCertificate(certificate, {"localhost", "127.0.0.1", "::1"}, 30);
    TSandboxServerOptions sandboxOptions;
    sandboxOptions.user = kUser;
    sandboxOptions.password = kPassword;
    sandboxOptions.tls_cert = certificate.cert;
    sandboxOptions.tls_key = certificate.key;
    TSandboxServer sandbox(sandboxOptions);
    // Binding port 0 lets the system pick a free port, which Bind returns for the sandbox origin.
    const int sandboxPort = sandbox.Bind("127.0.0.1", 0);
    sandbox.Start();

    TCaptureServer recorder(Answer(Response("HTTP/1.1 200 OK", kAnswer)));
    const std::string port = recorder.portText();
    std::string emoji;
    // 11 000 four-byte UTF-8 characters make a 44 000-byte message, followed by a quote.
    for (int i = 0; i < 11000; ++i)
        emoji += "\U0001F600";
    std::vector<TExchange> records;
    // The order here fixes TBehaviour::record: 0 is the credits call with key "abc", 1 is the text
    // that is not UTF-8, and 2 is the emoji.
    for (const TCase& c : std::vector<TCase>{
             {"credits", "abc",
              [](auto&k, auto&p, auto&c) { TTorvane::Consultar_Creditos(kSandboxLine, k, p, c); }},
             {"not UTF-8", kWireKey,
              [](auto&k, auto&p, auto&c) {
                  TTorvane::Enviar_Mensagem(kApp, k, kLine, "5511988887777", "it's",
                                            "it's \xFF\xFE fim", p, c);
              }},
             {"emoji", kWireKey, [&emoji](auto&k, auto&p, auto&c) {
                  TTorvane::Enviar_Mensagem(kApp, k, kLine, "5511988887777", "", emoji + "'", p, c);
              }}})
        records.push_back(Recorded(c, port));
    ASSERT_EQ(recorder.requests().size(), 3u);

    const std::vector<TBehaviour> behaviours = Behaviours(certificate.cert);
    // Reads the request and then waits for the client to hang up, never answering, so only the
    // program's own time limit ends the run.
    const auto silent = [](TPeer& peer) {
        peer.ReadRequest();
        peer.WaitForClose();
    };
    const auto refusing = Answer(Response("HTTP/1.1 404 Not Found", kRefused));
    struct TLanguage {
        const TCodeLanguageInfo* info;
        std::map<EWhere, std::unique_ptr<TCaptureServer>> servers;
        std::vector<TProgram> programs;
        std::vector<const TBehaviour*> behaviours;
        std::future<std::vector<TRun>> runs;
    };
    // A deque never moves its elements as it grows, so the references taken from emplace_back stay
    // valid.
    std::deque<TLanguage> languages;
    for (const TCodeLanguageInfo& info : CodeLanguages()) {
        TLanguage& l = languages.emplace_back();
        l.info = &info;
        // Only the places that capture requests get a server. Retarget below points each row's
        // program at the origin for its place.
        l.servers[EWhere::Untouched] =
            std::make_unique<TCaptureServer>(Answer(Response("HTTP/1.1 200 OK", kAnswer)));
        l.servers[EWhere::Refusing] = std::make_unique<TCaptureServer>(refusing);
        l.servers[EWhere::Silent] = std::make_unique<TCaptureServer>(silent);
        for (const TBehaviour& b : behaviours) {
            if (b.javaOnly && info.language != ECodeLanguage::Java)
                continue;
            const std::string origin =
                b.where == EWhere::Sandbox  ? "https://127.0.0.1:" + std::to_string(sandboxPort)
                : b.where == EWhere::Closed ? "http://127.0.0.1:" + std::to_string(UnusedPort())
                                            : "http://127.0.0.1:" + l.servers[b.where]->portText();
            TProgram p;
            p.name = b.name;
            // The default options keep secrets out of the text, so the rows' setup exports decide
            // what each program reads.
            p.text = RenderCode(info.language, Retarget(records[b.record], origin));
            p.setup = b.setup;
            l.programs.push_back(std::move(p));
            // The pointers refer into behaviours, which lives until the end of the test.
            l.behaviours.push_back(&b);
        }
    }
    for (TLanguage& l : languages) {
        fs::create_directory(dir / l.info->name);
        // this is captured for dir. Each language's runs go into a subdirectory named after it.
        l.runs = std::async(std::launch::async, [&l, this] {
            return RunBehaviours(*l.info, dir / l.info->name, l.programs, l.behaviours, l.servers);
        });
    }
    // Derived from the credits request the client sent with key "abc", whose seven characters
    // "key=abc" are replaced by "key=" and the encoded run key.
    const std::string expectedKeyTarget = [&] {
        std::string target = ParseRequest(recorder.requests()[0]).target;
        return target.replace(target.find("key=abc"), 7, "key=" + UrlEncodeValue(kRunKey));
    }();
    for (TLanguage& l : languages) {
        SCOPED_TRACE(l.info->name);
        const std::vector<TRun> runs = l.runs.get();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const TBehaviour& b = *l.behaviours[i];
            const TRun& run = runs[i];
            SCOPED_TRACE(b.name);
            // The program text is cut to 6000 characters because the emoji program alone is over
            // 44 000 bytes.
            const std::string context = run.errors + "\n" + l.programs[i].text.substr(0, 6000);
            if (b.succeeds) {
                EXPECT_EQ(run.status, 0) << context;
            } else {
                EXPECT_NE(run.status, 0) << context;
            }
            if (b.output == "*") {
                EXPECT_FALSE(run.output.empty()) << context;
            } else {
                EXPECT_EQ(run.output, b.output) << context;
            }
            // Every failure except the 404 must print something on stderr. On a 404 the body goes
            // to stdout instead.
            if (!b.succeeds && b.where != EWhere::Refusing) {
                EXPECT_FALSE(run.errors.empty()) << context;
            }
            // curl says in its own words that the time ran out.
            const std::string error =
                l.info->language == ECodeLanguage::Curl && b.where == EWhere::Silent ? "timed out"
                                                                                     : b.error;
            EXPECT_NE(run.errors.find(error), std::string::npos) << context;
            // Each secret is checked both raw and URL-encoded, because an error may quote the
            // failed URL.
            for (const std::string& secret :
                 {kAwkwardKey, UrlEncodeValue(kAwkwardKey), kPassword, kToken})
                EXPECT_EQ(run.errors.find(secret), std::string::npos) << context;
            switch (b.sent) {
            case ESent::Nothing:
                EXPECT_EQ(run.sent, "") << context;
                break;
            case ESent::Anything:
                break;
            case ESent::ClientBytes:
                // Compared by request line, Authorization and body, so that header order and
                // tool-specific headers do not matter.
                EXPECT_EQ(WireParts(run.sent), WireParts(recorder.requests()[b.record])) << context;
                break;
            case ESent::KeyAsRun:
                // The rest of the target must equal the client's, with the key from the run
                // encoded the way the client encodes it.
                EXPECT_EQ(ParseRequest(run.sent).target, expectedKeyTarget) << context;
                break;
            }
        }
    }
    // Stopped after every future has been read, so no program can still be connecting.
    sandbox.Stop();
}

// A call from an earlier run holds the key's placeholder: even with the
// secrets asked for in clear, every program reads the key from the variable.
// A value that is not UTF-8 is written as the client sent it, percent-encoded.
TEST(RenderCode, PlaceholderKeyAndBytesThatAreNotText) {
    // A hand-built exchange whose key is the placeholder text, not a real key. Its span marks it
    // as the access key so that renderers find it.
    TExchange e;
    e.operation = "Consultar_Creditos";
    e.service = "/services/check_credits";
    e.basicUser = "user";
    e.request.method = "GET";
    const std::string placeholder = "{{TORVANE_ACCESS_KEY}}";
    // %FF decodes to a byte that is not valid UTF-8.
    e.request.target = "/services/check_credits?line=a%FFb&key=" + placeholder;
    e.request.url.text = "http://127.0.0.1:13005" + e.request.target;
    e.request.url.secrets = {
        {e.request.url.text.find(placeholder), placeholder.size(), ESecret::AccessKey}};
    e.request.headers = {
        {"Authorization", {"Basic dXNlcjp6cXY=", {{6, 12, ESecret::BasicAuthorization}}}}};
    for (const TCodeLanguageInfo& info : CodeLanguages()) {
        // Every language except curl.
        if (info.language == ECodeLanguage::Curl)
            continue;
        SCOPED_TRACE(info.name);
        // Secrets are asked for in clear, yet the placeholder must still become a read of
        // TORVANE_ACCESS_KEY.
        const std::string program = RenderCode(info.language, e, {.revealSecrets = true});
        EXPECT_NE(program.find("TORVANE_ACCESS_KEY"), std::string::npos) << program;
        EXPECT_EQ(program.find(placeholder), std::string::npos) << program;
        EXPECT_EQ(program.find("a\xFF"), std::string::npos) << program;
        // Its bytes as the client sent them, percent-encoded, so that the
        // program sends them too.
        const char* replaced = info.language == ECodeLanguage::Php ? "a\\u{FFFD}b" : "a\\uFFFDb";
        EXPECT_EQ(program.find(replaced), std::string::npos) << program;
        // The value must appear exactly as the client encoded it, inside double quotes.
        EXPECT_NE(program.find("\"a%FFb\""), std::string::npos) << program;
    }
}

} // namespace
} // namespace client_test
