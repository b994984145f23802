// What a hostile or broken client cannot do to the sandbox: oversized or
// ill-framed requests, slow connections, methods with side effects, forged
// log lines, oversized stored fields.
#include "sandbox_fixture.h"

#include "api/uUtf8.h"
#include "client/uTorvane.h"
#include "records/uTorvane_Class_JSON_Default.h"
#include "records/uTorvane_Class_JSON_Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kLine = kSeedLine;
const std::string kKey = kSeedAccessKey;
// Credentials for requests written by hand, ending in CR LF so the next header can follow.
const std::string kAuthHeader = "Authorization: Basic " + EncodeBase64("user:zqv") + "\r\n";
const std::string kCreditsTarget = "/services/check_credits?line=" + kLine + "&key=" + kKey;
// The file service's query, with an empty reference; the rest of its fields travel in the body
// FileBody builds.
const std::string kFileTarget =
    "/services/file_send?line=" + kLine + "&destiny=5511988887777&reference=";

// Gives "" for an answer with no envelope or no errors, so a successful body compares equal to an
// empty expected code.
std::string FirstErrorCode(const std::string& body) {
    auto envelope = TRootException::FromJsonString(body);
    return envelope && !envelope->errors().empty() ? envelope->errors()[0]->code() : "";
}

// Frames body in chunked transfer coding: a hex size line and the piece for each chunk, the last
// piece possibly shorter, then the zero chunk. A 10-byte body in pieces of 7 gives
// "7\r\n…\r\n3\r\n…\r\n0\r\n\r\n".
std::string Chunked(const std::string& body, std::size_t piece) {
    std::string out;
    char size[32];
    for (std::size_t i = 0; i < body.size(); i += piece) {
        const std::string part = body.substr(i, piece);
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out.append(size).append(part).append("\r\n");
    }
    return out + "0\r\n\r\n";
}

// text and stream are pasted in as they are, so they must already be form-encoded.
std::string FileBody(const std::string& text, const std::string& stream) {
    return "app=x&key=" + kKey + "&text=" + text + "&type=PDF&filename=a.pdf&stream=" + stream;
}

