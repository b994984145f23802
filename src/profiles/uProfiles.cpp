/*
 * Reads, checks and rewrites the connection profiles file, and keeps each profile's secrets in an
 * ISecretStore under the profile's name. Every read goes through ReadProfilesFile, which refuses a
 * folder or file that is a link, another user's, or writable by others; ParseProfiles then turns
 * the text into TProfile values. Every change goes through Change, which takes the flock-based
 * TLock beside the file, reads the current list and lets the caller edit it. When the edit returns
 * true, Write replaces the file with a temporary one renamed over it. Save stores secrets before
 * writing the file itself, and undoes the keyring when anything after fails.
 */
#include "profiles/uProfiles.h"

#include "api/uUtf8.h"
#include "client/uSettings.h"
#include "client/uSettingsOverride.h"
#include "tools/uFile.h"
#include "tools/uPrivateFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Blanks are spaces and tabs, with a carriage return also stripped at the end, so "  a=b\r" gives
// "a=b"; a line of spaces and tabs gives the empty string.
std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// A value stays on its own line: a line break in it would make keys of its own.
void CheckValue(const char* what, const std::string& value) {
    // Built with length 3, the string keeps the NUL as a third character to look for; built from
    // the literal alone it would stop before it.
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw EProfileError(std::string("O valor de ") + what +
                            " não pode ter quebras de linha num perfil");
}

// Before anything is stored anywhere.
void Check(const TProfile& profile) {
    // The rejected name is shown escaped, since it may hold control characters.
    if (!IsValidProfileName(profile.Name))
        throw EProfileError("Nome de perfil inválido: \"" + ShownProfileName(profile.Name) +
                            "\" (use letras, dígitos, \".\", \"_\" e \"-\", até 64)");
    // Name needs no check here, because IsValidProfileName already excludes line breaks; Tls and
    // LoadAtStart are written as digits.
    CheckValue("host", profile.Host);
    CheckValue("port", profile.Port);
    CheckValue("line", profile.Line);
    CheckValue("user", profile.User);
    CheckValue("ca_file", profile.CaFile);
}

// Why the profiles' folder or file cannot be trusted, or nothing when it can
// (or is not there).
std::string Distrust(const std::string& path, bool folder) {
    // Missing counts as trusted, so a first run before the folder or file exists reads as no
    // profiles instead of failing.
    switch (CheckPrivate(path, folder)) {
    case EPrivateCheck::Trusted:
    case EPrivateCheck::Missing:
        return {};
    case EPrivateCheck::Link:
        return path + " é um link simbólico";
    case EPrivateCheck::OtherKind:
        return path + (folder ? " não é uma pasta" : " não é um arquivo comum");
    case EPrivateCheck::OtherOwner:
        return path + " pertence a outro usuário";
    case EPrivateCheck::OthersWrite:
        return path + " pode ser alterado por outros usuários (use chmod " +
               (folder ? "700" : "600") + ")";
    // Failed, like any value not listed, leaves the switch and is reported with the text for
    // whatever errno holds after CheckPrivate.
    case EPrivateCheck::Failed:
        break;
    }
    return path + ": " + std::strerror(errno);
}

// The folder and the file are used only when they are this user's alone: a
// profile repointed by someone else would receive the keyring's secrets.
void CheckTrusted(const std::string& path) {
    // The folder is checked first, so when both fail, the folder is the one named.
    for (const auto& [where, folder] :
         {std::pair{fs::path(path).parent_path().string(), true}, std::pair{path, false}})
        if (std::string why = Distrust(where, folder); !why.empty())
            throw EProfileError("Os perfis de conexão não foram usados: " + why);
}

