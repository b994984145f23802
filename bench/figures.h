#pragma once
// Runs a benchmark program's registered benchmarks and prints its figures:
// each figure is the ratio of a subject benchmark to its anchor measured in the
// same run, or a user counter that a benchmark reports itself (a memory ratio).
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

} // namespace torvane_bench
