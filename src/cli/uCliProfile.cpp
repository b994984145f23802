/*
 * Runs the `profile` subcommand and turns a chosen profile into a call's connection settings.
 * RunProfileCommand opens the profile book over the system secret store and dispatches to list,
 * save or delete. For save, ParseSave reads the options, Made builds the record from the options,
 * the environment and any stored profile, and the book gets a maker callback plus the secrets from
 * GivenSecrets. Each error type is written to Err and mapped to an exit status.
 * WithConnectionChoices looks up the profile named by --profile or TORVANE_PROFILE, copies its
 * port, line and access key into the invocation's values, and lays --tls and --ca-file over its
 * connection override.
 */
#include "cli/uCliProfile.h"

#include "cli/uCli.h"
#include "client/uSettings.h"
#include "client/uSettingsOverride.h"
#include "profiles/uProfiles.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>

namespace {

// Used as the whole message when the action or its argument count is not recognised, and appended
// to the missing-name error.
const char* const kProfileUsage =
    "uso: torvane profile list | save NOME [--port P] [--line L] [--key-file ARQUIVO | --key C] "
    "[--tls] [--ca-file ARQUIVO] [--no-secrets] [--force] | delete NOME";

// An empty path stays empty, so an unset CA file does not turn into the current directory. Any
// other path becomes absolute and lexically normal, so a profile saved in one directory still
// finds its file from another: "certs/../ca.pem" typed in /home/u becomes "/home/u/ca.pem".
std::string Absolute(const std::string& Path) {
    return Path.empty() ? Path : std::filesystem::absolute(Path).lexically_normal().string();
}

// Values are keyed without the leading dashes ("port", "key-file"), which is how Made and
// GivenSecrets look them up.
struct TSaveOptions {
    std::map<std::string, std::string> Values; // --port, --line, --key, --key-file, --ca-file
    bool Tls = false, NoSecrets = false, Force = false;
};

// Scanning starts at index 3, after "profile", "save" and the name. A repeated value option keeps
// only its last value. A value option with nothing after it, or any unknown word, is a usage
// error, so nothing is saved.
TSaveOptions ParseSave(const std::vector<std::string>& Args) {
    TSaveOptions Options;
    for (std::size_t I = 3; I < Args.size(); ++I) {
        const std::string& Arg = Args[I];
        if (Arg == "--tls") {
            Options.Tls = true;
        } else if (Arg == "--no-secrets") {
            Options.NoSecrets = true;
        } else if (Arg == "--force") {
            Options.Force = true;
        } else if (Arg == "--port" || Arg == "--line" || Arg == "--key" || Arg == "--key-file" ||
                   Arg == "--ca-file") {
            if (I + 1 >= Args.size())
                throw EUsageError("falta o valor da opção " + Arg);
            Options.Values[Arg.substr(2)] = Args[++I];
        } else {
            throw EUsageError("opção desconhecida em profile save: " + Arg);
        }
    }
    return Options;
}

// The profile to record: a new one from the options, the environment and the
// defaults the window stores too; one already there (with --force) keeps
// whatever the options and the environment do not give.
TProfile Made(const std::string& Name, const TSaveOptions& Options,
              const std::optional<TProfile>& Old) {
    // The existing-profile check comes before the environment is read, so without --force a stored
    // profile is left untouched.
    if (Old && !Options.Force)
        throw EProfileExists("o perfil " + Name +
                             " já existe; use --force para gravar por cima (o que não for dado "
                             "fica como estava)");
    // Read once, so host, user and TLS all come from the same snapshot of the environment.
    const TConnectionSettings Settings = TConnectionSettings::FromEnvironment();
    // An unreadable TORVANE_TLS is refused here as for a call: never a plain-HTTP profile by a typo.
    Settings.ThrowIfInvalid();
    // Starting from the stored record keeps fields this function never assigns, such as
    // LoadAtStart. A new profile starts from TProfile's defaults.
    TProfile Profile = Old.value_or(TProfile{});
    Profile.Name = Name;
    const auto Given = [](const char* Variable) { return Environment(Variable).has_value(); };
    // When overwriting, the environment's host replaces the stored one only if TORVANE_HOST is
    // set; the same rule holds for the user and TORVANE_BASIC_USER.
    if (!Old || Given("TORVANE_HOST"))
        Profile.Host = Settings.Host;
    if (!Old || std::getenv("TORVANE_BASIC_USER") != nullptr)
        Profile.User = Settings.User;
    // The value is recomputed for a new profile, or when --tls or TORVANE_TLS is present;
    // otherwise the stored value stays. --tls can only turn TLS on, because of the ||.
    if (Options.Tls || !Old || std::getenv("TORVANE_TLS") != nullptr)
        Profile.Tls = Options.Tls || Settings.Tls;
    // The option wins over the environment. Pick returns whether either one gave a value, so an
    // absent value leaves the field as it was and the caller knows whether to normalize it.
    const auto Pick = [&](const char* Option, const char* Variable, std::string& Field) {
        if (auto Found = Options.Values.find(Option); Found != Options.Values.end())
            Field = Found->second;
        else if (auto Value = Environment(Variable))
            Field = *Value;
        else
            return false;
        return true;
    };
    Pick("port", "TORVANE_PORT", Profile.Port);
    Pick("line", "TORVANE_LINE", Profile.Line);
    // Only a CA path given in this save is made absolute; a stored one is kept as it is.
    if (Pick("ca-file", "TORVANE_CA_FILE", Profile.CaFile))
        Profile.CaFile = Absolute(Profile.CaFile);
    return Profile;
}

// The secrets given to the save, taken out of the environment: nothing the
// keyring's libraries might start inherits them.
TProfileSecrets GivenSecrets(const TSaveOptions& Options, std::ostream& Err) {
    TProfileSecrets Secrets;
    // The key comes from --key-file, then --key (with a warning), then TORVANE_ACCESS_KEY. The
    // password comes only from TORVANE_BASIC_PASSWORD.
    if (auto Found = Options.Values.find("key-file"); Found != Options.Values.end()) {
        Secrets.AccessKey = ReadKeyFile(Found->second, Err);
    } else if (auto Key = Options.Values.find("key"); Key != Options.Values.end()) {
        WarnKeyOnCommandLine(Err);
        Secrets.AccessKey = Key->second;
    } else {
        Secrets.AccessKey = Environment("TORVANE_ACCESS_KEY");
    }
    if (const char* Password = std::getenv("TORVANE_BASIC_PASSWORD"))
        Secrets.Password = std::string(Password);
    ::unsetenv("TORVANE_ACCESS_KEY");
    ::unsetenv("TORVANE_BASIC_PASSWORD");
    return Secrets;
}

int Save(const std::vector<std::string>& Args, TProfileBook& Book, std::ostream& Out,
         std::ostream& Err) {
    // Args[2] must be the name. A missing one, or an option typed in its place, is a usage error.
    if (Args.size() < 3 || Args[2].starts_with("-"))
        throw EUsageError(std::string("falta o nome do perfil; ") + kProfileUsage);
    const std::string& Name = Args[2];
    // The name is checked before the options are parsed, so a bad name is the error that gets
    // reported.
    if (!IsValidProfileName(Name))
        throw EUsageError("nome de perfil inválido: " + ShownProfileName(Name) +
                          " (use letras, dígitos, \".\", \"_\" e \"-\", até 64)");
    const TSaveOptions Options = ParseSave(Args);
    // Make takes the stored profile, if any, as Old, in the form Made expects. This lets the book
    // decide what Old is when it saves.
    const auto Make = [&](const std::optional<TProfile>& Old) { return Made(Name, Options, Old); };
    // With --no-secrets, GivenSecrets never runs: neither the key options nor the secret variables
    // are read or unset.
    if (Options.NoSecrets) {
        Book.SaveWithoutSecrets(Name, Make);
        Out << "perfil " << Name << " gravado sem a chave e a senha\n";
        return CliExit::Success;
    }
    try {
        // GivenSecrets is evaluated before Save runs, so its key-file messages and the --key
        // warning come first.
        Book.Save(Name, Make, GivenSecrets(Options, Err));
    } catch (const ESecretStoreUnavailable& E) {
        Err << "torvane: " << E.what()
            << "\ntorvane: nada foi gravado; para gravar o perfil sem a chave e a senha, use "
               "--no-secrets\n";
        return CliExit::Connection;
    }
    Out << "perfil " << Name << " gravado (a chave e a senha no chaveiro do sistema)\n";
    return CliExit::Success;
}

} // namespace

