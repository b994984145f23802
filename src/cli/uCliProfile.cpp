#include "cli/uCliProfile.h"

#include "cli/uCli.h"
#include "client/uSettingsOverride.h"
#include "profiles/uProfiles.h"

#include <cstdlib>
#include <filesystem>
#include <ostream>

namespace {

const char* const kProfileUsage =
    "uso: torvane profile list | save NOME [--port P] [--line L] [--key-file ARQUIVO | --key C] "
    "[--tls] [--ca-file ARQUIVO] [--no-secrets] | delete NOME";

std::string Absolute(const std::string& Path) {
    return Path.empty() ? Path : std::filesystem::absolute(Path).lexically_normal().string();
}

int Save(const std::vector<std::string>& Args, TProfileBook& Book, std::ostream& Out,
         std::ostream& Err) {
    if (Args.size() < 3 || Args[2].starts_with("-"))
        throw EUsageError(std::string("falta o nome do perfil; ") + kProfileUsage);
    const std::string& Name = Args[2];
    if (!IsValidProfileName(Name))
        throw EUsageError("nome de perfil inválido: " + Name +
                          " (use letras, dígitos, \".\", \"_\" e \"-\", até 64)");
    std::map<std::string, std::string> Values;
    bool Tls = false, NoSecrets = false;
    for (std::size_t I = 3; I < Args.size(); ++I) {
        const std::string& Arg = Args[I];
        if (Arg == "--tls") {
            Tls = true;
        } else if (Arg == "--no-secrets") {
            NoSecrets = true;
        } else if (Arg == "--port" || Arg == "--line" || Arg == "--key" || Arg == "--key-file" ||
                   Arg == "--ca-file") {
            if (I + 1 >= Args.size())
                throw EUsageError("falta o valor da opção " + Arg);
            Values[Arg.substr(2)] = Args[++I];
        } else {
            throw EUsageError("opção desconhecida em profile save: " + Arg);
        }
    }
    const auto Pick = [&](const char* Option, const char* Variable) {
        if (auto Found = Values.find(Option); Found != Values.end())
            return Found->second;
        return Environment(Variable).value_or("");
    };
    TProfile Profile;
    Profile.Name = Name;
    Profile.Host = Environment("TORVANE_HOST").value_or("");
    Profile.User = Environment("TORVANE_BASIC_USER").value_or("");
    Profile.Port = Pick("port", "TORVANE_PORT");
    Profile.Line = Pick("line", "TORVANE_LINE");
    Profile.Tls = Tls || Environment("TORVANE_TLS").value_or("") == "1";
    Profile.CaFile = Absolute(Pick("ca-file", "TORVANE_CA_FILE"));
    if (const auto Old = Book.Find(Name))
        Profile.LoadAtStart = Old->LoadAtStart;

    if (NoSecrets) {
        Book.SaveWithoutSecrets(Profile);
        Out << "perfil " << Name << " gravado sem a chave e a senha\n";
        return CliExit::Success;
    }
    TProfileSecrets Secrets;
    if (auto Found = Values.find("key-file"); Found != Values.end())
        Secrets.AccessKey = ReadKeyFile(Found->second, Err);
    else if (auto Key = Values.find("key"); Key != Values.end())
        Secrets.AccessKey = Key->second;
    else
        Secrets.AccessKey = Environment("TORVANE_ACCESS_KEY");
    if (const char* Password = std::getenv("TORVANE_BASIC_PASSWORD"))
        Secrets.Password = std::string(Password);
    try {
        Book.Save(Profile, Secrets);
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

int RunProfileCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    try {
        const auto Store = SystemSecretStore();
        TProfileBook Book(DefaultProfilesPath(), *Store);
        const std::string Action = Args.size() > 1 ? Args[1] : "";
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
                throw EUsageError("perfil desconhecido: " + Args[2]);
            Out << "perfil " << Args[2] << " apagado, com a chave e a senha do chaveiro\n";
            return CliExit::Success;
        }
        throw EUsageError(kProfileUsage);
    } catch (const EUsageError& E) {
        Err << "torvane: " << E.what() << "\nUse \"torvane --help\" para ver as opções.\n";
        return CliExit::Usage;
    } catch (const ESecretStoreUnavailable& E) {
        Err << "torvane: " << E.what() << "\ntorvane: nada foi alterado\n";
        return CliExit::Connection;
    } catch (const std::exception& E) {
        Err << "torvane: " << E.what() << "\n";
        return CliExit::Connection;
    }
}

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
        const auto Profile = IsValidProfileName(*Name) ? Book.Find(*Name) : std::nullopt;
        if (!Profile)
            throw EUsageError("perfil desconhecido: " + *Name + " (veja torvane profile list)");
        TProfileSecrets Secrets;
        try {
            Secrets = Book.Secrets(*Name);
        } catch (const ESecretStoreUnavailable& E) {
            Err << "torvane: aviso: " << E.what() << "; a chave e a senha do perfil " << *Name
                << " não foram lidas\n";
        }
        Override = TProfileBook::OverrideOf(*Profile, Secrets);
        if (!Profile->Port.empty())
            Result.Values.emplace("port", Profile->Port);
        if (!Profile->Line.empty())
            Result.Values.emplace("line", Profile->Line);
        if (Secrets.AccessKey)
            Result.Values.emplace(kProfileKeyValue, *Secrets.AccessKey);
    }
    if (Inv.Value("tls"))
        Override.Tls = true;
    if (const std::string* CaFile = Inv.Value("ca-file"))
        Override.CaFile = *CaFile;
    SetConnectionOverride(Override);
    return Result;
}
