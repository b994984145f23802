// `torvane check-credits` as a whole process, from spawn to exit, against curl
// sending the same request to the same sandbox. The two alternate run by run,
// so that both meet the same load on a shared machine; the figure is the ratio
// of their total wall-clock times.
#include "figures.h"
#include "uSandboxServer.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The current environment, passed to each child, so the TORVANE_ variables set by the benchmark
// reach the client process.
extern char** environ;

namespace {

const std::string kLine = "5511940001234";
const std::string kKey = "Kq7mTz2pLw9xRb4nHc6D";

// Timed runs: 3 in smoke mode, 200 otherwise. main also builds the benchmark's run name from this.
int Runs() {
    return torvane_bench::Smoke() ? 3 : 200;
}

// Runs the program with its standard output going to OutPath; returns the
// exit status and the wall-clock time from spawn to exit.
int Spawn(const std::vector<std::string>& Args, const char* OutPath, double& Seconds) {
    // The argv holds pointers into Args, which must outlive the spawn. Argv[0] must be a full
    // path, because posix_spawn does not search PATH.
    std::vector<char*> Argv;
    for (const auto& Arg : Args)
        Argv.push_back(const_cast<char*>(Arg.c_str()));
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // Standard output is truncated on each run, so Slurp reads only the last run's output;
    // standard error is discarded.
    posix_spawn_file_actions_addopen(&Actions, 1, OutPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    // The clock starts before the spawn, so process creation is part of the time.
    const auto Start = std::chrono::steady_clock::now();
    pid_t Pid = 0;
    const int Error = posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    // On a failed spawn Seconds is left unchanged and the result is -1.
    if (Error != 0)
        return -1;
    int Status = 0;
    waitpid(Pid, &Status, 0);
    Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    // A child ended by a signal also gives -1.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::string Slurp(const char* Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

// Empty when none of these paths is executable, which skips the benchmark.
std::string CurlPath() {
    for (const char* Path : {"/usr/bin/curl", "/bin/curl", "/usr/local/bin/curl"})
        if (access(Path, X_OK) == 0)
            return Path;
    return {};
}

void BM_CheckCreditsProcesses(benchmark::State& State) {
    // Bind is given port 0, and its result is the port that both clients are sent to.
    TSandboxServer Sandbox({});
    const int Port = Sandbox.Bind("127.0.0.1", 0);
    Sandbox.Start();
    const std::string Curl = CurlPath();
    if (Curl.empty()) {
        State.SkipWithError("curl is not installed");
        return;
    }
    // Set in this process so that both children inherit them through environ.
    setenv("TORVANE_HOST", "127.0.0.1", 1);
    unsetenv("TORVANE_BASIC_USER");
    unsetenv("TORVANE_BASIC_PASSWORD");
    const std::vector<std::string> Torvane = {TORVANE_CLI_BINARY,   "check-credits", "--port",
                                              std::to_string(Port), "--line",        kLine};
    setenv("TORVANE_ACCESS_KEY", kKey.c_str(), 1);
    // The request the client sends: the same headers, Basic credentials sent unasked.
    const std::vector<std::string> CurlArgs = {Curl,
                                               "-s",
                                               "--http1.1",
                                               "-u",
                                               "user:zqv",
                                               "-H",
                                               "Content-Type: application/x-www-form-urlencoded",
                                               "-H",
                                               "Accept-Charset: UTF-8",
                                               "http://127.0.0.1:" + std::to_string(Port) +
                                                   "/services/check_credits?line=" + kLine +
                                                   "&key=" + kKey};

    // mkstemp fills in the XXXXXX and creates the file; it is closed at once because each spawn
    // reopens it.
    char OutPath[] = "/tmp/bench_cli_XXXXXX";
    const int Fd = mkstemp(OutPath);
    close(Fd);
    // Both must answer the same before they are timed.
    double Ignored = 0;
    const bool TorvaneOk = Spawn(Torvane, OutPath, Ignored) == 0;
    const std::string TorvaneAnswer = Slurp(OutPath);
    const bool CurlOk = Spawn(CurlArgs, OutPath, Ignored) == 0;
    const std::string CurlAnswer = Slurp(OutPath);
    // The answer must also contain a remaining field, so two identical error outputs do not pass
    // as a match.
    if (!TorvaneOk || !CurlOk || TorvaneAnswer != CurlAnswer ||
        TorvaneAnswer.find("\"remaining\"") == std::string::npos) {
        unlink(OutPath);
        State.SkipWithError("torvane and curl did not give the same answer");
        return;
    }

    double TorvaneSeconds = 0, CurlSeconds = 0;
    bool TorvaneFirst = true;
    // The order flips every run: with 200 runs, each program goes first 100 times, so a slow spell
    // hits both alike.
    for (auto _ : State) {
        double A = 0, B = 0;
        if (TorvaneFirst) {
            Spawn(Torvane, OutPath, A);
            Spawn(CurlArgs, OutPath, B);
        } else {
            Spawn(CurlArgs, OutPath, B);
            Spawn(Torvane, OutPath, A);
        }
        TorvaneFirst = !TorvaneFirst;
        TorvaneSeconds += A;
        CurlSeconds += B;
    }
    unlink(OutPath);
    Sandbox.Stop();
    // Totals become per-run averages in milliseconds. A ratio of 1.5 means torvane took half again
    // curl's total time.
    const double N = static_cast<double>(State.iterations());
    State.counters["torvane_ms"] = TorvaneSeconds / N * 1000;
    State.counters["curl_ms"] = CurlSeconds / N * 1000;
    // Gives 0 instead of dividing by a zero curl total.
    State.counters["ratio"] = CurlSeconds > 0 ? TorvaneSeconds / CurlSeconds : 0;
}

} // namespace

int main(int argc, char** argv) {
    // Has to match the name the library gives a run with a fixed iteration count and real time,
    // such as BM_CheckCreditsProcesses/iterations:200/real_time, or RunFigures would not find it.
    const std::string Name =
        "BM_CheckCreditsProcesses/iterations:" + std::to_string(Runs()) + "/real_time";
    benchmark::RegisterBenchmark("BM_CheckCreditsProcesses", BM_CheckCreditsProcesses)
        ->Iterations(Runs())
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    return torvane_bench::RunFigures(
        argc, argv,
        {{"torvane check-credits process vs curl with the same request", Name, "", "ratio", true,
          1.5}});
}
