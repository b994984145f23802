#pragma once
// The settings that the client and the sandbox both read, by name, with their
// defaults: the sandbox takes the Basic credentials the window sends. What
// only the client reads (TLS, the answer limit) is read in client/uSettings.
#include <string>

inline constexpr const char* kHostSetting = "TORVANE_HOST";
inline constexpr const char* kDefaultHost = "127.0.0.1";
inline constexpr const char* kBasicUserSetting = "TORVANE_BASIC_USER";
inline constexpr const char* kDefaultBasicUser = "user";
inline constexpr const char* kBasicPasswordSetting = "TORVANE_BASIC_PASSWORD";
inline constexpr const char* kDefaultBasicPassword = "zqv";
inline constexpr const char* kMaxAnswerSetting = "TORVANE_MAX_ANSWER_MB";
inline constexpr unsigned kDefaultMaxAnswerMiB = 256;
inline constexpr const char* kTlsSetting = "TORVANE_TLS";
inline constexpr const char* kCaFileSetting = "TORVANE_CA_FILE";

// The variable's value; Fallback when it is unset, or empty and EmptyMeansUnset.
std::string ReadSetting(const char* Name, const char* Fallback, bool EmptyMeansUnset);

struct TBasicCredentials {
    std::string user;     // TORVANE_BASIC_USER; "user" when unset
    std::string password; // TORVANE_BASIC_PASSWORD; "zqv" when unset. Never show or log it.
};

// The Basic credentials as the environment sets them (an empty user or
// password may be what a deployment wants, so only an unset one defaults).
TBasicCredentials BasicCredentialsFromEnvironment();
