// Reading a large conversations answer into TRootSearchRequests, against a plain
// DOM parse of the same text, and the peak memory that the reading takes.
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include "figures.h"
#include "records/uTorvane_Class_JSON_Search_Requests.h"

// Every allocation through operator new is counted by its usable size, so that
// the peak of the bytes in use can be read around one reading.
namespace {
std::atomic<std::size_t> g_inUse{0};
std::atomic<std::size_t> g_peak{0};

void* Allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    const std::size_t now = g_inUse.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void Release(void* p) noexcept {
    if (p == nullptr)
        return;
    g_inUse.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}

namespace {

// About 5 KB per conversation: 10 000 conversations give about 50 MB.
std::string MakeConversations(int conversations) {
    std::string text = "{\"root\":[";
    char buffer[256];
    for (int c = 0; c < conversations; ++c) {
        const int messages = 3 + c % 5;
        if (c > 0)
            text += ',';
        std::snprintf(buffer, sizeof buffer,
                      "{\"message_datehour_first\":\"2019-08-08T%02d:%02d:%02d\","
                      "\"message_datehour_last\":\"2019-08-08T%02d:%02d:%02d\",\"messages\":[",
                      c % 24, c % 60, c % 60, c % 24, (c + 7) % 60, (c + 11) % 60);
        text += buffer;
        for (int m = 0; m < messages; ++m) {
            if (m > 0)
                text += ',';
            std::snprintf(
                buffer, sizeof buffer,
                "{\"datehour\":\"2019-08-08T%02d:%02d:%02d\",\"id\":\"%d\",\"message\":\"",
                (c + m) % 24, m % 60, (c * 7 + m) % 60, c * 10 + m);
            text += buffer;
            // Message bodies of varied length with escapes and accents.
            const int words = 70 + (c * 31 + m * 17) % 160;
            for (int w = 0; w < words; ++w)
                text += (w % 13 == 12) ? "\\\"ok\\\" " : (w % 7 == 3 ? "não " : "texto ");
            text += "\"}";
        }
        std::snprintf(buffer, sizeof buffer, "],\"messages_count\":%d,\"phone\":\"55119%08d\"}",
                      messages, c);
        text += buffer;
    }
    text += "]}";
    return text;
}

const std::string& Answer() {
    static const std::string text = MakeConversations(torvane_bench::Smoke() ? 100 : 10000);
    return text;
}

void BM_ReadSearchRequests(benchmark::State& state) {
    const std::string& text = Answer();
    std::size_t worst = 0;
    for (auto _ : state) {
        const std::size_t before = g_inUse.load();
        g_peak.store(before);
        auto record = TRootSearchRequests::FromJsonString(text);
        benchmark::DoNotOptimize(record.get());
        if (!record || record->root().empty())
            state.SkipWithError("the answer did not read");
        const std::size_t peak = g_peak.load() - before;
        worst = peak > worst ? peak : worst;
        // Releasing the tree is not part of the reading (nor of the DOM parse below).
        state.PauseTiming();
        record.reset();
        state.ResumeTiming();
    }
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["peak_per_text"] = static_cast<double>(worst) / static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DomParse(benchmark::State& state) {
    const std::string& text = Answer();
    for (auto _ : state) {
        auto document = std::make_unique<rapidjson::Document>();
        document->Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(document->IsObject());
        if (document->HasParseError())
            state.SkipWithError("the answer did not parse");
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

int main(int argc, char** argv) {
    Answer();
    benchmark::RegisterBenchmark("BM_ReadSearchRequests", BM_ReadSearchRequests)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DomParse", BM_DomParse)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    const char* read = "BM_ReadSearchRequests/real_time";
    return torvane_bench::RunFigures(
        argc, argv,
        {{"read TRootSearchRequests vs DOM parse", read, "BM_DomParse/real_time", "", true, 2.0},
         {"peak memory of the reading / text size", read, "", "peak_per_text", true, 4.0}});
}
