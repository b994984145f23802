// TFile::MD5 with Base64 on a large file against the system's md5sum followed by
// base64 -w 76 on the same file, and the peak memory the call takes.
//
// Peak memory is counted by torvane_bench_alloc, which replaces the global
// operator new/delete: the benchmark records the highest number of bytes in use
// during the call above the number before it. That measures exactly what the call
// holds at its peak (the whole content and the Base64 text), without the noise
// of resident-set figures, which also count pages of the page cache and
// freed memory the allocator has not returned.
#include "alloc_count.h"
#include "figures.h"
#include "tools/uFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string gPath;
std::size_t gSize = 0;

void MakeFile() {
    char pattern[] = "/tmp/bench_tools.XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) {
        std::perror("mkstemp");
        std::exit(1);
    }
    close(fd);
    gPath = pattern;
    gSize = torvane_bench::Smoke() ? 2u * 1000 * 1000 : 200u * 1000 * 1000;
    std::ofstream out(gPath, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t written = 0; written < gSize;) {
        for (char& c : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x);
        }
        const std::size_t n = std::min(block.size(), gSize - written);
        out.write(block.data(), static_cast<std::streamsize>(n));
        written += n;
    }
}

void BM_TFileMD5WithBase64(benchmark::State& state) {
    double worst = 0;
    for (auto _ : state) {
        const torvane_bench::PeakAllocation peak;
        {
            TFileAttributes attributes;
            TFile::MD5(gPath, attributes, true);
            benchmark::DoNotOptimize(attributes.Base64().data());
        }
        worst = std::max(worst, static_cast<double>(peak.Bytes()) / gSize);
    }
    state.counters["peak_memory_ratio"] = worst;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gSize));
}

void BM_Md5sumThenBase64(benchmark::State& state) {
    const std::string command =
        "md5sum '" + gPath + "' >/dev/null && base64 -w 76 '" + gPath + "' >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("md5sum or base64 failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gSize));
}

} // namespace

int main(int argc, char** argv) {
    // The tool refuses files above TORVANE_MAX_FILE_MB (64 by default); the
    // figure is taken on a larger one.
    ::setenv("TORVANE_MAX_FILE_MB", "256", 1);
    MakeFile();
    // Both sides read the file from the page cache: warm it once.
    (void)TFile::MD5(gPath);
    // Several iterations each: a single one of either side is at the mercy of
    // whatever else the machine is doing, and the first touch of fresh memory
    // in a new process costs more on virtual machines than it does later.
    for (auto* b : {benchmark::RegisterBenchmark("BM_Md5sumThenBase64", BM_Md5sumThenBase64),
                    benchmark::RegisterBenchmark("BM_TFileMD5WithBase64", BM_TFileMD5WithBase64)}) {
        b->UseRealTime()->Unit(benchmark::kMillisecond);
        if (!torvane_bench::Smoke())
            b->MinTime(4.0);
    }
    // Google Benchmark names a run after its settings.
    const std::string suffix = torvane_bench::Smoke() ? "/real_time" : "/min_time:4.000/real_time";
    const int rc = torvane_bench::RunFigures(
        argc, argv,
        {
            {"TFile::MD5 with Base64 vs md5sum + base64 -w 76", "BM_TFileMD5WithBase64" + suffix,
             "BM_Md5sumThenBase64" + suffix, "", true, 1.3},
            {"TFile::MD5 with Base64 peak memory / file size", "BM_TFileMD5WithBase64" + suffix, "",
             "peak_memory_ratio", true, 3.0},
        });
    std::remove(gPath.c_str());
    return rc;
}
