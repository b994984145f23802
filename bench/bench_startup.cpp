// Start-up of the program's window against its own form shown by a bare
// program, timed the same way: from the launch of the process to the first
// frame drawn in a window it mapped, and the memory each process holds once
// shown. The anchor is the window's .ui compiled by uic (its custom widgets as
// the Qt classes they extend) and shown by a plain QApplication: the least any
// program showing this form pays, fonts and widgets included.
//
// They run under an X server of this benchmark's own (Xvfb), where the frame is
// seen from outside the process: every top-level window gets a damage monitor
// as it is created, and the first damage to a mapped one is the first frame.
// The memory is the resident set once the process has gone idle after that
// frame. The programs are launched in turns, in alternating order, and the
// figures are ratios of the medians, so that a busy machine weighs on both.
// Two more programs are timed beside them for reference (minimal_* and label_*
// counters): an empty minimal window, and one with a single caption.
// TORVANE_STARTUP_COMPARE may name another build of the window (an earlier
// commit's, say), timed in the same turns for a before-and-after reading
// (compare_* counters, not figures).
#include "figures.h"

#include <benchmark/benchmark.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

struct TLaunch {
    double Ms = 0;
    double RssMiB = 0;
};

pid_t Spawn(const std::vector<std::string>& Args, const std::vector<std::string>& Env) {
    std::vector<char*> Argv;
    for (const std::string& A : Args)
        Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    std::vector<char*> Envp;
    for (const std::string& E : Env)
        Envp.push_back(const_cast<char*>(E.c_str()));
    Envp.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // What the programs print is not part of the figure.
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t Pid = -1;
    const int Rc = posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), Envp.data());
    posix_spawn_file_actions_destroy(&Actions);
    return Rc == 0 ? Pid : -1;
}

void Stop(pid_t Pid) {
    kill(Pid, SIGKILL);
    int Status = 0;
    waitpid(Pid, &Status, 0);
}

// User plus system CPU ticks of a process so far.
long CpuTicks(pid_t Pid) {
    std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string Line;
    std::getline(Stat, Line);
    const std::size_t End = Line.rfind(')');
    if (End == std::string::npos)
        return -1;
    std::istringstream Fields(Line.substr(End + 2));
    std::string Field;
    long UTime = 0, STime = 0;
    // Fields from the state on: utime and stime are the 12th and 13th.
    for (int I = 0; I < 13 && Fields >> Field; ++I) {
        if (I == 11)
            UTime = std::atol(Field.c_str());
        if (I == 12)
            STime = std::atol(Field.c_str());
    }
    return UTime + STime;
}

double RssMiB(pid_t Pid) {
    std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
    std::string Line;
    while (std::getline(Status, Line))
        if (Line.rfind("VmRSS:", 0) == 0)
            return std::atof(Line.c_str() + 6) / 1024.0;
    return 0;
}

// Waits until the process has used no CPU for a while (at most a few seconds).
void WaitIdle(pid_t Pid) {
    const auto Deadline = TClock::now() + std::chrono::seconds(5);
    long Last = CpuTicks(Pid);
    int Quiet = 0;
    while (Quiet < 5 && TClock::now() < Deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const long Now = CpuTicks(Pid);
        Quiet = Now == Last ? Quiet + 1 : 0;
        Last = Now;
    }
}

