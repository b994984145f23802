#include "cli/uCliOptions.h"

#include <algorithm>
#include <set>

namespace {

// Options every service subcommand takes.
const std::vector<std::string> Common = {"port",    "line",    "key",     "key-file", "reading",
                                         "json",    "curl",    "code",    "verbose",  "tls",
                                         "ca-file", "profile", "max-time"};
// Options that take no value.
const std::set<std::string> Switches = {"reading", "json", "wait", "curl",
                                        "verbose", "help", "tls"};

// The subcommand's name is the catalog's, so the command line and the
// service it calls cannot drift apart.
const char* Command(TService Service) {
    // The catalog's names are literals, so the view ends in a NUL.
    return ServiceInfo(Service).command.data();
}

} // namespace

const std::vector<TSubcommand>& Subcommands() {
    static const std::vector<TSubcommand> List = {
        {Command(TService::MessageSend),
         TService::MessageSend,
         {"destiny", "reference", "text", "text-file"},
         {"destiny", "text"}},
        {Command(TService::MessageSearch),
         TService::MessageSearch,
         {"protocol", "wait", "interval", "timeout"},
         {"protocol"}},
        {Command(TService::CheckCredits), TService::CheckCredits, {}, {}},
        {Command(TService::FileSend),
         TService::FileSend,
         {"destiny", "reference", "text", "text-file", "file", "type", "title"},
         {"destiny", "file"}},
        {Command(TService::QuestionSend),
         TService::QuestionSend,
         {"destiny", "reference", "text", "text-file", "question"},
         {"destiny", "text", "question"}},
        {Command(TService::QuestionSearch),
         TService::QuestionSearch,
         {"protocol", "wait", "interval", "timeout"},
         {"protocol"}},
        {Command(TService::RequestsStart), TService::RequestsStart, {}, {}},
        {Command(TService::GroupSearch), TService::GroupSearch, {}, {}},
        {Command(TService::BroadcastSearch), TService::BroadcastSearch, {}, {}},
    };
    return List;
}

const std::string* TInvocation::Value(const std::string& Name) const {
    const auto Found = Values.find(Name);
    return Found == Values.end() ? nullptr : &Found->second;
}

std::string Nearest(const std::string& Typed, const std::vector<std::string>& Candidates) {
    std::string Best;
    std::size_t BestDistance = std::string::npos;
    for (const std::string& Candidate : Candidates) {
        // Levenshtein distance, one row at a time.
        std::vector<std::size_t> Row(Candidate.size() + 1);
        for (std::size_t J = 0; J <= Candidate.size(); ++J)
            Row[J] = J;
        for (std::size_t I = 1; I <= Typed.size(); ++I) {
            std::size_t Diagonal = Row[0];
            Row[0] = I;
            for (std::size_t J = 1; J <= Candidate.size(); ++J) {
                const std::size_t Above = Row[J];
                Row[J] = std::min({Row[J] + 1, Row[J - 1] + 1,
                                   Diagonal + (Typed[I - 1] == Candidate[J - 1] ? 0 : 1)});
                Diagonal = Above;
            }
        }
        if (Row.back() < BestDistance) {
            BestDistance = Row.back();
            Best = Candidate;
        }
    }
    return Best;
}