// Args[0] is "profile" and Args[1] the action. The secret store and the book are opened before
// dispatch, for every action.
int RunProfileCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    try {
        const auto Store = SystemSecretStore();
        TProfileBook Book(DefaultProfilesPath(), *Store);
        const std::string Action = Args.size() > 1 ? Args[1] : "";
        // list takes exactly two words and delete exactly three; any extra word falls through to
        // the usage error.
        if (Action == "list" && Args.size() == 2) {
            for (const TProfile& P : Book.List())
                Out << P.Name << (P.LoadAtStart ? " *" : "") << "\t"
                    << (P.Tls ? "https://" : "http://") << (P.Host.empty() ? "127.0.0.1" : P.Host)
                    << ":" << P.Port << "\tlinha " << P.Line << "\tusuário " << P.User
                    << (P.CaFile.empty() ? "" : "\tCA " + P.CaFile) << "\n";
            return CliExit::Success;
        }
        if (Action == "save")
            return Save(Args, Book, Out, Err);
        if (Action == "delete" && Args.size() == 3) {
            if (!Book.Remove(Args[2]))
                throw EUsageError("perfil desconhecido: " + ShownProfileName(Args[2]));
            Out << "perfil " << Args[2] << " apagado, com a chave e a senha do chaveiro\n";
            return CliExit::Success;
        }
        throw EUsageError(kProfileUsage);
    } catch (const EUsageError& E) {
        Err << "torvane: " << E.what() << "\nUse \"torvane --help\" para ver as opções.\n";
        return CliExit::Usage;
    } catch (const EProfileExists& E) {
        Err << "torvane: " << E.what() << "\ntorvane: nada foi alterado\n";
        return CliExit::Usage;
    } catch (const ESettingError& E) {
        Err << "torvane: " << E.what() << "\ntorvane: nada foi alterado\n";
        return CliExit::Usage;
    } catch (const ESecretStoreUnavailable& E) {
        Err << "torvane: " << E.what() << "\ntorvane: nada foi alterado\n";
        return CliExit::Connection;
    } catch (const std::exception& E) {
        Err << "torvane: " << E.what() << "\n";
        return CliExit::Connection;
    }
}