// An Xvfb of this benchmark's own, and a connection that watches its windows.
class TXServer {
public:
    TXServer() {
        int Pipe[2];
        if (pipe(Pipe) != 0)
            return;
        std::vector<std::string> Env;
        for (char** E = environ; *E != nullptr; ++E)
            Env.emplace_back(*E);
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
        posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string Fd = std::to_string(Pipe[1]);
        const char* Argv[] = {"Xvfb",         "-displayfd", Fd.c_str(), "-screen", "0",
                              "1280x1024x24", "-nolisten",  "tcp",      nullptr};
        std::vector<char*> Envp;
        for (const std::string& E : Env)
            Envp.push_back(const_cast<char*>(E.c_str()));
        Envp.push_back(nullptr);
        if (posix_spawnp(&FPid, "Xvfb", &Actions, nullptr, const_cast<char**>(Argv), Envp.data()) !=
            0)
            FPid = -1;
        posix_spawn_file_actions_destroy(&Actions);
        close(Pipe[1]);
        std::string Number;
        char C = 0;
        while (FPid > 0 && read(Pipe[0], &C, 1) == 1 && C != '\n')
            Number += C;
        close(Pipe[0]);
        if (Number.empty())
            return;
        FDisplay = ":" + Number;
        FConnection = xcb_connect(FDisplay.c_str(), nullptr);
        if (xcb_connection_has_error(FConnection))
            return;
        const xcb_query_extension_reply_t* Damage =
            xcb_get_extension_data(FConnection, &xcb_damage_id);
        if (Damage == nullptr || !Damage->present)
            return;
        FDamageEvent = Damage->first_event;
        xcb_discard_reply(FConnection, xcb_damage_query_version(FConnection, 1, 1).sequence);
        FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
        const uint32_t Mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(FConnection, FRoot, XCB_CW_EVENT_MASK, &Mask);
        xcb_flush(FConnection);
        FReady = true;
    }
    ~TXServer() {
        if (FConnection != nullptr)
            xcb_disconnect(FConnection);
        if (FPid > 0)
            Stop(FPid);
    }
    bool Ready() const { return FReady; }
    const std::string& Display() const { return FDisplay; }