TInvocation ParseCommandLine(const std::vector<std::string>& Args) {
    TInvocation Result;
    if (Args.empty()) {
        std::string Names;
        for (const auto& Sub : Subcommands())
            Names += (Names.empty() ? "" : ", ") + std::string(Sub.Name);
        throw EUsageError("falta o subcomando (um de: " + Names + ")");
    }

    std::size_t Next = 0;
    const std::string& First = Args[0];
    if (First == "--help" || First == "-h" || First == "help") {
        Result.Help = true;
        return Result;
    }
    if (First == "--version") {
        Result.Version = true;
        return Result;
    }
    std::vector<std::string> Names;
    for (const auto& Sub : Subcommands()) {
        Names.push_back(Sub.Name);
        if (First == Sub.Name)
            Result.Subcommand = &Sub;
    }
    if (!Result.Subcommand) {
        if (First.starts_with("-"))
            throw EUsageError("falta o subcomando antes de " + First);
        throw EUsageError("subcomando desconhecido: " + First + " (você quis dizer " +
                          Nearest(First, Names) + "?)");
    }
    ++Next;

    const TSubcommand& Sub = *Result.Subcommand;
    std::vector<std::string> Allowed = Common;
    Allowed.insert(Allowed.end(), Sub.Options.begin(), Sub.Options.end());
    std::vector<std::string> Known = Allowed;
    for (const auto& Other : Subcommands())
        Known.insert(Known.end(), Other.Options.begin(), Other.Options.end());
    Known.push_back("help");

    // Whether --curl was given; it becomes Result.Code below.
    bool Curl = false;
    for (; Next < Args.size(); ++Next) {
        const std::string& Arg = Args[Next];
        if (Arg == "-h" || Arg == "--help") {
            Result.Help = true;
            return Result;
        }
        if (!Arg.starts_with("--") || Arg.size() == 2)
            throw EUsageError("argumento inesperado: " + Arg +
                              " (os valores seguem a sua opção, "
                              "como em --text \"Olá\")");
        std::string Name = Arg.substr(2);
        std::optional<std::string> Inline;
        if (const auto Equals = Name.find('='); Equals != std::string::npos) {
            Inline = Name.substr(Equals + 1);
            Name.resize(Equals);
        }
        if (std::find(Known.begin(), Known.end(), Name) == Known.end())
            throw EUsageError("opção desconhecida: --" + Name + " (você quis dizer --" +
                              Nearest(Name, Known) + "?)");
        if (std::find(Allowed.begin(), Allowed.end(), Name) == Allowed.end())
            throw EUsageError("a opção --" + Name + " não se aplica a " + Sub.Name);
        if (Result.Values.count(Name) || (Name == "reading" && Result.Mode == TOutputMode::Json) ||
            (Name == "json" && Result.Mode == TOutputMode::Reading) ||
            (Name == "wait" && Result.Wait) || (Name == "curl" && Curl) ||
            (Name == "verbose" && Result.Verbose))
            throw EUsageError("a opção --" + Name +
                              " foi dada mais de uma vez ou com outra que a exclui");
        if (Switches.count(Name)) {
            if (Inline)
                throw EUsageError("a opção --" + Name + " não leva valor");
            if (Name == "reading")
                Result.Mode = TOutputMode::Reading;
            else if (Name == "json")
                Result.Mode = TOutputMode::Json;
            else if (Name == "wait")
                Result.Wait = true;
            else if (Name == "curl")
                Curl = true;
            else if (Name == "verbose")
                Result.Verbose = true;
            else if (Name == "tls")
                Result.Values[Name] = "1";
            continue;
        }
        if (Inline) {
            Result.Values[Name] = *Inline;
        } else {
            if (Next + 1 >= Args.size())
                throw EUsageError("falta o valor da opção --" + Name);
            Result.Values[Name] = Args[++Next];
        }
    }

    const auto Has = [&](const char* Name) { return Result.Values.count(Name) != 0; };
    if (Has("key") && Has("key-file"))
        throw EUsageError("use --key ou --key-file, não as duas");
    if (Has("text") && Has("text-file"))
        throw EUsageError("use --text ou --text-file, não as duas");
    if (const std::string* Code = Result.Value("code")) {
        if (Curl)
            throw EUsageError("use --code ou --curl, não as duas");
        Result.Code = FindCodeLanguage(*Code);
        if (Result.Code == nullptr)
            throw EUsageError("linguagem desconhecida em --code: " + *Code +
                              " (use uma de: " + CodeLanguageNames() + ")");
    } else if (Curl) {
        Result.Code = &CodeLanguageInfo(ECodeLanguage::Curl);
    }
    if (Result.Code && (Result.Wait || Result.Verbose || Result.Mode != TOutputMode::Raw))
        throw EUsageError("as opções --code e --curl não enviam nada, e não combinam com "
                          "--reading, --json, --wait nem --verbose");
    for (const char* Name : {"interval", "timeout"})
        if (Has(Name) && !Result.Wait)
            throw EUsageError(std::string("a opção --") + Name + " só vale com --wait");
    for (const std::string& Name : Sub.Required) {
        const bool Given = Has(Name.c_str()) || (Name == "text" && Has("text-file"));
        if (!Given)
            throw EUsageError("falta a opção --" + Name + " (obrigatória em " + Sub.Name + ")");
    }
    return Result;
}

std::string UsageText() {
    return R"(Uso: torvane SUBCOMANDO [OPÇÕES]

Chama um serviço da API de mensagens Torvane, uma requisição por chamada, com
os mesmos dados que a janela envia.

Subcomandos:
  message-send      --destiny D --text T [--reference R]
  message-search    --protocol P [--wait [--interval S] [--timeout S]]
  check-credits
  file-send         --destiny D --file ARQUIVO [--type T] [--title T]
                    [--text T] [--reference R]
  question-send     --destiny D --text T --question "[1;2]" [--reference R]
  question-search   --protocol P [--wait [--interval S] [--timeout S]]
  requests-start
  group-search
  broadcast-search

Opções comuns:
  --port PORTA        porta do serviço (TORVANE_PORT), de 1 a 65535
  --line LINHA        linha que envia (TORVANE_LINE)
  --key-file ARQUIVO  lê a chave de acesso do arquivo (TORVANE_ACCESS_KEY)
  --key CHAVE         a chave na linha de comando (visível na lista de processos)
  --text-file ARQUIVO o texto lido de um arquivo ("-": a entrada padrão)
  --reading           mostra o "Tratamento Simples" da janela em vez do retorno
  --json              mostra o registro lido do retorno, em JSON
  --code LINGUAGEM     mostra um programa que faz a requisição em vez de enviá-la
                      (a chave e a senha lidas de variáveis de ambiente); uma de
                      curl, python, javascript, php, csharp, java, go
  --curl              o mesmo que --code curl
  --verbose           mostra a troca inteira na saída de erro, sem os segredos
  --tls               HTTPS, com o certificado e o nome do servidor verificados
                      (TORVANE_TLS=1)
  --ca-file ARQUIVO   certificados PEM confiáveis além dos do sistema
                      (TORVANE_CA_FILE)
  --profile NOME      usa o perfil de conexão NOME (TORVANE_PROFILE); as opções
                      valem sobre o perfil, e o perfil sobre o ambiente
  --max-time S        limite de segundos para cada chamada inteira (saída 4)
  --wait              repete a consulta a cada --interval segundos (1) até o
                      envio, a resposta ou a expiração, ou até --timeout (300)

O servidor e as credenciais vêm de TORVANE_HOST, TORVANE_BASIC_USER e
TORVANE_BASIC_PASSWORD.

Perfis de conexão ($XDG_CONFIG_HOME/torvane/profiles.ini; a chave e a senha
ficam só no chaveiro do sistema):
  torvane profile list
  torvane profile save NOME [--port P] [--line L] [--key-file ARQUIVO] [--tls]
                       [--ca-file ARQUIVO] [--no-secrets] [--force]
  torvane profile delete NOME

Saída: 0 sucesso; 1 envelope de erro do serviço; 2 retorno não reconhecido;
3 status HTTP de falha; 4 falha de conexão ou tempo esgotado; 5 --timeout
esgotado; 64 erro de uso.
)";
}