// --profile wins over TORVANE_PROFILE. Without either, only --tls and --ca-file shape the
// override.
TInvocation WithConnectionChoices(const TInvocation& Inv, std::ostream& Err) {
    TInvocation Result = Inv;
    TConnectionOverride Override;
    std::optional<std::string> Name;
    if (const std::string* Given = Inv.Value("profile"))
        Name = *Given;
    else
        Name = Environment("TORVANE_PROFILE");
    if (Name) {
        const auto Store = SystemSecretStore();
        TProfileBook Book(DefaultProfilesPath(), *Store);
        std::optional<TProfile> Profile;
        try {
            // An invalid name is never looked up; it gives nullopt and is reported as an unknown
            // profile. A profile-file error becomes a usage error.
            Profile = IsValidProfileName(*Name) ? Book.Find(*Name) : std::nullopt;
        } catch (const EProfileError& E) {
            throw EUsageError(E.what());
        }
        if (!Profile)
            throw EUsageError("perfil desconhecido: " + ShownProfileName(*Name) +
                              " (veja torvane profile list)");
        TProfileSecrets Secrets;
        try {
            // An unreachable keyring only warns. The call goes on with empty secrets, so the
            // profile's host and user are still used.
            Secrets = Book.Secrets(*Name);
        } catch (const ESecretStoreUnavailable& E) {
            Err << "torvane: aviso: " << E.what() << "; a chave e a senha do perfil " << *Name
                << " não foram lidas\n";
        }
        Override = TProfileBook::OverrideOf(*Profile, Secrets);
        // emplace does not replace a key that is already present, so a --port or --line typed on
        // the command line keeps precedence over the profile.
        if (!Profile->Port.empty())
            Result.Values.emplace("port", Profile->Port);
        if (!Profile->Line.empty())
            Result.Values.emplace("line", Profile->Line);
        if (Secrets.AccessKey)
            Result.Values.emplace(kProfileKeyValue, *Secrets.AccessKey);
    }
    // Applied after the profile's override, with or without a profile, so these options win. --tls
    // can set Tls but never clear it.
    if (Inv.Value("tls"))
        Override.Tls = true;
    if (const std::string* CaFile = Inv.Value("ca-file"))
        Override.CaFile = *CaFile;
    Result.Connection = Override;
    return Result;
}
