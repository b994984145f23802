#pragma once
// A program run as a process, as a script would run it, with the environment
// the test chooses; and the account the command-line tests call with.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cli_test {

inline const std::string kLine = "5511940001234";
inline const std::string kKey = "Kq7mTz2pLw9xRb4nHc6D";

struct TRun {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

struct TProcess {
    std::vector<std::string> Argv{};               // the program first
    std::vector<std::string> Dropped{};            // the caller's variables it must not see
    std::map<std::string, std::string> Defaults{}; // set on what is left
    std::map<std::string, std::string> Env{};      // set over the defaults
    std::optional<std::string> Input{};            // its standard input; the caller's when unset
    bool ErrorToTerminal = false; // standard error on a pseudo-terminal, read back as Err
};

// Runs the program and waits for it to end. Its output and errors go through
// Dir/out and Dir/err, its input through Dir/in.
TRun RunProcess(const TProcess& Process, const std::filesystem::path& Dir);

// How a run ended, for a failed expectation's message.
std::string Trace(const TRun& Run);

} // namespace cli_test
