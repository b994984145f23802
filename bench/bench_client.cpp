// Cost of the client's request handling over a bare libcurl transfer to the same
// loopback server, for a small GET and for a 100 KB POST body; and the cost of
// recording each exchange for an observer, against the same call without one.
#include "figures.h"

#include "client/uCallControl.h"
#include "client/uTorvane.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kCreditsAnswer = "{\"credits\":\"1500\",\"line\":\"5511999990000\"}";
const char* const kSendAnswer = "{\"result\":\"7f3c2a10-1\"}";

class TLoopbackService {
public:
    TLoopbackService() {
        FServer.Get("/services/check_credits", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kCreditsAnswer, "application/json");
        });
        // A content reader takes the body as it comes: cpp-httplib refuses form
        // bodies above 8 KB when it is left to parse them itself.
        FServer.Post("/services/file_send", [](const httplib::Request&, httplib::Response& res,
                                               const httplib::ContentReader& read) {
            std::size_t received = 0;
            read([&](const char*, std::size_t n) {
                received += n;
                return true;
            });
            res.set_content(received > 0 ? kSendAnswer : "", "application/json");
        });
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        while (!FServer.is_running())
            std::this_thread::yield();
    }
    ~TLoopbackService() {
        FServer.stop();
        FThread.join();
    }
    std::string port() const { return std::to_string(FPort); }

private:
    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
};

TLoopbackService& Service() {
    static TLoopbackService service;
    return service;
}

// Base64 text of `size` bytes in lines of 76 characters, as the file tools make it.
std::string MakeBase64(std::size_t size) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    s.reserve(size + 2);
    for (std::size_t i = 0; s.size() < size; ++i) {
        s += kAlphabet[(i * 7 + i / 64) % 64];
        if (i % 76 == 75)
            s += "\r\n";
    }
    return s;
}

const std::string& FileBase64() {
    static const std::string text = MakeBase64(100 * 1024);
    return text;
}

// About 1.6 MB: the Base64 text of a document of 1.2 MB.
const std::string& DocumentBase64() {
    static const std::string text = MakeBase64(torvane_bench::Smoke() ? 64 * 1024 : 1600 * 1024);
    return text;
}

// What a history does with each record at the least: keeps a copy of it.
class TRecorder {
public:
    TExchangeObserver observer() {
        return [this](const TExchange& e) { FLast = e; };
    }
    const TExchange& last() const { return FLast; }

private:
    TExchange FLast;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct TEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// The anchor: a fresh handle, the URL, a body collected into a string; nothing else.
std::string BareCurl(const std::string& url, const std::string* body) {
    std::unique_ptr<CURL, TEasyDeleter> h(curl_easy_init());
    std::string answer;
    curl_slist* headers = nullptr;
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &answer);
    if (body != nullptr) {
        // Without this the anchor would pay a round trip for "100 Continue".
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body->data());
    }
    const CURLcode rc = curl_easy_perform(h.get());
    curl_slist_free_all(headers);
    if (rc != CURLE_OK)
        return "curl failed: " + std::string(curl_easy_strerror(rc));
    return answer;
}

// One call of a side; false when the answer was not the expected one.
using TSide = std::function<bool()>;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Subject and anchor run alternately, one call each per iteration, the first
// of the two changing every time, so that the load of the shared machine and
// the sockets each leaves in TIME_WAIT weigh on both alike. The figure is the
// ratio of their median call times.
void Paired(benchmark::State& state, const TSide& subject, const TSide& anchor) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> subjectTimes, anchorTimes;
    auto time = [&](const TSide& side, std::vector<double>& into) {
        const auto start = Clock::now();
        const bool ok = side();
        into.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!ok)
            state.SkipWithError("unexpected answer");
    };
    bool subjectFirst = false;
    for (auto _ : state) {
        if (subjectFirst) {
            time(subject, subjectTimes);
            time(anchor, anchorTimes);
        } else {
            time(anchor, anchorTimes);
            time(subject, subjectTimes);
        }
        subjectFirst = !subjectFirst;
    }
    const double s = Median(subjectTimes), a = Median(anchorTimes);
    state.counters["ratio"] = a > 0 ? s / a : 0;
    state.counters["subject_us"] = s * 1e6;
    state.counters["anchor_us"] = a * 1e6;
}

