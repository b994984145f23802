/*
 * Reads settings from the environment, and both credentials pass false for EmptyMeansUnset, so an
 * empty value is kept rather than defaulted.
 */
#include "api/uSettingNames.h"

#include <cstdlib>

std::string ReadSetting(const char* Name, const char* Fallback, bool EmptyMeansUnset) {
    const char* value = std::getenv(Name);
    if (value == nullptr || (EmptyMeansUnset && *value == '\0'))
        return Fallback;
    return value;
}

TBasicCredentials BasicCredentialsFromEnvironment() {
    return {ReadSetting(kBasicUserSetting, kDefaultBasicUser, false),
            ReadSetting(kBasicPasswordSetting, kDefaultBasicPassword, false)};
}
