#pragma once
// Connection profiles: named sets of host, port, line, Basic user, TLS and CA
// file in $XDG_CONFIG_HOME/torvane/profiles.ini (one group per profile), with
// the access key and the Basic password in the system keyring only.
#include "profiles/uSecretStore.h"

#include <cstdint>
#include <functional>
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

// A save that must not replace the profile of that name already there.
class EProfileExists : public EProfileError {
public:
    using EProfileError::EProfileError;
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

// The largest profiles.ini read.
inline constexpr std::uint64_t kMaxProfilesBytes = 1024 * 1024;

// The profiles a profiles.ini text holds, in its order. Groups whose name is
// not valid, lines outside a group and unknown keys are passed over.
std::vector<TProfile> ParseProfiles(std::string_view text);

// The name as it may be shown: control characters escaped ("\x1B").
std::string ShownProfileName(std::string_view name);

// Makes the profile to record from the one of that name the file holds now
// (none when it is new); it may throw (EProfileExists...) to record nothing.
using TProfileMaker = std::function<TProfile(const std::optional<TProfile>& old)>;

class TProfileBook {
public:
    TProfileBook(std::string path, ISecretStore& secrets);

    // The profiles in the file, in its order; none when it does not exist.
    // A file or folder that is a link, not this user's, writable by others,
    // not a regular file or larger than kMaxProfilesBytes is an EProfileError.
    std::vector<TProfile> List() const;
    std::optional<TProfile> Find(const std::string& name) const;
    // The secrets kept for the profile; throws ESecretStoreUnavailable.
    TProfileSecrets Secrets(const std::string& name) const;

    // Records the profile (replacing one of the same name). The secrets given
    // go to the keyring first; a secret not given keeps what the keyring has.
    // When the keyring cannot take them (ESecretStoreUnavailable) or the file
    // cannot be written, nothing is written and the keyring is as it was.
    // Saves are serialised across processes by a lock beside the file.
    void Save(const TProfile& profile, const TProfileSecrets& secrets);
    // The same, with the profile made under the lock from the one there now.
    void Save(const std::string& name, const TProfileMaker& make, const TProfileSecrets& secrets);
    // Records the profile without touching the keyring.
    void SaveWithoutSecrets(const TProfile& profile);
    void SaveWithoutSecrets(const std::string& name, const TProfileMaker& make);
    // Removes the profile and its keyring items; false when there is none.
    // Throws ESecretStoreUnavailable, changing nothing, when the keyring cannot be reached.
    bool Remove(const std::string& name);
    // Marks one profile to load at start, or none.
    void SetLoadAtStart(const std::optional<std::string>& name);

    // The connection settings the profile sets (host, user, TLS, CA file, and
    // the password when given).
    static TConnectionOverride OverrideOf(const TProfile& profile, const TProfileSecrets& secrets);

private:
    class TLock;
    // Holds the lock while `change` edits the profiles read from the file,
    // then writes them when it returns true.
    void Change(const std::function<bool(std::vector<TProfile>&)>& change);
    // The profile `make` returns, checked, put in `profiles`.
    static TProfile Put(std::vector<TProfile>& profiles, const std::string& name,
                        const TProfileMaker& make);
    void Write(const std::vector<TProfile>& profiles) const;

    std::string FPath;
    ISecretStore& FSecrets;
};
