#pragma once
// Where the messaging service lives and which Basic credentials it takes.
// Supplied by the deployment through the environment and read again at each
// call, so a change applies to the next request without a restart.
#include <cstdint>
#include <string>

struct TConnectionSettings {
    std::string Host;     // TORVANE_HOST; "127.0.0.1" when unset or empty
    std::string User;     // TORVANE_BASIC_USER; "user" when unset
    std::string Password; // TORVANE_BASIC_PASSWORD; "zqv" when unset. Never show or log it.
    // TORVANE_MAX_ANSWER_MB: the largest answer body accepted, in MiB; 256 when
    // unset or not a whole number from 1 to 1048576.
    unsigned MaxAnswerMiB = 256;
    // TORVANE_TLS: "1" for HTTPS, anything else for plain HTTP. The server's
    // certificate and name are always verified.
    bool Tls = false;
    // TORVANE_CA_FILE: PEM certificates trusted besides the system's store.
    std::string CaFile;

    std::uint64_t MaxAnswerBytes() const { return std::uint64_t{MaxAnswerMiB} << 20; }

    // The environment's values, under whatever a connection override in
    // effect replaces (client/uSettingsOverride.h).
    static TConnectionSettings FromEnvironment();
};
