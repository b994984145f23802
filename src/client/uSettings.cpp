#include "client/uSettings.h"

#include "api/uSettingNames.h"
#include "client/uSettingsOverride.h"
#include "tools/uAsciiCase.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace {

// 1 TiB: far beyond any memory the answer could be held in, small enough
// that the byte count cannot overflow.
constexpr unsigned long long kMaxAnswerMiB = 1u << 20;

unsigned ReadMiB(const char* name, unsigned fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return fallback;
    unsigned long long n = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return fallback;
        n = n * 10 + static_cast<unsigned>(*c - '0');
        if (n > kMaxAnswerMiB)
            return fallback;
    }
    return n == 0 ? fallback : static_cast<unsigned>(n);
}

// TORVANE_TLS: off when unset or empty. A value that says neither on nor off
// is an error, and meanwhile TLS stays on: a typo never sends the key and the
// password in clear.
void ReadTls(TConnectionSettings& s) {
    const char* value = std::getenv(kTlsSetting);
    if (value == nullptr || *value == '\0')
        return;
    if (const std::optional<bool> on = ParseBooleanSetting(value)) {
        s.Tls = *on;
        return;
    }
    s.Tls = true;
    s.Invalid = std::string("O valor de TORVANE_TLS não é um dos aceitos (") + kBooleanForms +
                "); nenhuma chamada é feita até que seja corrigido";
}

} // namespace

std::optional<bool> ParseBooleanSetting(std::string_view text) {
    static constexpr std::array<std::string_view, 4> kOn{"1", "true", "yes", "on"};
    static constexpr std::array<std::string_view, 4> kOff{"0", "false", "no", "off"};
    for (std::string_view word : kOn)
        if (IsAsciiCaseEqual(text, word))
            return true;
    for (std::string_view word : kOff)
        if (IsAsciiCaseEqual(text, word))
            return false;
    return std::nullopt;
}

void TConnectionSettings::ThrowIfInvalid() const {
    if (!Invalid.empty())
        throw ESettingError(Invalid);
}

TConnectionSettings TConnectionSettings::FromEnvironment() {
    return FromEnvironment(ConnectionOverride());
}

TConnectionSettings
TConnectionSettings::FromEnvironment(const std::optional<TConnectionOverride>& override) {
    TConnectionSettings s;
    // An empty host cannot address anything, while an empty user or password
    // may be what a deployment really wants.
    s.Host = ReadSetting(kHostSetting, kDefaultHost, true);
    TBasicCredentials basic = BasicCredentialsFromEnvironment();
    s.User = std::move(basic.user);
    s.Password = std::move(basic.password);
    s.MaxAnswerMiB = ReadMiB(kMaxAnswerSetting, kDefaultMaxAnswerMiB);
    ReadTls(s);
    s.CaFile = ReadSetting(kCaFileSetting, "", false);
    ApplyConnectionOverride(s, override);
    return s;
}
