// Cost of the request history on a call: the same calls to the same loopback
// server with and without the history's observer, which receives each
// exchange, masks its secrets and has it stored in SQLite. A subject iteration
// ends only when the store has written everything it was handed, so the
// figures hold the whole cost of recording and storing, not a queue that is
// still filling.
#include "figures.h"

#include "client/uCallControl.h"
#include "client/uTorvane.h"
#include "shell/uHistory.h"

#include <QCoreApplication>
#include <QTemporaryDir>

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

// Calls made in one iteration, so that a store that writes several records in
// one transaction is measured as it works when calls come back to back.
constexpr int kCreditsCalls = 16;
constexpr int kFileCalls = 8;

void CheckCredits(benchmark::State& state, const std::string& port) {
    const std::string answer = TTorvane::Consultar_Creditos("5511999990000", "chave", port);
    if (answer != kCreditsAnswer)
        state.SkipWithError("unexpected answer");
}

void FileSend(benchmark::State& state, const std::string& port) {
    const std::string answer =
        TTorvane::Enviar_Arquivo("Brisanto 1.0", "chave", "5511999990000", "5511988887777", "",
                                 "PDF", FileBase64(), "Danfe.pdf", "Segue a nota", port);
    if (answer != kSendAnswer)
        state.SkipWithError("unexpected answer");
}

template <void (*Call)(benchmark::State&, const std::string&), int Calls>
void BM_Bare(benchmark::State& state) {
    const std::string port = Service().port();
    for (auto _ : state)
        for (int i = 0; i < Calls; ++i)
            Call(state, port);
}

// The client's record alone, handed to an observer that keeps nothing: what
// the history's own part is measured against in the subject.
template <void (*Call)(benchmark::State&, const std::string&), int Calls>
void BM_Observed(benchmark::State& state) {
    const std::string port = Service().port();
    std::size_t seen = 0;
    const TCallScope scope(nullptr, [&seen](const TExchange&) { ++seen; });
    for (auto _ : state)
        for (int i = 0; i < Calls; ++i)
            Call(state, port);
    if (seen == 0)
        state.SkipWithError("the observer received no exchange");
}

template <void (*Call)(benchmark::State&, const std::string&), int Calls>
void BM_Recorded(benchmark::State& state) {
    const std::string port = Service().port();
    THistory& history = History();
    const TCallScope scope(nullptr, history.Observer());
    const std::size_t before = history.Store().List().size();
    for (auto _ : state) {
        for (int i = 0; i < Calls; ++i)
            Call(state, port);
        history.Store().Flush();
        QCoreApplication::processEvents(); // what the window's thread does with the news
    }
    // A figure taken without anything recorded would measure nothing.
    if (before == 0 && history.Store().List().empty())
        state.SkipWithError("the observer received no exchange");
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
    const std::string creditsAnchor =
        Register("BM_CheckCredits_NoObserver", &BM_Bare<CheckCredits, kCreditsCalls>);
    const std::string creditsSubject =
        Register("BM_CheckCredits_Recorded", &BM_Recorded<CheckCredits, kCreditsCalls>);
    const std::string fileAnchor =
        Register("BM_FileSend_NoObserver", &BM_Bare<FileSend, kFileCalls>);
    Register("BM_FileSend_RecordOnly", &BM_Observed<FileSend, kFileCalls>);
    const std::string fileSubject =
        Register("BM_FileSend_Recorded", &BM_Recorded<FileSend, kFileCalls>);
    const int rc = torvane_bench::RunFigures(
        argc, argv,
        {
            {"check_credits round trip recorded in the history vs no observer", creditsSubject,
             creditsAnchor, "", true, 1.1},
            {"1.6 MB file send recorded in the history vs no observer", fileSubject, fileAnchor, "",
             true, 1.2},
        });
    curl_global_cleanup();
    return rc;
}
