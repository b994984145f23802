#pragma once
// Connection profiles: named sets of host, port, line, Basic user, TLS and CA
// file in $XDG_CONFIG_HOME/torvane/profiles.ini (one group per profile), with
// the access key and the Basic password in the system keyring only.
#include "profiles/uSecretStore.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct TConnectionOverride;

// A profile name or value that cannot be kept; what() says why, in Portuguese.
class EProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TProfile {
    std::string Name;
    std::string Host;
    std::string Port;
    std::string Line;
    std::string User;
    bool Tls = false;
    std::string CaFile;
    bool LoadAtStart = false;
};

struct TProfileSecrets {
    std::optional<std::string> AccessKey;
    std::optional<std::string> Password;
};

// Letters, digits, ".", "_" and "-", 1 to 64 of them: a name that can stand
// as an ini group and a keyring attribute as it is.
bool IsValidProfileName(std::string_view name);

// $XDG_CONFIG_HOME (or ~/.config)/torvane/profiles.ini
std::string DefaultProfilesPath();

class TProfileBook {
public:
    TProfileBook(std::string path, ISecretStore& secrets);

    // The profiles in the file, in its order; none when it does not exist.
    std::vector<TProfile> List() const;
    std::optional<TProfile> Find(const std::string& name) const;
    // The secrets kept for the profile; throws ESecretStoreUnavailable.
    TProfileSecrets Secrets(const std::string& name) const;

    // Records the profile (replacing one of the same name). The secrets go to
    // the keyring first: when it cannot take them, nothing is written and
    // ESecretStoreUnavailable is thrown. A secret not given is removed from
    // the keyring if it can be reached.
    void Save(const TProfile& profile, const TProfileSecrets& secrets);
    // Records the profile without touching the keyring.
    void SaveWithoutSecrets(const TProfile& profile);
    // Removes the profile and its keyring items; false when there is none.
    // Throws ESecretStoreUnavailable, changing nothing, when the keyring cannot be reached.
    bool Remove(const std::string& name);
    // Marks one profile to load at start, or none.
    void SetLoadAtStart(const std::optional<std::string>& name);

    // The connection settings the profile sets (host, user, TLS, CA file, and
    // the password when given).
    static TConnectionOverride OverrideOf(const TProfile& profile, const TProfileSecrets& secrets);

private:
    // Puts the profile, already checked, in the file.
    void Record(const TProfile& profile);
    void Write(const std::vector<TProfile>& profiles) const;

    std::string FPath;
    ISecretStore& FSecrets;
};
