#pragma once
// Where a profile's secrets live: the system keyring (the Secret Service),
// never a file. The interface lets the profile code and its tests work with
// another store.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// The keyring cannot be reached: no session bus, no Secret Service, a locked
// keyring. what() says why, in Portuguese.
class ESecretStoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ESecretKind { AccessKey, BasicPassword };

class ISecretStore {
public:
    virtual ~ISecretStore() = default;
    // Each throws ESecretStoreUnavailable when the keyring cannot be used.
    virtual void Store(const std::string& profile, ESecretKind kind, const std::string& value) = 0;
    virtual std::optional<std::string> Lookup(const std::string& profile, ESecretKind kind) = 0;
    virtual void Clear(const std::string& profile, ESecretKind kind) = 0;
};

// The Secret Service of the session (libsecret).
std::unique_ptr<ISecretStore> SystemSecretStore();
