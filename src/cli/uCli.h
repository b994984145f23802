#pragma once
// The command-line client: runs one subcommand and returns the exit status.
#include <iosfwd>
#include <string>
#include <vector>

namespace CliExit {
inline constexpr int Success = 0;
inline constexpr int Envelope = 1;   // the answer is the service's error envelope
inline constexpr int Neither = 2;    // the answer is neither the record nor an envelope
inline constexpr int HttpStatus = 3; // the service answered with a status outside 2xx
inline constexpr int Connection = 4; // no connection, time-out, connection broken
inline constexpr int WaitTimeout = 5;
inline constexpr int Usage = 64;
} // namespace CliExit

// Args are the arguments after the program's name. Out and Err receive the
// program's standard output and standard error.
int RunCli(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
