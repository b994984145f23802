#pragma once
// Connection settings that replace the environment's for this process: a
// profile loaded in the window, or `torvane --profile`. Held in memory only,
// so a secret that came from the keyring is never written anywhere; calls on
// any thread read the override in effect when they start.
#include <optional>
#include <string>

struct TConnectionSettings;

struct TConnectionOverride {
    std::optional<std::string> Host;
    std::optional<std::string> User;
    std::optional<std::string> Password;
    std::optional<bool> Tls;
    std::optional<std::string> CaFile;
};

// Replaces the override in effect; std::nullopt goes back to the environment.
void SetConnectionOverride(std::optional<TConnectionOverride> value);
std::optional<TConnectionOverride> ConnectionOverride();

// Puts the override's values over `settings`.
void ApplyConnectionOverride(TConnectionSettings& settings,
                             const std::optional<TConnectionOverride>& override);
