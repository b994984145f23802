#pragma once
// The command-line client: runs one subcommand and returns the exit status.
#include <iosfwd>
#include <optional>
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

// The value of the environment variable Name; nothing when it is unset or empty.
std::optional<std::string> Environment(const char* Name);

// The access key in the file File ("-": standard input), which must be a regular
// file of at most 4 KiB, without the line break that ends its last line. A file
// other users may read is used, with a warning on Err; one that cannot be read
// is an EUsageError that names --key-file.
std::string ReadKeyFile(const std::string& File, std::ostream& Err);
// The warning that a key given in --key is visible to the machine's other users.
void WarnKeyOnCommandLine(std::ostream& Err);
