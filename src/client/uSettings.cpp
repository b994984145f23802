#include "client/uSettings.h"

#include <cstdlib>

namespace {

std::string Read(const char* name, const char* fallback, bool emptyMeansUnset) {
    const char* value = std::getenv(name);
    if (value == nullptr || (emptyMeansUnset && *value == '\0'))
        return fallback;
    return value;
}

} // namespace

TConnectionSettings TConnectionSettings::FromEnvironment() {
    TConnectionSettings s;
    // An empty host cannot address anything, while an empty user or password
    // may be what a deployment really wants.
    s.Host = Read("TORVANE_HOST", "127.0.0.1", true);
    s.User = Read("TORVANE_BASIC_USER", "user", false);
    s.Password = Read("TORVANE_BASIC_PASSWORD", "zqv", false);
    return s;
}