    // Runs the program and returns when a window of it shows its first frame
    // (Ms 0 when none did within a generous deadline), then stops it.
    TLaunch Launch(const std::vector<std::string>& Args, const std::vector<std::string>& Env) {
        TLaunch Result;
        std::set<xcb_window_t> Mapped;
        const auto Start = TClock::now();
        const pid_t Pid = Spawn(Args, Env);
        if (Pid < 0)
            return Result;
        const auto Deadline = Start + std::chrono::seconds(30);
        pollfd Wait{xcb_get_file_descriptor(FConnection), POLLIN, 0};
        bool Shown = false;
        while (!Shown && TClock::now() < Deadline) {
            xcb_generic_event_t* Event = xcb_poll_for_event(FConnection);
            if (Event == nullptr) {
                poll(&Wait, 1, 100);
                continue;
            }
            const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> Owned(Event,
                                                                                   &std::free);
            const uint8_t Type = Event->response_type & 0x7f;
            if (Type == XCB_CREATE_NOTIFY) {
                // Watched before it can be drawn: its first drawing is not missed.
                const auto* Created = reinterpret_cast<xcb_create_notify_event_t*>(Event);
                xcb_damage_create(FConnection, xcb_generate_id(FConnection), Created->window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(FConnection);
            } else if (Type == XCB_MAP_NOTIFY) {
                Mapped.insert(reinterpret_cast<xcb_map_notify_event_t*>(Event)->window);
            } else if (Type == FDamageEvent + XCB_DAMAGE_NOTIFY) {
                const auto* Damaged = reinterpret_cast<xcb_damage_notify_event_t*>(Event);
                Shown = Mapped.count(Damaged->drawable) != 0;
            }
        }
        if (Shown) {
            Result.Ms = std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
            WaitIdle(Pid);
            Result.RssMiB = RssMiB(Pid);
        }
        Stop(Pid);
        // What the stopped program left behind goes before the next launch.
        xcb_flush(FConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        while (xcb_generic_event_t* Left = xcb_poll_for_event(FConnection))
            std::free(Left);
        return Result;
    }

private:
    pid_t FPid = -1;
    std::string FDisplay;
    xcb_connection_t* FConnection = nullptr;
    xcb_window_t FRoot = 0;
    uint8_t FDamageEvent = 0;
    bool FReady = false;
};

double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    const std::size_t N = Values.size();
    return N % 2 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
}

// One program's launches, and their medians.
struct TSeries {
    std::vector<double> Ms, Rss;
    void Add(const TLaunch& Launch) {
        Ms.push_back(Launch.Ms);
        Rss.push_back(Launch.RssMiB);
    }
};

std::vector<std::string> StartupEnvironment(const std::string& Display, const std::string& Folder) {
    // The program's own files (its history) go to a folder of this run; the
    // rest of the environment is the caller's.
    std::vector<std::string> Env;
    for (char** E = environ; *E != nullptr; ++E) {
        const std::string Entry = *E;
        if (Entry.rfind("DISPLAY=", 0) != 0 && Entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
            Entry.rfind("XDG_DATA_HOME=", 0) != 0 && Entry.rfind("XDG_CONFIG_HOME=", 0) != 0)
            Env.push_back(Entry);
    }
    Env.push_back("DISPLAY=" + Display);
    Env.push_back("QT_QPA_PLATFORM=xcb");
    Env.push_back("XDG_DATA_HOME=" + Folder + "/data");
    Env.push_back("XDG_CONFIG_HOME=" + Folder + "/config");
    return Env;
}

void BM_StartupVsForm(benchmark::State& State) {
    TXServer Server;
    if (!Server.Ready()) {
        State.SkipWithError("no Xvfb with the damage extension to show the windows on");
        return;
    }
    char Folder[] = "/tmp/torvane-startup-XXXXXX";
    if (mkdtemp(Folder) == nullptr) {
        State.SkipWithError("no temporary folder");
        return;
    }
    const std::vector<std::string> Env = StartupEnvironment(Server.Display(), Folder);
    const char* CompareEnv = std::getenv("TORVANE_STARTUP_COMPARE");
    const std::string ComparePath = CompareEnv != nullptr ? CompareEnv : "";
    // The program, its anchor, then the references; launched in this order and
    // the reverse, round by round.
    std::vector<std::vector<std::string>> Programs{
        {TORVANE_DEMO_PATH}, {TORVANE_FORM_WINDOW_PATH}, {TORVANE_MINIMAL_WINDOW_PATH},
        {TORVANE_LABEL_WINDOW_PATH}};
    if (!ComparePath.empty())
        Programs.push_back({ComparePath});
    // Once each untimed: the files in the page cache, the history made.
    for (const auto& Program : Programs)
        Server.Launch(Program, Env);

    const int Rounds = torvane_bench::Smoke() ? 1 : 9;
    std::vector<TSeries> Series(Programs.size());
    for (auto _ : State) {
        for (int Round = 0; Round < Rounds && !State.error_occurred(); ++Round) {
            std::vector<TLaunch> Launches(Programs.size());
            for (std::size_t I = 0; I < Programs.size(); ++I) {
                const std::size_t Which = Round % 2 == 0 ? I : Programs.size() - 1 - I;
                Launches[Which] = Server.Launch(Programs[Which], Env);
            }
            if (std::any_of(Launches.begin(), Launches.end(),
                            [](const TLaunch& Launch) { return Launch.Ms <= 0; })) {
                State.SkipWithError("a window did not show");
                break;
            }
            for (std::size_t I = 0; I < Programs.size(); ++I)
                Series[I].Add(Launches[I]);
        }
    }
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
    if (Series[0].Ms.empty())
        return;
    const char* Names[] = {"demo", "form", "minimal", "label", "compare"};
    for (std::size_t I = 0; I < Series.size(); ++I) {
        State.counters[std::string(Names[I]) + "_ms"] = Median(Series[I].Ms);
        State.counters[std::string(Names[I]) + "_MiB"] = Median(Series[I].Rss);
    }
    const auto Ratio = [&](std::size_t Of, std::size_t To, bool Memory) {
        return Memory ? Median(Series[Of].Rss) / Median(Series[To].Rss)
                      : Median(Series[Of].Ms) / Median(Series[To].Ms);
    };
    State.counters["startup_ratio"] = Ratio(0, 1, false);
    State.counters["rss_ratio"] = Ratio(0, 1, true);
    // For reference: the form against an empty window, one caption against it.
    State.counters["form_vs_minimal_startup_ratio"] = Ratio(1, 2, false);
    State.counters["label_startup_ratio"] = Ratio(3, 2, false);
    if (Series.size() > 4) {
        State.counters["compare_startup_ratio"] = Ratio(4, 1, false);
        State.counters["compare_rss_ratio"] = Ratio(4, 1, true);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_StartupVsForm", BM_StartupVsForm)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const char* Subject = "BM_StartupVsForm/iterations:1/real_time";
    return torvane_bench::RunFigures(
        argc, argv,
        {{"start-up to the window's first frame vs its form alone", Subject, "", "startup_ratio",
          true, 1.15},
         {"resident memory once shown vs its form alone", Subject, "", "rss_ratio", true, 1.15}});
}
