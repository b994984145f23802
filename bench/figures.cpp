/*
 * Runs the registered benchmarks through a reporter that prints the usual console output and also
 * records, by benchmark name, each run's seconds per iteration and its user counters. Each Figure
 * is then either a counter of its subject or the subject's time divided by its anchor's, checked
 * against an upper or lower target and printed as one line. The /proc helpers read a size field of
 * the process status and reset the resident peak.
 */
#include "figures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

namespace torvane_bench {

bool Smoke() {
    const char* v = std::getenv("TORVANE_BENCH_SMOKE");
    // Any non-empty value other than "0" turns smoke mode on; unset, empty or "0" keeps full runs.
    return v != nullptr && *v != '\0' && std::string(v) != "0";
}

namespace {

struct Measured {
    double seconds_per_iteration = 0;
    std::map<std::string, double> counters;
};

// Keeps what the console reporter shows, and remembers each run for the figures.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // No colour: bench/run reads the figure lines that follow this output.
    CollectingReporter() : ConsoleReporter(OO_None) {}

    std::map<std::string, Measured> runs;
    bool failed = false;

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& r : reports) {
            // A run that failed is not recorded, so a figure built on it prints "not measured"
            // besides making the exit code 1.
            if (r.error_occurred) {
                failed = true;
                continue;
            }
            if (r.run_type != Run::RT_Iteration)
                continue;
            Measured m;
            // Wall time over iterations, e.g. 0.5 s over 1000 iterations gives 0.0005; zero
            // iterations gives 0, which makes that run unusable as an anchor.
            m.seconds_per_iteration =
                r.iterations > 0 ? r.real_accumulated_time / static_cast<double>(r.iterations) : 0;
            for (const auto& [k, c] : r.counters)
                m.counters[k] = c.value;
            runs[r.benchmark_name()] = m;
        }
        ConsoleReporter::ReportRuns(reports);
    }
};

} // namespace

int RunFigures(int argc, char** argv, const std::vector<Figure>& figures) {
    std::vector<char*> args(argv, argv + argc);
    // args points into this string's buffer, so it must live until Initialize has read it.
    std::string min_time = "--benchmark_min_time=0.01";
    if (Smoke())
        args.push_back(min_time.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool missing = false;
    for (const Figure& f : figures) {
        auto s = reporter.runs.find(f.subject);
        double value = 0;
        bool have = s != reporter.runs.end();
        // A non-empty counter takes precedence over the anchor. Otherwise a subject at 120 µs
        // against an anchor at 100 µs gives 1.200x, which misses an at-most target of 1.05.
        if (have && !f.counter.empty()) {
            auto c = s->second.counters.find(f.counter);
            have = c != s->second.counters.end();
            if (have)
                value = c->second;
        } else if (have) {
            auto a = reporter.runs.find(f.anchor);
            have = a != reporter.runs.end() && a->second.seconds_per_iteration > 0;
            if (have)
                value = s->second.seconds_per_iteration / a->second.seconds_per_iteration;
        }
        if (!have) {
            std::printf("figure %s: not measured\n", f.name.c_str());
            missing = true;
            continue;
        }
        bool ok = f.at_most ? value <= f.target : value >= f.target;
        std::printf("figure %s: %.3fx (target %s %.2f) %s%s\n", f.name.c_str(), value,
                    f.at_most ? "<=" : ">=", f.target, ok ? "ok" : "MISSED",
                    Smoke() ? " [smoke]" : "");
    }
    std::fflush(stdout);
    // A missed target does not change the exit code; only a failed run or an unmeasured figure
    // makes it 1.
    return reporter.failed || missing ? 1 : 0;
}

std::size_t StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::size_t length = std::strlen(field);
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::strtoull(line.c_str() + length, nullptr, 10) * 1024;
    return 0;
}

bool ResetResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    // Writing "5" to clear_refs is the Linux request that resets the peak resident size; the
    // result is whether the stream is still good after the flush.
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

} // namespace torvane_bench
