// The memory a call takes for the largest answer it accepts: a credits call
// whose answer is exactly TORVANE_MAX_ANSWER_MB, sent with a Content-Length or
// in chunks, with and without an observer keeping the exchange record (as the
// window's history does). The figure is the peak of the process's resident
// memory during the call, above what it held before, against the limit.
#include "figures.h"

#include "client/uCallControl.h"
#include "client/uExchange.h"
#include "client/uTorvane.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// The limit in MiB: 8 in smoke runs, 64 otherwise. Measure passes it both as TORVANE_MAX_ANSWER_MB
// and as the size served, so the answer is exactly the limit.
std::size_t LimitMiB() {
    return torvane_bench::Smoke() ? 8 : 64;
}

// send may write fewer bytes than asked, so it loops until all are gone. MSG_NOSIGNAL turns a
// closed peer into an error return instead of SIGPIPE. An error or a zero-byte send gives false.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A service answering every request with `size` bytes of 'x', with a
// Content-Length or in chunks, written from one small buffer so that the
// server side adds nothing to the process's memory while a call runs.
class TBigAnswerService {
public:
    // Binding port 0 on loopback lets the kernel pick a free port, which getsockname reads back;
    // any failure ends the process. The serving thread is detached and runs for the rest of the
    // process.
    TBigAnswerService() {
        FListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(FListen, 8) != 0 ||
            ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("bench_answer: listen");
            std::exit(1);
        }
        FPort = ntohs(address.sin_port);
        std::memset(FChunk, 'x', sizeof FChunk);
        FThread = std::thread([this] { Serve(); });
        FThread.detach();
    }
    std::string port() const { return std::to_string(FPort); }
    // The serving thread reads both at the start of each answer, so Measure must set them before
    // the call it measures.
    std::atomic<std::size_t> size{0};
    std::atomic<bool> chunked{false};

private:
    // Handles one connection at a time. It reads the request head until the blank line, 8192 bytes
    // or the peer stopping, ignores what it says, then answers and closes.
    void Serve() {
        for (;;) {
            const int fd = ::accept(FListen, nullptr, nullptr);
            if (fd < 0)
                continue;
            char head[8192];
            std::size_t got = 0;
            while (got < sizeof head) {
                const ssize_t n = ::recv(fd, head + got, sizeof head - got, 0);
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
                if (std::string_view(head, got).find("\r\n\r\n") != std::string_view::npos)
                    break;
            }
            Answer(fd);
            ::close(fd);
        }
    }
    void Answer(int fd) {
        const std::size_t total = size.load();
        const bool chunks = chunked.load();
        char line[128];
        const int n = chunks
                          ? std::snprintf(line, sizeof line,
                                          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                          "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
                          : std::snprintf(line, sizeof line,
                                          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                          "Content-Length: %zu\r\nConnection: close\r\n\r\n",
                                          total);
        if (!SendAll(fd, line, static_cast<std::size_t>(n)))
            return;
        // Every piece comes from the same FChunk buffer; a 64 MiB answer in 64 KiB pieces takes
        // 1024 of them.
        for (std::size_t sent = 0; sent < total;) {
            const std::size_t piece = std::min(sizeof FChunk, total - sent);
            if (chunks) {
                // Each chunk is preceded by its length in hex: a full 65536-byte piece is
                // announced as 10000.
                const int m = std::snprintf(line, sizeof line, "%zx\r\n", piece);
                if (!SendAll(fd, line, static_cast<std::size_t>(m)))
                    return;
            }
            if (!SendAll(fd, FChunk, piece) || (chunks && !SendAll(fd, "\r\n", 2)))
                return;
            sent += piece;
        }
        // The zero-length chunk ends a chunked body.
        if (chunks)
            SendAll(fd, "0\r\n\r\n", 5);
    }

    int FListen = -1;
    int FPort = 0;
    char FChunk[64 * 1024];
    std::thread FThread;
};

// Built on first use, so every benchmark in the process shares one listener and one serving
// thread.
TBigAnswerService& Service() {
    static TBigAnswerService service;
    return service;
}

void Measure(benchmark::State& state, bool chunked, bool observed) {
    TBigAnswerService& service = Service();
    const std::size_t limit = LimitMiB() * kMiB;
    service.size = limit;
    service.chunked = chunked;
    ::setenv("TORVANE_MAX_ANSWER_MB", std::to_string(LimitMiB()).c_str(), 1);
    ::setenv("TORVANE_HOST", "127.0.0.1", 1);
    // The largest growth over all iterations; an iteration whose peak is below its starting size
    // counts as zero.
    std::size_t worst = 0;
    for (auto _ : state) {
        // Declared before the observer that captures it by reference, so it outlives the call.
        TExchange kept; // held past the call, as the window's history holds it
        TExchangeObserver observer;
        if (observed)
            observer = [&kept](TExchange&& e) { kept = std::move(e); };
        TCallContext context;
        context.observer = observer;
        // Must succeed before every call, because the peak read after the call is taken as this
        // call's peak alone.
        if (!torvane_bench::ResetResidentPeak()) {
            state.SkipWithError("/proc/self/clear_refs cannot be written");
            break;
        }
        // VmRSS and VmHWM are the resident size and its high-water mark from the process's status;
        // the peak after minus the size before is what the call added at most.
        const std::size_t before = torvane_bench::StatusBytes("VmRSS:");
        // Kept as the call returns it, as the window and the command line keep it.
        const TSharedText answer =
            TTorvane::Consultar_Creditos("5511999990000", "chave", service.port(), context);
        const std::size_t peak = torvane_bench::StatusBytes("VmHWM:");
        // A short answer would make the ratio meaningless, so the run is marked as failed.
        if (answer.size() != limit ||
            (observed && (!kept.answer || kept.answer->body.size() != limit)))
            state.SkipWithError("the answer did not arrive whole");
        worst = std::max(worst, peak > before ? peak - before : 0);
    }
    // A 64 MiB limit with a worst growth of 96 MiB gives 1.5, above the 1.2 that main sets for
    // each figure.
    state.counters["peak_per_limit"] = static_cast<double>(worst) / static_cast<double>(limit);
    state.counters["limit_MiB"] = static_cast<double>(LimitMiB());
}

void BM_ContentLength(benchmark::State& state) {
    Measure(state, false, false);
}
void BM_Chunked(benchmark::State& state) {
    Measure(state, true, false);
}
void BM_ChunkedObserved(benchmark::State& state) {
    Measure(state, true, true);
}

} // namespace

int main(int argc, char** argv) {
    // The fixed iteration count and real time become part of the run names that RunFigures looks
    // up below.
    for (auto* b : {benchmark::RegisterBenchmark("BM_ContentLength", BM_ContentLength),
                    benchmark::RegisterBenchmark("BM_Chunked", BM_Chunked),
                    benchmark::RegisterBenchmark("BM_ChunkedObserved", BM_ChunkedObserved)})
        b->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
    return torvane_bench::RunFigures(
        argc, argv,
        {{"largest answer, Content-Length: peak resident memory / TORVANE_MAX_ANSWER_MB",
          "BM_ContentLength/iterations:3/real_time", "", "peak_per_limit", true, 1.2},
         {"largest answer, chunked: peak resident memory / TORVANE_MAX_ANSWER_MB",
          "BM_Chunked/iterations:3/real_time", "", "peak_per_limit", true, 1.2},
         {"largest answer, chunked, record kept: peak resident memory / TORVANE_MAX_ANSWER_MB",
          "BM_ChunkedObserved/iterations:3/real_time", "", "peak_per_limit", true, 1.2}});
}