bool CheckCredits(const std::string& port) {
    return TTorvane::Consultar_Creditos("5511999990000", "chave", port) == kCreditsAnswer;
}

bool BareCheckCredits(const std::string& port) {
    static const std::string url =
        "http://127.0.0.1:" + port + "/services/check_credits?line=5511999990000&key=chave";
    return BareCurl(url, nullptr) == kCreditsAnswer;
}

bool FileSend(const std::string& port, const std::string& base64) {
    return TTorvane::Enviar_Arquivo("Brisanto 1.0", "chave", "5511999990000", "5511988887777", "",
                                    "PDF", base64, "Danfe.pdf", "Segue a nota",
                                    port) == kSendAnswer;
}

void BM_CheckCredits_vs_BareCurl(benchmark::State& state) {
    const std::string port = Service().port();
    Paired(
        state, [&] { return CheckCredits(port); }, [&] { return BareCheckCredits(port); });
}

void BM_FileSend100K_vs_BareCurl(benchmark::State& state) {
    const std::string port = Service().port();
    const std::string url =
        "http://127.0.0.1:" + port +
        "/services/file_send?line=5511999990000&destiny=5511988887777&reference=";
    const std::string body =
        "app=Brisanto+1.0&key=chave&text=Segue+a+nota&type=PDF&stream=" + FileBase64() +
        "&filename=Danfe.pdf";
    Paired(
        state, [&] { return FileSend(port, FileBase64()); },
        [&] { return BareCurl(url, &body) == kSendAnswer; });
}

// The same call under a scope whose observer keeps a copy of each record,
// against the call under no scope.
void BM_CheckCreditsRecorded_vs_Plain(benchmark::State& state) {
    const std::string port = Service().port();
    TRecorder recorder;
    Paired(
        state,
        [&] {
            const TCallScope scope(nullptr, recorder.observer());
            return CheckCredits(port) && recorder.last().answer->body == kCreditsAnswer;
        },
        [&] { return CheckCredits(port); });
}

void BM_DocumentSendRecorded_vs_Plain(benchmark::State& state) {
    const std::string port = Service().port();
    TRecorder recorder;
    Paired(
        state,
        [&] {
            const TCallScope scope(nullptr, recorder.observer());
            return FileSend(port, DocumentBase64()) &&
                   recorder.last().request.body.text.size() > DocumentBase64().size();
        },
        [&] { return FileSend(port, DocumentBase64()); });
}

// Full runs measure for longer than the default so that the ratio is not
// swayed by a short burst of load on the shared machine.
std::string Register(const char* name, void (*fn)(benchmark::State&)) {
    auto* b = benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMicrosecond);
    if (torvane_bench::Smoke())
        return std::string(name) + "/real_time";
    b->MinTime(3.0);
    return std::string(name) + "/min_time:3.000/real_time";
}

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string get = Register("BM_CheckCredits_vs_BareCurl", &BM_CheckCredits_vs_BareCurl);
    const std::string post = Register("BM_FileSend100K_vs_BareCurl", &BM_FileSend100K_vs_BareCurl);
    const std::string recordedGet =
        Register("BM_CheckCreditsRecorded_vs_Plain", &BM_CheckCreditsRecorded_vs_Plain);
    const std::string recordedDocument =
        Register("BM_DocumentSendRecorded_vs_Plain", &BM_DocumentSendRecorded_vs_Plain);
    const int rc = torvane_bench::RunFigures(
        argc, argv,
        {
            {"check_credits round trip vs bare libcurl GET", get, "", "ratio", true, 1.2},
            {"100 KB file send vs bare libcurl POST", post, "", "ratio", true, 1.2},
            {"check_credits recorded for an observer vs without", recordedGet, "", "ratio", true,
             1.1},
            {"1.6 MB file send recorded for an observer vs without", recordedDocument, "", "ratio",
             true, 1.2},
        });
    curl_global_cleanup();
    return rc;
}
