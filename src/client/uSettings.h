#pragma once
// Where the messaging service lives and which Basic credentials it takes.
// Supplied by the deployment through the environment and read again at each
// call, so a change applies to the next request without a restart.
#include "client/uErrors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TConnectionOverride;

struct TConnectionSettings {
    std::string Host;     // TORVANE_HOST; "127.0.0.1" when unset or empty
    std::string User;     // TORVANE_BASIC_USER; "user" when unset
    std::string Password; // TORVANE_BASIC_PASSWORD; "zqv" when unset. Never show or log it.
    // TORVANE_MAX_ANSWER_MB: the largest answer body accepted, in MiB; 256 when
    // unset or not a whole number from 1 to 1048576.
    unsigned MaxAnswerMiB = 256;
    // TORVANE_TLS: a boolean setting (see ParseBooleanSetting); plain HTTP only
    // when it is unset, empty or says off. The server's certificate and name
    // are always verified.
    bool Tls = false;
    // TORVANE_CA_FILE: PEM certificates trusted besides the system's store.
    std::string CaFile;
    // Why a setting could not be read, naming it; empty when all could. A call
    // refuses to start while it is set (see ThrowIfInvalid), and a setting that
    // could not be read never weakens the call meanwhile: an unreadable
    // TORVANE_TLS leaves Tls on.
    std::string Invalid;

    std::uint64_t MaxAnswerBytes() const { return std::uint64_t{MaxAnswerMiB} << 20; }

    // Throws ESettingError with Invalid when it is set.
    void ThrowIfInvalid() const;

    // The environment's values, under whatever a connection override in
    // effect replaces (client/uSettingsOverride.h).
    static TConnectionSettings FromEnvironment();
    // The environment's values under `override`'s (none: the environment's alone).
    static TConnectionSettings FromEnvironment(const std::optional<TConnectionOverride>& override);
};

// A setting whose value cannot be read; what() names the setting, never its value.
class ESettingError : public ETorvaneError {
public:
    using ETorvaneError::ETorvaneError;
};

// The one reading of every boolean setting, whatever holds it (a variable, a
// profile's line): "1", "true", "yes" or "on" is true and "0", "false", "no"
// or "off" is false, in any case. Anything else, blanks around a word
// included, is no boolean at all: std::nullopt, for the caller to refuse.
std::optional<bool> ParseBooleanSetting(std::string_view text);

// What the message of a boolean setting that cannot be read says it takes.
inline constexpr const char* kBooleanForms =
    "1, true, yes ou on para ligar; 0, false, no ou off para desligar";
