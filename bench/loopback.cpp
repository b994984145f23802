/*
 * A cpp-httplib server on its own thread, started on the first LoopbackPort call and kept for the
 * program's lifetime, answers the credits and file-send routes with fixed texts. The call helpers
 * compare the client's answer with those same texts, so true means the round trip carried them
 * unchanged. Paired times a subject and an anchor alternately and leaves their median ratio in
 * counters that RunFigures reads under the name RegisterPaired returns.
 */
#include "loopback.h"

#include "figures.h"

#include "client/uTorvane.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace torvane_bench {

namespace {

class TLoopbackService {
public:
    TLoopbackService() {
        // The query is ignored: every request gets the same answer.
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
            // An empty body gets an empty answer, so FileSend returns false and the benchmark is
            // marked failed.
            res.set_content(received > 0 ? kSendAnswer : "", "application/json");
        });
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        // Spinning until the listen loop runs keeps the first call from racing the thread that
        // starts it.
        while (!FServer.is_running())
            std::this_thread::yield();
    }
    ~TLoopbackService() {
        // Stopping first makes listen_after_bind return, without which join would wait forever.
        FServer.stop();
        FThread.join();
    }
    std::string port() const { return std::to_string(FPort); }

private:
    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // For even sizes this is the upper middle: {1,2,3,4} gives 3; empty gives 0.
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

std::string LoopbackPort() {
    static TLoopbackService service;
    return service.port();
}

std::string MakeBase64(std::size_t size) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    s.reserve(size + 2);
    for (std::size_t i = 0; s.size() < size; ++i) {
        s += kAlphabet[(i * 7 + i / 64) % 64];
        // The line break counts toward size, so the text can end up to two bytes longer, hence the
        // reserve: size 76 gives 76 characters then "\r\n", 78 in all.
        if (i % 76 == 75)
            s += "\r\n";
    }
    return s;
}

bool CheckCredits(const std::string& port) {
    return CheckCredits(port, TTorvane::DefaultContext());
}

bool CheckCredits(const std::string& port, const TCallContext& context) {
    return TTorvane::Consultar_Creditos("5511999990000", "chave", port, context) == kCreditsAnswer;
}

bool FileSend(const std::string& port, const std::string& base64) {
    return FileSend(port, base64, TTorvane::DefaultContext());
}

bool FileSend(const std::string& port, const std::string& base64, const TCallContext& context) {
    return TTorvane::Enviar_Arquivo("Brisanto 1.0", "chave", "5511999990000", "5511988887777", "",
                                    "PDF", base64, "Danfe.pdf", "Segue a nota", port,
                                    context) == kSendAnswer;
}

void Paired(benchmark::State& state, const TSide& subject, const TSide& anchor,
            const std::function<void()>& between) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> subjectTimes, anchorTimes;
    auto time = [&](const TSide& side, std::vector<double>& into) {
        const auto start = Clock::now();
        const bool ok = side();
        // The time is kept even when the answer is wrong; the error only skips the benchmark.
        into.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!ok)
            state.SkipWithError("unexpected answer");
    };
    // The anchor goes first on the first iteration, the subject on the next, and so on.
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
        // between is outside the per-call times behind the ratio, though the iteration's own real
        // time still includes it.
        if (between)
            between();
    }
    const double s = Median(subjectTimes), a = Median(anchorTimes);
    // A subject median of 110 µs against 100 µs gives ratio 1.1; a zero anchor gives 0.
    state.counters["ratio"] = a > 0 ? s / a : 0;
    state.counters["subject_us"] = s * 1e6;
    state.counters["anchor_us"] = a * 1e6;
}

std::string RegisterPaired(const char* name, void (*fn)(benchmark::State&), double seconds) {
    auto* b = benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMicrosecond);
    // The returned name must match what the reporter records: smoke runs set no min time, so the
    // name lacks it; 3.0 seconds gives "/min_time:3.000/real_time".
    if (Smoke())
        return std::string(name) + "/real_time";
    b->MinTime(seconds);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "/min_time:%.3f/real_time", seconds);
    return std::string(name) + suffix;
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    // Returning the full byte count tells libcurl the data was taken; any other count aborts the
    // transfer.
    return size * count;
}

} // namespace torvane_bench
