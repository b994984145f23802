/*
 * Runs a program as a child process through files in Dir. The parent writes any input to Dir/in
 * and forks. The child drops and sets its variables, points its streams at the files or at a
 * pseudo-terminal, and executes the program. The parent then drains the terminal, waits, and reads
 * the files back. Each run rewrites the same three names, so one Dir serves one run at a time.
 */
#include "CliProcess.h"

#include "TestFiles.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace cli_test {

TRun RunProcess(const TProcess& Process, const std::filesystem::path& Dir) {
    const std::filesystem::path In = Dir / "in", Out = Dir / "out", Err = Dir / "err";
    if (Process.Input)
        std::ofstream(In, std::ios::binary) << *Process.Input;
    int Terminal = -1, TerminalSide = -1;
    if (Process.ErrorToTerminal &&
        ::openpty(&Terminal, &TerminalSide, nullptr, nullptr, nullptr) != 0)
        return {};
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        for (const std::string& Name : Process.Dropped)
            ::unsetenv(Name.c_str());
        // Defaults are set before Env, so a name in both ends with Env's value. Both come after
        // the drops, so a dropped name that either map sets is still seen.
        for (const auto* Set : {&Process.Defaults, &Process.Env})
            for (const auto& [Name, Value] : *Set)
                ::setenv(Name.c_str(), Value.c_str(), 1);
        if (Process.Input)
            ::dup2(::open(In.c_str(), O_RDONLY), 0);
        std::freopen(Out.c_str(), "w", stdout);
        if (Process.ErrorToTerminal)
            ::dup2(TerminalSide, 2);
        else
            std::freopen(Err.c_str(), "w", stderr);
        std::vector<char*> Argv;
        for (const std::string& Arg : Process.Argv)
            Argv.push_back(const_cast<char*>(Arg.c_str()));
        Argv.push_back(nullptr);
        ::execv(Argv[0], Argv.data());
        ::_exit(127);
    }
    std::string Shown;
    if (Process.ErrorToTerminal) {
        // What the program wrote on the terminal, until its side closes with the program.
        ::close(TerminalSide);
        char Block[4096];
        for (ssize_t N; (N = ::read(Terminal, Block, sizeof Block)) > 0;)
            Shown.append(Block, static_cast<std::size_t>(N));
        ::close(Terminal);
    }
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Slurp(Out),
            Process.ErrorToTerminal ? Shown : Slurp(Err)};
}

std::string Trace(const TRun& Run) {
    return "exit " + std::to_string(Run.Exit) + "\nout: " + Run.Out + "\nerr: " + Run.Err;
}

} // namespace cli_test
