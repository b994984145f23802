// Reading a large conversations answer into TRootSearchRequests, against a plain
// DOM parse of the same text, and the peak memory that the reading takes.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include "alloc_count.h"
#include "figures.h"
#include "records/uTorvane_Class_JSON_Search_Requests.h"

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
        const torvane_bench::PeakAllocation peak_of_reading;
        auto record = TRootSearchRequests::FromJsonString(text);
        benchmark::DoNotOptimize(record.get());
        if (!record || record->root().empty())
            state.SkipWithError("the answer did not read");
        const std::size_t peak = peak_of_reading.Bytes();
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
    // One reading before either is timed: the heap grows to the tree's size
    // once, instead of in whichever benchmark happens to run first.
    TRootSearchRequests::FromJsonString(Answer());
    benchmark::RegisterBenchmark("BM_ReadSearchRequests", BM_ReadSearchRequests)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DomParse", BM_DomParse)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    const char* read = "BM_ReadSearchRequests/real_time";
    return torvane_bench::RunFigures(
        argc, argv,
        {{"read TRootSearchRequests vs DOM parse", read, "BM_DomParse/real_time", "", true, 0.5},
         {"peak memory of the reading / text size", read, "", "peak_per_text", true, 1.1}});
}