// The file's text; empty when it is not there.
std::string ReadProfilesFile(const std::string& path) {
    // The trust check comes before the read, so a distrusted file is never read at all.
    CheckTrusted(path);
    try {
        return TFile::ReadRegular(path, kMaxProfilesBytes, "profiles.ini");
    } catch (const EFileError& e) {
        // Only ENOENT at open means "no profiles yet"; every other cause becomes an EProfileError.
        if (e.Cause() == EFileError::TCause::Open && e.Error() == ENOENT)
            return {};
        // The reason is the cause's own wording first, then the system text for the error number,
        // and the exception's message when there is no number.
        const std::string why =
            e.Cause() == EFileError::TCause::TooLarge     ? "passa do limite de 1 MiB"
            : e.Cause() == EFileError::TCause::NotRegular ? "não é um arquivo comum"
            : e.Error() != 0                              ? std::strerror(e.Error())
                                                          : e.what();
        throw EProfileError("Não foi possível ler " + path + ": " + why);
    }
}

// A name for the written file that no other writer uses.
std::string TemporaryName(const std::string& path) {
    // One generator per thread, seeded once, so two threads of one process draw apart while the
    // pid separates processes. For example, pid 4242 and draw 17 give "profiles.ini.4242-17.new".
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return path + "." + std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000007) +
           ".new";
}

} // namespace

std::string ShownProfileName(std::string_view name) {
    return EscapeControls(name, false);
}

// Splits on "\n", and a last line without one is still read. current is reset at every header, so
// keys under an invalid header are dropped rather than added to the previous profile. For example,
// "[a]\nhost=x\n[b c]\nhost=y" gives only profile a with Host x.
std::vector<TProfile> ParseProfiles(std::string_view input) {
    std::vector<TProfile> profiles;
    TProfile* current = nullptr;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        // Skips past the newline, or over the whole rest when there is none, so each pass consumes
        // at least one character.
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        const std::string text = Trim(line);
        if (text.empty() || text.front() == '#' || text.front() == ';')
            continue;
        // The brackets are tested on trimmed text, but the name inside is not trimmed: " [a] " is
        // group a, while "[ a ]" has name " a " and is skipped.
        if (text.front() == '[' && text.back() == ']') {
            const std::string name = text.substr(1, text.size() - 2);
            current = nullptr;
            if (IsValidProfileName(name)) {
                profiles.push_back(TProfile{});
                // current is taken from back() after each push_back and reset before the next one,
                // so a reallocation never leaves it dangling.
                current = &profiles.back();
                current->Name = name;
            }
            continue;
        }
        // Only the first "=" splits, so "user=a=b" gives User "a=b".
        const auto equals = text.find('=');
        if (current == nullptr || equals == std::string::npos)
            continue;
        const std::string key = Trim(std::string_view(text).substr(0, equals));
        const std::string value = Trim(std::string_view(text).substr(equals + 1));
        // Keys match exactly ("Host" is ignored), and a repeated key overwrites the earlier value.
        // An unreadable load_at_start counts as off, the opposite of tls.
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
    // Groups with the same name each give a profile; Find returns the first of them.
    return profiles;
}

// Counts bytes: any non-ASCII byte fails, 64 bytes passes and 65 fails.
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
    // XDG_CONFIG_HOME counts only when absolute; otherwise HOME is used, and with neither, the
    // current folder. For example, HOME=/home/u alone gives /home/u/.config/torvane/profiles.ini.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        base = fs::path(home) / ".config";
    else
        base = fs::current_path();
    return (base / "torvane" / "profiles.ini").string();
}

// FSecrets is a reference, so the store must outlive the book.
TProfileBook::TProfileBook(std::string path, ISecretStore& secrets)
    : FPath(std::move(path)), FSecrets(secrets) {}

std::vector<TProfile> TProfileBook::List() const {
    // Each call reads and checks the file anew; nothing is cached.
    return ParseProfiles(ReadProfilesFile(FPath));
}

std::optional<TProfile> TProfileBook::Find(const std::string& name) const {
    // The list is a temporary, so moving the match out of it costs nothing else.
    for (TProfile& p : List())
        if (p.Name == name)
            return std::move(p);
    return std::nullopt;
}

