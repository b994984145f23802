#pragma once
// Counts the bytes handed out by operator new (by their usable size), for the
// benchmarks that report peak memory as a ratio. Linking torvane_bench_alloc
// replaces the program's global operator new and delete.
#include <cstddef>

namespace torvane_bench {

// Measures the highest number of bytes in use above the level at its start.
class PeakAllocation {
public:
    PeakAllocation();
    std::size_t Bytes() const;

private:
    std::size_t base_;
};

} // namespace torvane_bench
