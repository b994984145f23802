#pragma once
// Connection profiles on the command line: `torvane profile list|save|delete`
// and what `--profile`, `--tls` and `--ca-file` make of a call's settings.
#include "cli/uCliOptions.h"

#include <iosfwd>
#include <string>
#include <vector>

// Where the access key of the profile in use waits for the call's values; not
// an option anyone can type.
inline const std::string kProfileKeyValue = "profile:key";

// `torvane profile ...`: Args begin with "profile". Returns the exit status.
int RunProfileCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

// The invocation with the profile's port and line where no option gave them,
// its access key under kProfileKeyValue, and its Connection: the settings the
// profile and then --tls and --ca-file put over the environment's: option, then
// profile, then environment, then default. The profile comes from --profile or
// TORVANE_PROFILE; an unknown one is a usage error naming it.
TInvocation WithConnectionChoices(const TInvocation& Inv, std::ostream& Err);
