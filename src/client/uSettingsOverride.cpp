/*
 * Holds one process-wide override under a mutex. SetConnectionOverride replaces it, and
 * ConnectionOverride returns a copy, so a call keeps the snapshot it started with even if the
 * override changes meanwhile. ApplyConnectionOverride lays each present field over settings read
 * from the environment.
 */
#include "client/uSettingsOverride.h"

#include "client/uSettings.h"

#include <mutex>

namespace {

std::mutex gMutex;
std::optional<TConnectionOverride> gOverride;

} // namespace

void SetConnectionOverride(std::optional<TConnectionOverride> value) {
    const std::lock_guard lock(gMutex);
    gOverride = std::move(value);
}

std::optional<TConnectionOverride> ConnectionOverride() {
    const std::lock_guard lock(gMutex);
    return gOverride;
}

void ApplyConnectionOverride(TConnectionSettings& settings,
                             const std::optional<TConnectionOverride>& override) {
    if (!override)
        return;
    const TConnectionOverride& o = *override;
    // An empty host is ignored because it cannot address anything, while an empty user, password
    // or CA file is applied as given.
    if (o.Host && !o.Host->empty())
        settings.Host = *o.Host;
    if (o.User)
        settings.User = *o.User;
    if (o.Password)
        settings.Password = *o.Password;
    if (o.Tls)
        settings.Tls = *o.Tls;
    if (o.CaFile)
        settings.CaFile = *o.CaFile;
}
