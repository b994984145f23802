// Cost of the request history on a call: the same calls to the same loopback
// server with and without the history's observer, which receives each
// exchange, masks its secrets and has it stored in SQLite. A recorded call's
// time ends only when the store has written it, so the figures hold the whole
// cost of recording and storing, not a queue that is still filling.
#include "figures.h"

#include "client/uCallControl.h"
#include "client/uTorvane.h"
#include "shell/uHistory.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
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

// Base64 text in lines of 76 characters, as the file tools make it: about
// 1.6 MB, or 100 KB for the smoke run.
const std::string& FileBase64() {
    static const std::string text = [] {
        static constexpr char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const std::size_t size = torvane_bench::Smoke() ? 100 * 1024 : 1600 * 1024;
        std::string s;
        for (std::size_t i = 0; s.size() < size; ++i) {
            s += kAlphabet[(i * 7 + i / 64) % 64];
            if (i % 76 == 75)
                s += "\r\n";
        }
        return s;
    }();
    return text;
}

// The history as the window has it, in a folder of its own. Kept small so that
// it is full from the start and each stored call also drops the oldest, as in
// a history that has reached its 10 000 calls.
THistory& History() {
    static QTemporaryDir dir;
    static THistory history(nullptr, dir.path().toStdString() + "/torvane-demo/history.db", 200);
    return history;
}

bool CheckCredits(const std::string& port) {
    return TTorvane::Consultar_Creditos("5511999990000", "chave", port) == kCreditsAnswer;
}

bool FileSend(const std::string& port) {
    return TTorvane::Enviar_Arquivo("Brisanto 1.0", "chave", "5511999990000", "5511988887777", "",
                                    "PDF", FileBase64(), "Danfe.pdf", "Segue a nota",
                                    port) == kSendAnswer;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One call recorded in the history and stored (the store's thread has written
// it when the time is taken), and the same call without an observer; the two
// alternate, the first of them changing every time, so that the load of the
// shared machine weighs on both alike. The figure is the ratio of their
// median times.
void Paired(benchmark::State& state, bool (*call)(const std::string&)) {
    using Clock = std::chrono::steady_clock;
    const std::string port = Service().port();
    THistory& history = History();
    const TExchangeObserver observer = history.Observer();
    std::vector<double> recorded, plain;
    const auto recordedCall = [&] {
        const auto start = Clock::now();
        const TCallScope scope(nullptr, observer);
        const bool ok = call(port);
        history.Store().Flush();
        recorded.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        return ok;
    };
    const auto plainCall = [&] {
        const auto start = Clock::now();
        const bool ok = call(port);
        plain.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        return ok;
    };
    const std::size_t before = history.Store().List().size();
    bool recordedFirst = false;
    for (auto _ : state) {
        const bool ok =
            recordedFirst ? recordedCall() && plainCall() : plainCall() && recordedCall();
        if (!ok)
            state.SkipWithError("unexpected answer");
        recordedFirst = !recordedFirst;
        QCoreApplication::processEvents(); // what the window's thread does with the news
    }
    // A figure taken without anything recorded would measure nothing.
    if (before == 0 && history.Store().List().empty())
        state.SkipWithError("the observer received no exchange");
    const double r = Median(recorded), p = Median(plain);
    state.counters["ratio"] = p > 0 ? r / p : 0;
    state.counters["recorded_us"] = r * 1e6;
    state.counters["plain_us"] = p * 1e6;
}

void BM_CheckCreditsStored_vs_Plain(benchmark::State& state) {
    Paired(state, &CheckCredits);
}

void BM_FileSendStored_vs_Plain(benchmark::State& state) {
    Paired(state, &FileSend);
}

std::string Register(const char* name, void (*fn)(benchmark::State&)) {
    auto* b = benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMicrosecond);
    if (torvane_bench::Smoke())
        return std::string(name) + "/real_time";
    b->MinTime(2.0);
    return std::string(name) + "/min_time:2.000/real_time";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string credits =
        Register("BM_CheckCreditsStored_vs_Plain", &BM_CheckCreditsStored_vs_Plain);
    const std::string file = Register("BM_FileSendStored_vs_Plain", &BM_FileSendStored_vs_Plain);
    const int rc = torvane_bench::RunFigures(
        argc, argv,
        {
            {"check_credits recorded and stored in the history vs no observer", credits, "",
             "ratio", true, 1.1},
            {"1.6 MB file send recorded and stored in the history vs no observer", file, "",
             "ratio", true, 1.2},
        });
    curl_global_cleanup();
    return rc;
}