// The two lookups are separate, so the result may hold one secret and not the other.
TProfileSecrets TProfileBook::Secrets(const std::string& name) const {
    TProfileSecrets s;
    s.AccessKey = FSecrets.Lookup(name, ESecretKind::AccessKey);
    s.Password = FSecrets.Lookup(name, ESecretKind::BasicPassword);
    return s;
}

// An exclusive flock() on profiles.lock in the profiles' folder, made private
// first (0700 whatever the umask). A writer that keeps it longer than the wait
// (a keyring prompt nobody answers) makes the save fail rather than hang.
class TProfileBook::TLock {
public:
    // The trust check comes before MakePrivateFolder, so an existing untrusted folder is refused
    // before anything is created in it.
    explicit TLock(const std::string& path) {
        CheckTrusted(path);
        const std::string folder = fs::path(path).parent_path().string();
        std::string why;
        if (MakePrivateFolder(folder, why) != EPrivate::Ready)
            throw EProfileError("Os perfis de conexão não foram gravados: " + why);
        const std::string name = (fs::path(folder) / "profiles.lock").string();
        // O_NOFOLLOW refuses a lock file that is a symlink, O_CREAT with 0600 creates it on first
        // use, and O_CLOEXEC keeps it out of child processes.
        FFd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (FFd < 0)
            throw EProfileError("Não foi possível abrir " + name + ": " + std::strerror(errno));
        // Polls with LOCK_NB every 10 ms instead of blocking, so the 60-second deadline can end
        // the wait; EINTR just retries.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
            // Any other flock error gives up at once, with the same message as a timeout.
            if ((errno != EWOULDBLOCK && errno != EINTR) ||
                std::chrono::steady_clock::now() > deadline) {
                ::close(FFd);
                throw EProfileError("Os perfis de conexão estão sendo gravados por outro "
                                    "processo; nada foi gravado");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Closing the descriptor drops the flock, so the lock lasts exactly as long as this object.
    ~TLock() { ::close(FFd); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

private:
    int FFd = -1;
};

// Builds the whole text in memory before touching the disk: a header comment, then each profile's
// keys in a fixed order. tls is always written, so reading it back never falls to the parser's
// default.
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
    // Made anew under a name of its own, 0600 from the start and never through
    // a link, then renamed over the file in one step.
    const std::string temp = TemporaryName(FPath);
    std::FILE* out = OpenPrivateFile(temp, EPrivateOpen::Create);
    if (out == nullptr)
        throw EProfileError("Não foi possível gravar " + temp + ": " + std::strerror(errno));
    // A short write counts as a failure, but fclose still runs first.
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose always runs, and rename happens only when closing and writing both succeeded. On any
    // failure the temporary file is removed and the old profiles.ini is left as it was.
    if (std::fclose(out) != 0 || !written || std::rename(temp.c_str(), FPath.c_str()) != 0) {
        std::remove(temp.c_str());
        throw EProfileError("Não foi possível gravar " + FPath);
    }
}

void TProfileBook::Change(const std::function<bool(std::vector<TProfile>&)>& change) {
    // The lock is held across List, the edit and Write, so another process's read-modify-write
    // cannot slip between them.
    const TLock lock(FPath);
    std::vector<TProfile> profiles = List();
    // A change returning false writes nothing here; Save relies on this because it writes inside
    // its own change.
    if (change(profiles))
        Write(profiles);
}

TProfile TProfileBook::Put(std::vector<TProfile>& profiles, const std::string& name,
                           const TProfileMaker& make) {
    // make receives a copy of the existing profile, or nullopt when the name is new; whatever Name
    // it returns is replaced by name.
    const auto found = std::find_if(profiles.begin(), profiles.end(),
                                    [&](const TProfile& p) { return p.Name == name; });
    TProfile profile =
        make(found != profiles.end() ? std::optional<TProfile>(*found) : std::nullopt);
    profile.Name = name;
    // Check runs before profiles is touched, so a rejected profile leaves the list unchanged.
    Check(profile);
    if (found != profiles.end())
        *found = profile;
    else
        profiles.push_back(profile);
    // Turning LoadAtStart on for this profile turns it off for every profile of another name.
    if (profile.LoadAtStart)
        for (TProfile& p : profiles)
            p.LoadAtStart = p.Name == profile.Name;
    return profile;
}

void TProfileBook::SaveWithoutSecrets(const TProfile& profile) {
    // The maker ignores the old profile, so the given one replaces it whole.
    SaveWithoutSecrets(profile.Name, [&](const std::optional<TProfile>&) { return profile; });
}

void TProfileBook::SaveWithoutSecrets(const std::string& name, const TProfileMaker& make) {
    Change([&](std::vector<TProfile>& profiles) {
        Put(profiles, name, make);
        return true;
    });
}

void TProfileBook::Save(const TProfile& profile, const TProfileSecrets& secrets) {
    Save(
        profile.Name, [&](const std::optional<TProfile>&) { return profile; }, secrets);
}

void TProfileBook::Save(const std::string& name, const TProfileMaker& make,
                        const TProfileSecrets& secrets) {
    Change([&](std::vector<TProfile>& profiles) {
        Put(profiles, name, make);
        // What the keyring held before, put back if anything after fails.
        std::vector<std::pair<ESecretKind, std::optional<std::string>>> before;
        // Puts back each stored kind in turn: the old value, or a clear when the keyring had none.
        const auto restore = [&] {
            for (const auto& [kind, value] : before) {
                // Errors while restoring are swallowed, so the exception rethrown below is the
                // original one.
                try {
                    if (value)
                        FSecrets.Store(name, kind, *value);
                    else
                        FSecrets.Clear(name, kind);
                } catch (const std::exception&) {
                    // The keyring went away meanwhile; nothing more can be done.
                }
            }
        };
        try {
            for (const auto& [kind, value] :
                 {std::pair{ESecretKind::AccessKey, &secrets.AccessKey},
                  std::pair{ESecretKind::BasicPassword, &secrets.Password}}) {
                // A secret not given is neither looked up nor stored, and so never restored
                // either.
                if (!*value)
                    continue;
                // Lookup comes before Store, so before holds what to put back; a Lookup that
                // throws has stored nothing for that kind.
                before.emplace_back(kind, FSecrets.Lookup(name, kind));
                FSecrets.Store(name, kind, **value);
            }
            // Write sits inside the try, so a file that cannot be written also rolls the keyring
            // back.
            Write(profiles);
        } catch (...) {
            restore();
            throw;
        }
        // Write has already run, and returning true would make Change write the same file again.
        return false;
    });
}

bool TProfileBook::Remove(const std::string& name) {
    bool removed = false;
    Change([&](std::vector<TProfile>& profiles) {
        // remove_if drops every profile of that name, duplicates included.
        const auto end = std::remove_if(profiles.begin(), profiles.end(),
                                        [&](const TProfile& p) { return p.Name == name; });
        removed = end != profiles.end();
        if (!removed)
            return false;
        profiles.erase(end, profiles.end());
        // The keyring first: when it cannot be reached the profile stays whole,
        // rather than leaving secrets behind that no profile names.
        FSecrets.Clear(name, ESecretKind::AccessKey);
        FSecrets.Clear(name, ESecretKind::BasicPassword);
        return true;
    });
    return removed;
}

// With nullopt, or a name matching no profile, every profile is cleared, and the file is still
// rewritten.
void TProfileBook::SetLoadAtStart(const std::optional<std::string>& name) {
    Change([&](std::vector<TProfile>& profiles) {
        for (TProfile& p : profiles)
            p.LoadAtStart = name && p.Name == *name;
        return true;
    });
}

// An empty Host leaves o.Host untouched, while User, Tls and CaFile are copied even when empty;
// Port, Line and the access key are not carried over.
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
