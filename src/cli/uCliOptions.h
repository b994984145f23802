#pragma once
// The command line of `torvane`: one subcommand per service and options named
// after the window's fields. Parsing only checks the form of what was typed;
// values that come from files or the environment are resolved later.
#include "client/uRenderCode.h"
#include "readings/uPresentation.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A usage error: what() is the Portuguese message, which names the option.
class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TSubcommand {
    const char* Name;
    TService Service;
    // Options the subcommand takes beyond the common ones, and which of them
    // must be given.
    std::vector<std::string> Options;
    std::vector<std::string> Required;
};

const std::vector<TSubcommand>& Subcommands();

enum class TOutputMode { Raw, Reading, Json };

struct TInvocation {
    bool Help = false;
    bool Version = false;
    const TSubcommand* Subcommand = nullptr;
    // Value options as typed ("port", "text", ...), without the leading "--".
    std::map<std::string, std::string> Values;
    TOutputMode Mode = TOutputMode::Raw;
    bool Wait = false;
    // The language whose program --code (or --curl) prints instead of sending.
    const TCodeLanguageInfo* Code = nullptr;
    bool Verbose = false; // the whole exchange, secrets masked, on standard error

    const std::string* Value(const std::string& Name) const;
};

// Throws EUsageError for an unknown subcommand (naming the nearest one), an
// unknown option (naming the nearest one), a missing value, an option the
// subcommand does not take, an option given twice, or options that exclude
// each other.
TInvocation ParseCommandLine(const std::vector<std::string>& Args);

// The name among Candidates nearest to Typed by edit distance.
std::string Nearest(const std::string& Typed, const std::vector<std::string>& Candidates);

// The help text printed by --help.
std::string UsageText();
