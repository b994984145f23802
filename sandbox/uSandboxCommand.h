#pragma once
// The command line of torvane-sandbox: serve, the operator commands and help.
#include <iosfwd>
#include <string>
#include <vector>

// Runs the command in `args` (the arguments after the program name) and
// returns the process exit code. `out` gets results, `err` diagnostics and the
// request log.
int RunSandboxCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// $XDG_DATA_HOME (or ~/.local/share)/torvane-sandbox/sandbox.db
std::string DefaultDatabasePath();
