#pragma once
// The command line of `torvane`: one subcommand per service and options named
// after the window's fields. Parsing only checks the form of what was typed;
// values that come from files or the environment are resolved later.
//
// Every option is one entry of CliOptions(): the parser, --help, the bash
// completion and the man page's option lists are all written from it (the
// last two at build time, by torvane-cli-surface). A new option is one entry.
#include "client/uRenderCode.h"
#include "client/uSettingsOverride.h"
#include "readings/uPresentation.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A usage error: what() is the Portuguese message, which names the option.
class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The command lines that take an option: one bit per service subcommand, one
// for all of them, one for `torvane profile save` and one for `torvane` alone.
using TPlaces = unsigned;
constexpr TPlaces PlaceOf(TService Service) {
    return 1u << static_cast<unsigned>(Service);
}
inline constexpr TPlaces kEveryService = 1u << 15;
inline constexpr TPlaces kProfileSave = 1u << 16;
inline constexpr TPlaces kTopLevel = 1u << 17;

// What the shell completes after an option that takes a value.
enum class TCompletion { Nothing, File, Words, Profile };

struct TOptionInfo {
    std::string Name;  // as typed after "--"
    std::string Value; // what the help calls its value ("PORTA"); empty for a switch
    TPlaces Places = 0;
    TPlaces Required = 0; // where it must be given
    TCompletion Completion = TCompletion::Nothing;
    std::string Words;  // the words completed after it (TCompletion::Words)
    std::string Help;   // its description in --help, one paragraph
    std::string Manual; // its paragraph in the man page, in roff
};

// Every option, in the order the help and the man page list them.
const std::vector<TOptionInfo>& CliOptions();
// nullptr when no option has that name.
const TOptionInfo* FindCliOption(std::string_view Name);
// Whether the option is taken by every service subcommand.
inline bool IsCommon(const TOptionInfo& Option) {
    return Option.Places & kEveryService;
}

struct TSubcommand {
    const char* Name; // the catalog's command
    TService Service;
    std::string Summary; // one sentence, for --help and the man page
    std::string Manual;  // what the man page adds to it, in roff (may be empty)

    bool Takes(const TOptionInfo& Option) const {
        return Option.Places & (PlaceOf(Service) | kEveryService);
    }
    bool Requires(const TOptionInfo& Option) const { return Option.Required & PlaceOf(Service); }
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
    // The connection settings a profile, --tls and --ca-file put over the
    // environment's (see WithConnectionChoices); none until then.
    std::optional<TConnectionOverride> Connection;

    const std::string* Value(const std::string& Name) const;
};

// Throws EUsageError for an unknown subcommand (naming the nearest one), an
// unknown option (naming the nearest one), a missing value, an option the
// subcommand does not take, an option given twice, or options that exclude
// each other.
TInvocation ParseCommandLine(const std::vector<std::string>& Args);

// The name among Candidates nearest to Typed by edit distance.
std::string Nearest(const std::string& Typed, const std::vector<std::string>& Candidates);

// The help text printed by --help: the whole command line's, or with a
// subcommand, that subcommand's.
std::string UsageText(const TSubcommand* Subcommand = nullptr);
// What --version prints: "torvane VERSION".
std::string VersionText();

// What torvane-cli-surface writes for the package: the bash completion, and
// the man page from its template, whose @VERSION@, @SUBCOMMANDS@,
// @PROFILE_SAVE@ and @OPTIONS@ lines it fills.
std::string CompletionScript();
std::string ManualPage(const std::string& Template);
