// Cost of the client's request handling over a bare libcurl transfer to the same
// loopback server, for a small GET and for a 100 KB POST body.
#include "figures.h"

#include "client/uTorvane.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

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

// Base64 text of about 100 KB in lines of 76 characters, as the file tools make it.
const std::string& FileBase64() {
    static const std::string text = [] {
        static constexpr char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string s;
        for (std::size_t i = 0; s.size() < 100 * 1024; ++i) {
            s += kAlphabet[(i * 7 + i / 64) % 64];
            if (i % 76 == 75)
                s += "\r\n";
        }
        return s;
    }();
    return text;
}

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

void BM_Torvane_CheckCredits(benchmark::State& state) {
    const std::string port = Service().port();
    for (auto _ : state) {
        std::string answer = TTorvane::Consultar_Creditos("5511999990000", "chave", port);
        benchmark::DoNotOptimize(answer);
        if (answer != kCreditsAnswer)
            state.SkipWithError("unexpected answer");
    }
}

void BM_BareCurl_Get(benchmark::State& state) {
    const std::string url = "http://127.0.0.1:" + Service().port() +
                            "/services/check_credits?line=5511999990000&key=chave";
    for (auto _ : state) {
        std::string answer = BareCurl(url, nullptr);
        benchmark::DoNotOptimize(answer);
        if (answer != kCreditsAnswer)
            state.SkipWithError("unexpected answer");
    }
}

void BM_Torvane_FileSend100K(benchmark::State& state) {
    const std::string port = Service().port();
    for (auto _ : state) {
        std::string answer =
            TTorvane::Enviar_Arquivo("Brisanto 1.0", "chave", "5511999990000", "5511988887777", "",
                                     "PDF", FileBase64(), "Danfe.pdf", "Segue a nota", port);
        benchmark::DoNotOptimize(answer);
        if (answer != kSendAnswer)
            state.SkipWithError("unexpected answer");
    }
}

void BM_BareCurl_Post100K(benchmark::State& state) {
    const std::string url =
        "http://127.0.0.1:" + Service().port() +
        "/services/file_send?line=5511999990000&destiny=5511988887777&reference=";
    const std::string body =
        "app=Brisanto+1.0&key=chave&text=Segue+a+nota&type=PDF&stream=" + FileBase64() +
        "&filename=Danfe.pdf";
    for (auto _ : state) {
        std::string answer = BareCurl(url, &body);
        benchmark::DoNotOptimize(answer);
        if (answer != kSendAnswer)
            state.SkipWithError("unexpected answer");
    }
}

// Full runs measure each side for longer than the default so that the ratio
// is not swayed by a short burst of load on the shared machine.
std::string Register(const char* name, void (*fn)(benchmark::State&)) {
    auto* b = benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMicrosecond);
    if (torvane_bench::Smoke())
        return std::string(name) + "/real_time";
    b->MinTime(2.0);
    return std::string(name) + "/min_time:2.000/real_time";
}

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Anchors run first: whichever side runs second inherits the sockets left in
    // TIME_WAIT by the first, so this order can only make the client look slower.
    const std::string getAnchor = Register("BM_BareCurl_Get", &BM_BareCurl_Get);
    const std::string getSubject = Register("BM_Torvane_CheckCredits", &BM_Torvane_CheckCredits);
    const std::string postAnchor = Register("BM_BareCurl_Post100K", &BM_BareCurl_Post100K);
    const std::string postSubject = Register("BM_Torvane_FileSend100K", &BM_Torvane_FileSend100K);
    const int rc = torvane_bench::RunFigures(
        argc, argv,
        {
            {"check_credits round trip vs bare libcurl GET", getSubject, getAnchor, "", true, 1.2},
            {"100 KB file send vs bare libcurl POST", postSubject, postAnchor, "", true, 1.2},
        });
    curl_global_cleanup();
    return rc;
}