TEST(SandboxHardening, IllFramedRequestsAreRefusedAtOnceAndStoreNothing) {
    TSandboxServerOptions options;
    // The body limit is 64 KiB. The chunked case carries a 100 KiB stream in 4096-byte chunks, and
    // the length case declares 200000 bytes and sends none, so it can be refused only on the
    // declared length.
    options.max_body_bytes = 64 * 1024;
    options.request_timeout = 120s;
    TTestSandbox sb(options);
    const std::string post = "POST " + kFileTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                             kAuthHeader + "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::string small_body = FileBody("t", EncodeBase64("%PDF-1.4 x"));
    const std::string big_body = FileBody("t", std::string(100 * 1024, 'A'));
    std::string many_headers;
    // 101 fields, one past the 100 the case name allows; the next case passes 64 KiB with a single
    // 70 KiB header.
    for (int i = 0; i < 101; ++i)
        many_headers += "X-Filler-" + std::to_string(i) + ": x\r\n";
    const struct {
        const char* name;
        std::string request;
        int status;
        std::string code;
    } cases[] = {
        {"chunked body over the limit",
         post + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(big_body, 4096), 413, "505"},
        {"length over the limit", post + "Content-Length: 200000\r\n\r\n", 413, "505"},
        {"compressed body",
         post + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(small_body.size()) +
             "\r\n\r\n" + small_body,
         415, "517"},
        {"more than 100 header fields",
         "GET " + kCreditsTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuthHeader + many_headers +
             "\r\n",
         431, "515"},
        {"more than 64 KiB of header",
         "GET " + kCreditsTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuthHeader +
             "X-Filler: " + std::string(70 * 1024, 'x') + "\r\n\r\n",
         431, "515"},
        {"two different lengths",
         post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n" + small_body, 400, "513"},
        {"signed length", post + "Content-Length: +5\r\n\r\n" + small_body, 400, "513"},
        {"negative length", post + "Content-Length: -1\r\n\r\n" + small_body, 400, "513"},
        {"hexadecimal length", post + "Content-Length: 0x10\r\n\r\n" + small_body, 400, "513"},
        {"transfer coding that is not chunked",
         post + "Transfer-Encoding: gzip\r\n\r\n" + small_body, 400, "513"},
        {"a coding list that merely ends in chunked",
         post + "Transfer-Encoding: identity, chunked\r\n\r\n" + Chunked(small_body, 64), 400,
         "513"},
        {"chunked named twice",
         post + "Transfer-Encoding: chunked, chunked\r\n\r\n" + Chunked(small_body, 64), 400,
         "513"},
        {"two Host headers",
         "GET " + kCreditsTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n" +
             kAuthHeader + "\r\n",
         400, "513"},
        {"HTTP/1.1 without Host", "GET " + kCreditsTarget + " HTTP/1.1\r\n" + kAuthHeader + "\r\n",
         400, "513"},
        {"bare LF inside a chunk extension",
         post + "Transfer-Encoding: chunked\r\n\r\n" + "5;a=b\nc\r\napp=x\r\n0\r\n\r\n", 400,
         "513"},
    };
    for (const auto& c : cases) {
        TRawConnection connection(sb.port);
        connection.Send(c.request);
        // The connection stays open on the client's side and the whole-request
        // deadline is far off: only an answer that does not wait for more comes
        // in time, and it comes with the connection closed.
        const std::string answer = connection.ReadUntilClosed(30s);
        EXPECT_EQ(StatusOf(answer), c.status) << c.name << ": " << answer.substr(0, 200);
        EXPECT_EQ(FirstErrorCode(BodyOf(answer)), c.code) << c.name;
        EXPECT_TRUE(connection.closed()) << c.name;
    }
    // All cases ran on this one sandbox, and none got as far as storing a send.
    EXPECT_EQ(sb.server->store().CountSends(), 0);
}

TEST(SandboxHardening, ChunkedBodyWithinTheLimitIsServed) {
    TTestSandbox sb;
    const std::string body = FileBody("t", EncodeBase64("%PDF-1.4 x"));
    TRawConnection connection(sb.port);
    // The body goes in 7-byte chunks, so most of it crosses chunk boundaries. Connection: close
    // lets the read end with the answer.
    connection.Send("POST " + kFileTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuthHeader +
                    "Content-Type: application/x-www-form-urlencoded\r\n"
                    "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                    Chunked(body, 7));
    const std::string answer = connection.ReadUntilClosed(5s);
    EXPECT_EQ(StatusOf(answer), 200) << answer;
    // The whole body is compared, so any extra member fails.
    EXPECT_EQ(BodyOf(answer), "{\"result\":\"100000\"}");
}

TEST(SandboxHardening, MethodsAreThoseEachServiceDeclares) {
    TTestSandbox sb;
    const struct {
        std::string method;
        std::string target;
        int status;
        const char* allow;
    } cases[] = {
        {"PUT", kCreditsTarget, 405, "GET"},
        {"PATCH", "/services/message_send", 405, "POST"},
        {"DELETE", "/reports/requests_start", 405, "GET"},
        {"OPTIONS", "/services/group_search", 405, "GET"},
        {"TRACE", kCreditsTarget, 405, "GET"},
        {"BREW", kCreditsTarget, 405, "GET"},
        {"HEAD", "/services/file_send", 405, "POST"},
    };
    for (const auto& c : cases) {
        TRawConnection connection(sb.port);
        // Content-Length: 0 keeps the sandbox from waiting for a body. The Allow header must name
        // the service's one method, also for a method name no standard defines.
        connection.Send(c.method + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                        kAuthHeader + "Content-Length: 0\r\nConnection: close\r\n\r\n");
        const std::string answer = connection.ReadUntilClosed(5s);
        EXPECT_EQ(StatusOf(answer), c.status) << c.method << " " << c.target << ": " << answer;
        EXPECT_NE(answer.find(std::string("\r\nAllow: ") + c.allow + "\r\n"), std::string::npos)
            << c.method << " " << c.target;
        // A HEAD answer carries no body, so only its status and Allow header are checked.
        if (c.method != "HEAD") {
            EXPECT_EQ(FirstErrorCode(BodyOf(answer)), "511") << c.method << " " << c.target;
        }
    }
}

TEST(SandboxHardening, HeadAnswersLikeGetWithoutTakingTheConversations) {
    TTestSandbox sb;
    auto client = sb.Client();
    const std::string target = "/reports/requests_start?line=" + kLine + "&AccessKey=" + kKey;
    // HEAD goes first; had it taken the conversations, the GET below would find none.
    auto head = client.Head(target.c_str(), BasicAuth());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
    auto get = client.Get(target.c_str(), BasicAuth());
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    EXPECT_NE(get->body.find("\"phone\":\"5511930004321\""), std::string::npos) << get->body;
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(get->body.size()));
    // Once taken by GET they are gone, as before.
    EXPECT_EQ(client.Get(target.c_str(), BasicAuth())->body, "");
}

// Connections that each send a byte now and then, as a slow attacker does.
class TTricklers {
public:
    // Each connection is opened and sent "G" at once. The thread then sends the rest of a request
    // line and a Host header one byte per connection per round, starting over at the end. The
    // blank line never comes, so no request is ever complete.
    TTricklers(int port, int count, std::chrono::milliseconds every) {
        for (int i = 0; i < count; ++i) {
            connections_.push_back(std::make_unique<TRawConnection>(port));
            connections_.back()->Send("G");
        }
        thread_ = std::thread([this, every] {
            const std::string request = "ET " + kCreditsTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            for (std::size_t at = 0; !stop_; at = (at + 1) % request.size()) {
                for (auto& c : connections_)
                    if (!c->closed())
                        c->Send(request.substr(at, 1));
                // Sleeps in 20 ms steps so that a stop is seen within about 20 ms rather than
                // after a whole round.
                for (auto waited = 0ms; waited < every && !stop_; waited += 20ms)
                    std::this_thread::sleep_for(20ms);
            }
        });
    }
    // Stops and joins before the members are destroyed, since the thread reads connections_ and
    // stop_ through this.
    ~TTricklers() {
        stop_ = true;
        thread_.join();
    }

private:
    // Owned here, so the connections stay open for the object's whole life.
    std::vector<std::unique_ptr<TRawConnection>> connections_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// How fast the normal client is served meanwhile is a figure of bench/sandbox.sh.
TEST(SandboxHardening, SlowConnectionsDoNotStarveANormalClient) {
    TTestSandbox sb;
    // 200 connections trickle a byte a second each while 20 calls are made one after another.
    TTricklers tricklers(sb.port, 200, 1000ms);
    for (int i = 0; i < 20; ++i) {
        const std::string answer = TTorvane::Consultar_Creditos(kLine, kKey, sb.Port());
        // Each call must come back with the same full answer, so none may time out or fail
        // meanwhile.
        ASSERT_NE(answer.find("\"remaining\":1000"), std::string::npos) << answer;
    }
}

TEST(SandboxHardening, ARequestNotCompleteInTimeGets408) {
    TSandboxServerOptions options;
    // The deadline is 1000 ms. The first case trickles the whole header. The second sends the
    // header with Content-Length 4000 at once and trickles the body, which at 100 ms a byte would
    // take 400 s.
    options.request_timeout = 1000ms;
    TTestSandbox sb(options);
    const std::string header = "POST " + kFileTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                               kAuthHeader + "Content-Type: application/x-www-form-urlencoded\r\n";
    const struct {
        const char* name;
        std::string sent_at_once;
        std::string trickled;
    } cases[] = {
        {"header sent slowly", "", header + "Content-Length: 10\r\n\r\n"},
        {"body sent slowly", header + "Content-Length: 4000\r\n\r\n", std::string(4000, 'a')},
    };
    for (const auto& c : cases) {
        TRawConnection connection(sb.port);
        const auto start = Clock::now();
        connection.Send(c.sent_at_once);
        std::string answer;
        // A byte every 100 ms keeps any idle limit from cutting in; only the whole-request deadline
        // can.
        for (std::size_t i = 0; i < c.trickled.size() && Clock::now() - start < 60s; ++i) {
            if (!connection.Send(c.trickled.substr(i, 1)))
                break;
            answer += connection.ReadUntilClosed(100ms);
            if (connection.closed() || !answer.empty())
                break;
        }
        // Whatever the loop left unread is collected here, for up to 30 s.
        answer += connection.ReadUntilClosed(30s);
        // Every trickle outlasts the deadline many times over; an answer before
        // the deadline, or none, fails.
        EXPECT_EQ(StatusOf(answer), 408) << c.name << ": " << answer;
        EXPECT_EQ(FirstErrorCode(BodyOf(answer)), "516") << c.name;
        EXPECT_GE(Clock::now() - start, 1000ms) << c.name;
    }
}

TEST(SandboxHardening, LogAndAnswersStayValidUtf8AndOneLinePerRequest) {
    // Each sandbox lives in its own scope, so the log is read only after both are gone. The second
    // gets no options and logs nothing, which leaves exactly one newline.
    std::ostringstream log;
    TSandboxServerOptions options;
    options.log = &log;
    std::string body;
    {
        TTestSandbox sb(options);
        TRawConnection connection(sb.port);
        // The target holds a byte that is not UTF-8, an encoded line break and text in the shape
        // of a log line of its own. Logged, it must stay escaped on the request's one line,
        // followed by the 404 the path got.
        connection.Send("GET /n%FFo%0A2026-01-01T00:00:00%20GET%20/forged%5C%20200 HTTP/1.1\r\n"
                        "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
        body = BodyOf(connection.ReadUntilClosed(5s));
    }
    EXPECT_TRUE(IsValidUtf8(body)) << body;
    EXPECT_EQ(FirstErrorCode(body), "510") << body;
    {
        // A form key is echoed in the envelope, whatever bytes it was written with.
        TTestSandbox sb;
        auto res = sb.Client().Post(
            ("/services/message_send?line=" + kLine + "&destiny=1001&reference=&text=Oi").c_str(),
            BasicAuth(), "App=x&\xFF%G0=1", "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_TRUE(IsValidUtf8(res->body)) << res->body;
        EXPECT_EQ(FirstErrorCode(res->body), "501") << res->body;
    }
    const std::string text = log.str();
    EXPECT_TRUE(IsValidUtf8(text)) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find(" GET /n\\xFFo\\n2026-01-01T00:00:00 GET /forged\\\\ 200 404 "),
              std::string::npos)
        << text;
}

// Tab, CR and LF become \t, \r and \n. Other control bytes and DEL become \x with two uppercase
// hex digits, and a backslash is doubled. Valid UTF-8 is kept, and each byte of an invalid or
// cut-short sequence is escaped alone. The NUL case is built with its length, 13.
TEST(SandboxHardening, LogEscapesEveryKindOfUnsafeByte) {
    const struct {
        std::string text;
        std::string logged;
    } cases[] = {
        {"plain /services/x", "plain /services/x"},
        {"line\nbreak\r\ttab", "line\\nbreak\\r\\ttab"},
        {std::string("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1B del\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"ção 😀", "ção 😀"},
        {"bad \xFF \xC3 \xC0\xAF \xED\xA0\x80", "bad \\xFF \\xC3 \\xC0\\xAF \\xED\\xA0\\x80"},
        {"cut \xF0\x9F\x98", "cut \\xF0\\x9F\\x98"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeForLog(c.text), c.logged);
}

TEST(SandboxHardening, StoredFieldsAreBounded) {
    TSandboxServerOptions options;
    // Room for a stream past its own bound, which the default body limit would refuse first.
    options.max_body_bytes = 24 * 1024 * 1024;
    TTestSandbox sb(options);
    auto client = sb.Client();
    const auto post = [&](const std::string& body) {
        auto res = client.Post(kFileTarget.c_str(), BasicAuth(), body,
                               "application/x-www-form-urlencoded");
        return std::make_pair(res ? res->status : 0, res ? FirstErrorCode(res->body) : "");
    };
    const std::string pdf = EncodeBase64("%PDF-1.4 x");
    // Text of exactly kMaxTextBytes is stored, and one byte more is refused with 400; the stream
    // is bounded on its decoded size and refused with 413.
    EXPECT_EQ(post(FileBody(std::string(kMaxTextBytes, 'a'), pdf)),
              std::make_pair(200, std::string()));
    EXPECT_EQ(post(FileBody(std::string(kMaxTextBytes + 1, 'a'), pdf)),
              std::make_pair(400, std::string("506")));
    // 16 MiB and 3 bytes once decoded.
    const std::string huge = "JVBE" + std::string((kMaxStreamBytes + 3) / 3 * 4 - 4, 'A');
    EXPECT_EQ(post(FileBody("t", huge)), std::make_pair(413, std::string("507")));
    // Only the first post was stored.
    EXPECT_EQ(sb.server->store().CountSends(), 1);

    // The same bounds hold for whoever calls the store.
    auto& store = sb.server->store();
    // Called directly, SendMessage returns the text bound as an error value, while AddIncoming
    // throws; neither stores anything.
    const auto refused = store.SendMessage(
        {{kLine, kKey}, kApp, "5511988887777", std::string(kMaxTextBytes + 1, 'r'), "Oi"});
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_EQ(refused.errors[0].code, "506");
    EXPECT_THROW(store.AddIncoming("5511911112222", std::string(kMaxTextBytes + 1, 'x')),
                 ESandboxCommandError);
    EXPECT_EQ(store.CountSends(), 1);
}

TEST(SandboxHardening, ConsolePathsGoToTheConsoleHandlerAfterTheCredentials) {
    TSandboxServerOptions options;
    std::vector<std::string> seen;
    // The handler records each call's method, path, query and body. It answers with its own
    // status, type, header and body, all of which must reach the client unchanged.
    options.console = [&seen](TSandboxStore&, const THttpRequest& req) {
        seen.push_back(req.method + " " + req.path + "?" + req.query + " " + req.body);
        THttpResponse res;
        res.status = 201;
        res.content_type = "text/html; charset=utf-8";
        res.headers.emplace_back("X-Console", "yes");
        res.body = "<p>console</p>";
        return res;
    };
    TTestSandbox sb(options);
    auto client = sb.Client();
    // Without credentials the request is refused with 401 before the handler runs, so it is not
    // recorded.
    auto res = client.Get("/console/", httplib::Headers{});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(FirstErrorCode(res->body), "512");
    res = client.Post("/console/api/deliver?id=1", BasicAuth(), "a=b",
                      "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, "<p>console</p>");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res->get_header_value("X-Console"), "yes");
    // HEAD reaches the handler as a GET, as its entry in seen shows. The 14 in Content-Length is
    // the length of the handler's body.
    res = client.Head("/console", BasicAuth());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->get_header_value("Content-Length"), "14");
    // Only /console and paths under /console/ go to the handler, so "/consoles" is an unknown
    // path.
    res = client.Get("/consoles", BasicAuth());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"POST /console/api/deliver?id=1 a=b", "GET /console? "}));

    // With no handler set, console paths are unknown paths.
    TTestSandbox without;
    auto plain = without.Client().Get("/console/", BasicAuth());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 404);
    EXPECT_EQ(FirstErrorCode(plain->body), "510");
}

// A thousand sends from four clients, a quarter of them files of a few hundred KB
// each followed by a search: the WAL is brought back to its start all along.
TEST(SandboxHardening, CheckpointsKeepTheWalSmallUnderLoad) {
    namespace fs = std::filesystem;
    // The directory is per process and cleared before and after use, so concurrent runs do not
    // share a database.
    const fs::path dir =
        fs::temp_directory_path() / ("torvane-sandbox-wal-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path db = dir / "sandbox.db";
    // Written by the watcher thread and read only after it is joined.
    std::uintmax_t largest_wal = 0;
    {
        TSandboxServerOptions options;
        options.store.path = db.string();
        // Enough credits that 1000 sends never run out.
        options.store.seed_credits = 100000;
        TTestSandbox sb(options);
        // About 300 KiB of text after a PDF header, so each file is a PDF of that size.
        std::string content = "%PDF-1.7\n";
        for (int i = 0; content.size() < 300 * 1024; ++i)
            content += std::to_string(i * 7919) + "\n";
        const std::string stream = EncodeBase64(content);
        std::atomic<bool> done{false};
        // Samples the size of the database's -wal file every 10 ms while the clients run. An
        // error, such as the file not existing yet, is skipped.
        std::thread watcher([&] {
            while (!done) {
                std::error_code ec;
                const auto size = fs::file_size(fs::path(db.string() + "-wal"), ec);
                if (!ec)
                    largest_wal = std::max(largest_wal, size);
                std::this_thread::sleep_for(10ms);
            }
        });
        std::atomic<int> failures{0};
        std::vector<std::thread> clients;
        // Four clients of 250 sends each. Every fourth send, 63 per client, is a file followed by
        // a protocol lookup, and the rest are messages. That makes 1000 sends and 252 files of
        // about 300 KiB, some 74 MiB before encoding.
        for (int c = 0; c < 4; ++c)
            clients.emplace_back([&, c] {
                for (int i = 0; i < 250; ++i) {
                    std::string answer;
                    if (i % 4 == 0) {
                        answer = TTorvane::Enviar_Arquivo(kApp, kKey, kLine, "5511988887777",
                                                          "c" + std::to_string(c), "PDF", stream,
                                                          "a.pdf", "Segue", sb.Port());
                        auto sent = TRootDefault::FromJsonString(answer);
                        if (sent)
                            answer = TTorvane::Consultar_Protocolo(kApp, kKey, kLine,
                                                                   sent->result(), sb.Port());
                    } else {
                        answer = TTorvane::Enviar_Mensagem(kApp, kKey, kLine, "1001", "",
                                                           "carga " + std::to_string(i), sb.Port());
                    }
                    // An answer containing "errors", or no answer at all, counts as a failure.
                    if (answer.find("errors") != std::string::npos || answer.empty())
                        ++failures;
                }
            });
        for (auto& t : clients)
            t.join();
        done = true;
        watcher.join();
        EXPECT_EQ(failures, 0);
        // The 252 lookups are not sends, so the count is the 1000 sends alone.
        EXPECT_EQ(sb.server->store().CountSends(), 1000);
    }
    EXPECT_LT(largest_wal, 64u * 1024 * 1024);
    // The files went into the database itself.
    EXPECT_GT(fs::file_size(db), 60u * 1024 * 1024);
    fs::remove_all(dir);
}

// Requests name the sandbox by its loopback names, its listening address or a
// name it was told to answer to; any other name is a page that rebound its own
// name to this address, and gets nowhere, console or services.
TEST(SandboxHardening, AnswersOnlyToItsOwnNames) {
    TSandboxServerOptions options;
    // Given in mixed case and matched regardless of case. A port, when given, must be the
    // sandbox's own, and IPv6 counts only in brackets.
    options.allow_hosts = {"Sandbox.Example"};
    std::atomic<int> console_calls{0};
    options.console = [&console_calls](TSandboxStore&, const THttpRequest&) {
        ++console_calls;
        THttpResponse res;
        res.body = "{}";
        return res;
    };
    TTestSandbox sb(options);
    const std::string port = sb.Port();
    const struct {
        std::string host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:" + port, true},
        {"127.0.0.1", true},
        {"localhost:" + port, true},
        {"LocalHost", true},
        {"[::1]:" + port, true},
        {"[::1]", true},
        {"sandbox.example", true},
        {"sandbox.example:" + port, true},
        {"evil.example", false},
        {"evil.example:" + port, false},
        {"127.0.0.1:1", false},
        {"localhost:" + port + "0", false},
        {"127.0.0.1.evil.example", false},
        {"localhost.evil.example:" + port, false},
        {"[::2]:" + port, false},
        {"::1", false},
        {"", false},
    };
    // Each host is tried on a service and on the console, so the 8 allowed names make 8 console
    // calls.
    const std::string targets[] = {kCreditsTarget, "/console/api/state"};
    for (const auto& c : cases)
        for (const auto& target : targets) {
            SCOPED_TRACE("Host: " + c.host + " " + target);
            TRawConnection connection(sb.port);
            connection.Send("GET " + target + " HTTP/1.1\r\nHost: " + c.host + "\r\n" +
                            kAuthHeader + "Connection: close\r\n\r\n");
            const std::string answer = connection.ReadUntilClosed(30s);
            if (c.allowed) {
                EXPECT_EQ(StatusOf(answer), 200) << answer;
            } else {
                EXPECT_EQ(StatusOf(answer), 421) << answer;
                EXPECT_EQ(FirstErrorCode(BodyOf(answer)), "518") << answer;
            }
        }
    // Only the allowed ones reached the console.
    EXPECT_EQ(console_calls, 8);

    // HTTP/1.0 may leave Host out; there is no name to be wrong.
    TRawConnection old(sb.port);
    old.Send("GET " + kCreditsTarget + " HTTP/1.0\r\n" + kAuthHeader + "\r\n");
    EXPECT_EQ(StatusOf(old.ReadUntilClosed(30s)), 200);
}

// What the head alone refuses is answered before the body is read: the answer
// comes while most of the body is still unsent.
TEST(SandboxHardening, RefusesOnTheHeadBeforeTheBody) {
    TTestSandbox sb;
    // Each head declares 15 MiB but only 1 KiB follows. An answer within 30 s, with the connection
    // closed, shows the head alone was judged.
    const std::size_t declared = 15 * 1024 * 1024;
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const struct {
        const char* name;
        std::string head;
        int status;
        std::string code;
    } cases[] = {
        {"no credentials", "POST " + kFileTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + form, 401,
         "512"},
        {"wrong credentials",
         "POST " + kFileTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + form +
             "Authorization: Basic " + EncodeBase64("user:wrong") + "\r\n",
         401, "512"},
        {"unknown path",
         "POST /services/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuthHeader + form, 404, "510"},
        {"method the service does not take",
         "PUT " + kFileTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuthHeader + form, 405,
         "511"},
        {"not a form body",
         "POST " + kFileTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuthHeader +
             "Content-Type: application/json\r\n",
         415, "504"},
        {"a name it does not answer to",
         "POST " + kFileTarget + " HTTP/1.1\r\nHost: evil.example\r\n" + kAuthHeader + form, 421,
         "518"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRawConnection connection(sb.port);
        connection.Send(c.head + "Content-Length: " + std::to_string(declared) + "\r\n\r\n" +
                        std::string(1024, 'a'));
        const std::string answer = connection.ReadUntilClosed(30s);
        EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 300);
        EXPECT_EQ(FirstErrorCode(BodyOf(answer)), c.code);
        EXPECT_TRUE(connection.closed());
    }
    // A body sent in full all the same does not take the answer with it.
    TRawConnection whole(sb.port);
    const std::string request = cases[0].head + "Content-Length: " + std::to_string(declared) +
                                "\r\n\r\n" + std::string(declared, 'a');
    // The full 15 MiB is written from its own thread while the answer is read here, so a sandbox
    // that answers and stops reading cannot leave both sides waiting.
    std::thread writer([fd = whole.fd(), &request] { SendAll(fd, request); });
    const std::string answer = whole.ReadUntilClosed(60s);
    writer.join();
    EXPECT_EQ(StatusOf(answer), 401) << answer.substr(0, 300);
    EXPECT_EQ(sb.server->store().CountSends(), 0);
}

TEST(SandboxHardening, FormsOfMoreThan256FieldsAreRefused) {
    TTestSandbox sb;
    auto client = sb.Client();
    // Builds a form of exactly count fields: App, AccessKey, then f2 up to f{count-1}.
    const auto fields = [](int count) {
        std::string text = "App=x&AccessKey=" + kKey;
        for (int i = 2; i < count; ++i)
            text += "&f" + std::to_string(i) + "=v";
        return text;
    };
    const std::string target =
        "/services/message_send?line=" + kLine + "&destiny=1001&reference=&text=Oi";
    const struct {
        int fields;
        int status;
        std::string code;
    } cases[] = {{256, 200, ""}, {257, 400, "519"}, {100000, 400, "519"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        auto res = client.Post(target.c_str(), BasicAuth(), fields(c.fields),
                               "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        EXPECT_EQ(FirstErrorCode(res->body), c.code) << res->body;
    }
    // The query counts the same.
    std::string query = kCreditsTarget;
    // kCreditsTarget already has 2 parameters, so 300 more make 302, past 256.
    for (int i = 0; i < 300; ++i)
        query += "&q" + std::to_string(i) + "=v";
    auto res = client.Get(query.c_str(), BasicAuth());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(FirstErrorCode(res->body), "519");
}

// Body bytes held at once across connections, and connections, are bounded;
// past either the sandbox answers 503 and serves again once below.
TEST(SandboxHardening, FloodsOfBodiesOrConnectionsGet503) {
    TSandboxServerOptions options;
    // At most 1 MiB of body held at once across connections, and at most 4 connections.
    options.max_held_body_bytes = 1024 * 1024;
    options.max_connections = 4;
    TTestSandbox sb(options);
    const std::string head = "POST " + kFileTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                             kAuthHeader + "Content-Type: application/x-www-form-urlencoded\r\n";
    // About 700 KiB of padding: one such body fits under the 1 MiB bound, but two do not.
    const std::string body =
        FileBody("t", EncodeBase64("%PDF-1.4 x")) + "&pad=" + std::string(700 * 1024, 'p');
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    {
        // The first holds 700 KiB while it trickles in; the second would pass the bound.
        TRawConnection first(sb.port);
        // first declares its length and sends 10 bytes; the rest waits until second has been
        // refused.
        first.Send(head + length + "Connection: close\r\n\r\n" + body.substr(0, 10));
        TRawConnection second(sb.port);
        second.Send(head + length + "\r\n" + body.substr(0, 10));
        // The refusal comes while first still holds its bytes, so second is counted against the
        // bound from its declared length.
        const std::string refused = second.ReadUntilClosed(30s);
        EXPECT_EQ(StatusOf(refused), 503) << refused;
        EXPECT_EQ(FirstErrorCode(BodyOf(refused)), "520");
        EXPECT_NE(refused.find("\r\nRetry-After: 1\r\n"), std::string::npos);
        // Only after the refusal does first finish, and it is answered as usual.
        first.Send(body.substr(10));
        const std::string served = first.ReadUntilClosed(30s);
        EXPECT_EQ(StatusOf(served), 400) << served; // "pad" is no field of the service
    }
    // Once the first has been answered and closed its bytes are free again.
    {
        TRawConnection again(sb.port);
        again.Send(head + length + "Connection: close\r\n\r\n" + body);
        EXPECT_EQ(StatusOf(again.ReadUntilClosed(30s)), 400);
    }

    // Four connections open and idle: a fifth is turned away before it sends anything.
    std::vector<std::unique_ptr<TRawConnection>> idle;
    for (int i = 0; i < 4; ++i)
        idle.push_back(std::make_unique<TRawConnection>(sb.port));
    // Opened with nothing sent; the 503 comes unasked.
    TRawConnection fifth(sb.port);
    const std::string busy = fifth.ReadUntilClosed(30s);
    EXPECT_EQ(StatusOf(busy), 503) << busy;
    EXPECT_EQ(FirstErrorCode(BodyOf(busy)), "520");
    idle.clear();
    // Served again once the idle ones are gone (the sandbox sees them close).
    int status = 0;
    const auto deadline = Clock::now() + 30s;
    // The sandbox may take a moment to see the idle connections close, so a fresh request is tried
    // every 10 ms for up to 30 s.
    while (status != 200 && Clock::now() < deadline) {
        TRawConnection next(sb.port);
        next.Send("GET " + kCreditsTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuthHeader +
                  "Connection: close\r\n\r\n");
        status = StatusOf(next.ReadUntilClosed(30s));
        if (status != 200)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status, 200);
}

} // namespace
