#pragma once
// Runs a benchmark program's registered benchmarks and prints its figures:
// each figure is the ratio of a subject benchmark to its anchor measured in the
// same run, or a user counter that a benchmark reports itself (a memory ratio).
#include <cstddef>
#include <string>
#include <vector>

namespace torvane_bench {

// True when TORVANE_BENCH_SMOKE is set: benchmarks shrink their inputs so that
// CI only proves they still run.
bool Smoke();

struct Figure {
    std::string name;    // what the line says, e.g. "check_credits round trip vs bare libcurl"
    std::string subject; // benchmark name as registered
    std::string anchor;  // benchmark name of the anchor; empty when `counter` is used
    std::string counter; // a user counter of `subject` that is the figure itself
    bool at_most = true; // the target is an upper bound (else a lower bound)
    double target = 1.0;
};

// Call from main() after registering benchmarks. Prints one line per figure:
//   figure <name>: <value>x (target <= 1.2) ok|MISSED
// Returns 0 unless a benchmark failed to run (a missed target is reported, not fatal).
int RunFigures(int argc, char** argv, const std::vector<Figure>& figures);

// A size field of /proc/self/status ("VmRSS:", "VmHWM:") in bytes, 0 when absent.
std::size_t StatusBytes(const char* field);
// Brings the resident high-water mark (VmHWM) back to what the process holds now.
bool ResetResidentPeak();

} // namespace torvane_bench
