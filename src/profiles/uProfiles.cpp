#include "profiles/uProfiles.h"

#include "client/uSettings.h"
#include "client/uSettingsOverride.h"
#include "tools/uPrivateFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// A value stays on its own line: a line break in it would make keys of its own.
void CheckValue(const char* what, const std::string& value) {
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw EProfileError(std::string("O valor de ") + what +
                            " não pode ter quebras de linha num perfil");
}

// Before anything is stored anywhere.
void Check(const TProfile& profile) {
    if (!IsValidProfileName(profile.Name))
        throw EProfileError("Nome de perfil inválido: \"" + profile.Name +
                            "\" (use letras, dígitos, \".\", \"_\" e \"-\", até 64)");
    CheckValue("host", profile.Host);
    CheckValue("port", profile.Port);
    CheckValue("line", profile.Line);
    CheckValue("user", profile.User);
    CheckValue("ca_file", profile.CaFile);
}

} // namespace

bool IsValidProfileName(std::string_view name) {
    if (name.empty() || name.size() > 64)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

std::string DefaultProfilesPath() {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        base = fs::path(home) / ".config";
    else
        base = fs::current_path();
    return (base / "torvane" / "profiles.ini").string();
}

TProfileBook::TProfileBook(std::string path, ISecretStore& secrets)
    : FPath(std::move(path)), FSecrets(secrets) {}

std::vector<TProfile> TProfileBook::List() const {
    std::vector<TProfile> profiles;
    std::ifstream in(FPath);
    std::string line;
    TProfile* current = nullptr;
    while (std::getline(in, line)) {
        const std::string text = Trim(line);
        if (text.empty() || text.front() == '#' || text.front() == ';')
            continue;
        if (text.front() == '[' && text.back() == ']') {
            const std::string name = text.substr(1, text.size() - 2);
            current = nullptr;
            if (IsValidProfileName(name)) {
                profiles.push_back(TProfile{});
                current = &profiles.back();
                current->Name = name;
            }
            continue;
        }
        const auto equals = text.find('=');
        if (current == nullptr || equals == std::string::npos)
            continue;
        const std::string key = Trim(std::string_view(text).substr(0, equals));
        const std::string value = Trim(std::string_view(text).substr(equals + 1));
        if (key == "host")
            current->Host = value;
        else if (key == "port")
            current->Port = value;
        else if (key == "line")
            current->Line = value;
        else if (key == "user")
            current->User = value;
        else if (key == "tls")
            current->Tls = ParseBooleanSetting(value).value_or(true); // never plain HTTP by a typo
        else if (key == "ca_file")
            current->CaFile = value;
        else if (key == "load_at_start")
            current->LoadAtStart = ParseBooleanSetting(value).value_or(false);
    }
    return profiles;
}

std::optional<TProfile> TProfileBook::Find(const std::string& name) const {
    for (TProfile& p : List())
        if (p.Name == name)
            return std::move(p);
    return std::nullopt;
}

TProfileSecrets TProfileBook::Secrets(const std::string& name) const {
    TProfileSecrets s;
    s.AccessKey = FSecrets.Lookup(name, ESecretKind::AccessKey);
    s.Password = FSecrets.Lookup(name, ESecretKind::BasicPassword);
    return s;
}

void TProfileBook::Write(const std::vector<TProfile>& profiles) const {
    std::string text = "# Perfis de conexão do torvane. A chave de acesso e a senha ficam no "
                       "chaveiro do sistema.\n";
    for (const TProfile& p : profiles) {
        text += "\n[" + p.Name + "]\nhost=" + p.Host + "\nport=" + p.Port + "\nline=" + p.Line +
                "\nuser=" + p.User + "\ntls=" + (p.Tls ? "1" : "0") + "\nca_file=" + p.CaFile +
                "\n";
        if (p.LoadAtStart)
            text += "load_at_start=1\n";
    }
    const fs::path path(FPath);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // Made anew, 0600 from the start and never through a link: a file or a
    // link left there by an earlier write goes first.
    const std::string temp = FPath + ".new";
    std::remove(temp.c_str());
    std::FILE* out = OpenPrivateFile(temp, EPrivateOpen::Create);
    if (out == nullptr)
        throw EProfileError("Não foi possível gravar " + temp + ": " + std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written || std::rename(temp.c_str(), FPath.c_str()) != 0) {
        std::remove(temp.c_str());
        throw EProfileError("Não foi possível gravar " + FPath);
    }
}

void TProfileBook::SaveWithoutSecrets(const TProfile& profile) {
    Check(profile);
    Record(profile);
}

void TProfileBook::Record(const TProfile& profile) {
    std::vector<TProfile> profiles = List();
    const auto same = [&](const TProfile& p) { return p.Name == profile.Name; };
    const auto found = std::find_if(profiles.begin(), profiles.end(), same);
    if (found != profiles.end())
        *found = profile;
    else
        profiles.push_back(profile);
    if (profile.LoadAtStart)
        for (TProfile& p : profiles)
            p.LoadAtStart = p.Name == profile.Name;
    Write(profiles);
}

void TProfileBook::Save(const TProfile& profile, const TProfileSecrets& secrets) {
    Check(profile);
    const std::pair<ESecretKind, const std::optional<std::string>*> items[] = {
        {ESecretKind::AccessKey, &secrets.AccessKey},
        {ESecretKind::BasicPassword, &secrets.Password}};
    for (const auto& [kind, value] : items) {
        if (*value)
            FSecrets.Store(profile.Name, kind, **value);
        else
            FSecrets.Clear(profile.Name, kind);
    }
    Record(profile);
}

bool TProfileBook::Remove(const std::string& name) {
    std::vector<TProfile> profiles = List();
    const auto end = std::remove_if(profiles.begin(), profiles.end(),
                                    [&](const TProfile& p) { return p.Name == name; });
    if (end == profiles.end())
        return false;
    profiles.erase(end, profiles.end());
    // The keyring first: when it cannot be reached the profile stays whole,
    // rather than leaving secrets behind that no profile names.
    FSecrets.Clear(name, ESecretKind::AccessKey);
    FSecrets.Clear(name, ESecretKind::BasicPassword);
    Write(profiles);
    return true;
}

void TProfileBook::SetLoadAtStart(const std::optional<std::string>& name) {
    std::vector<TProfile> profiles = List();
    for (TProfile& p : profiles)
        p.LoadAtStart = name && p.Name == *name;
    Write(profiles);
}

TConnectionOverride TProfileBook::OverrideOf(const TProfile& profile,
                                             const TProfileSecrets& secrets) {
    TConnectionOverride o;
    if (!profile.Host.empty())
        o.Host = profile.Host;
    o.User = profile.User;
    o.Tls = profile.Tls;
    o.CaFile = profile.CaFile;
    if (secrets.Password)
        o.Password = *secrets.Password;
    return o;
}
