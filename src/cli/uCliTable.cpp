// The table of the command line: every option with where it applies, what the
// shell completes after it, and its texts for --help and the man page; and
// what each subcommand (named by the service catalog) does.
#include "cli/uCliOptions.h"

#include "api/uServices.h"

namespace {

using C = TCompletion;
// kAll marks the options accepted under every service subcommand. It is kEveryService as given,
// with nothing added.
constexpr TPlaces kAll = kEveryService;
// kSaved adds `profile save` to the services, so each connection option marked with it is also
// accepted when saving a profile. The options marked only kAll, --profile and --max-time, are not
// among what a profile keeps.
constexpr TPlaces kSaved = kEveryService | kProfileSave; // also what `profile save` keeps

// The connection: where the call goes, as whom, and for how long.
void AddConnectionOptions(std::vector<TOptionInfo>& Options) {
    // Each braced entry is a TOptionInfo. Its fields in order are: the name without dashes, the
    // value placeholder (empty for a flag), the places where the option is accepted, a second
    // TPlaces set (0 for every connection option), the completion kind, the completion words, the
    // --help line and the man page text. insert at end keeps the entries in the order written,
    // which is the order CliOptions returns and FindCliOption scans. The man texts use roff macros
    // such as .BR and .IR, so each macro must start its own line after a "\n".
    Options.insert(
        Options.end(),
        {
            {"port", "PORTA", kSaved, 0, C::Nothing, "",
             "porta do serviço (TORVANE_PORT), de 1 a 65535",
             "A porta do serviço, de 1 a 65535. Padrão: a variável\n.BR TORVANE_PORT ."},
            {"line", "LINHA", kSaved, 0, C::Nothing, "", "linha que envia (TORVANE_LINE)",
             "A linha que envia. Padrão:\n.BR TORVANE_LINE ."},
            {"key-file", "ARQUIVO", kSaved, 0, C::File, "",
             "lê a chave de acesso do arquivo (TORVANE_ACCESS_KEY)",
             "Lê a chave de acesso do arquivo; a quebra de linha no fim do arquivo não faz\nparte "
             "da chave. Sem esta opção nem\n.BR \\-\\-key ,\na chave vem de\n.BR "
             "TORVANE_ACCESS_KEY ."},
            {"key", "CHAVE", kSaved, 0, C::Nothing, "",
             "a chave na linha de comando (visível na lista de processos)",
             "A chave de acesso na linha de comando. Ela fica visível na lista de processos,\ne o "
             "programa avisa disso na saída de erro."},
            {"tls", "", kSaved, 0, C::Nothing, "",
             "HTTPS, com o certificado e o nome do servidor verificados (TORVANE_TLS=1)",
             "Usa HTTPS. O certificado e o nome do servidor são sempre verificados; um\n"
             "certificado não confiável é uma falha de conexão (saída 4)."},
            {"ca-file", "ARQUIVO", kSaved, 0, C::File, "",
             "certificados PEM confiáveis além dos do sistema (TORVANE_CA_FILE)",
             "Certificados PEM confiáveis além dos do sistema."},
            {"profile", "NOME", kAll, 0, C::Profile, "",
             "usa o perfil de conexão NOME (TORVANE_PROFILE); as opções valem sobre o perfil, e "
             "o perfil sobre o ambiente",
             "Usa o perfil de conexão\n.IR NOME .\nAs opções valem sobre o perfil, o perfil sobre "
             "o ambiente, e o ambiente sobre\no padrão. Um perfil desconhecido é um erro de uso."},
            {"max-time", "SEGUNDOS", kAll, 0, C::Nothing, "",
             "limite de segundos para cada chamada inteira (saída 4)",
             "Limite de segundos para cada chamada inteira, o que quer que o serviço faça\n"
             "enquanto isso; passado o limite, a chamada é uma falha de tempo esgotado (saída 4)."},
        });
}

// The man page text of --code is a named constant. It sits outside the option's braced entry,
// where the --help line for the same option is assembled at run time from CodeLanguageNames().
const char* const kCodeManual =
    "Escreve um programa que envia a mesma requisição, em vez de enviá-la:\n.B curl\n(o "
    "comando, para\n.BR sh ),\n.B python\n(Python 3 com requests:\n.IR \"python3 "
    "ARQUIVO.py\" ),\n.B javascript\n(Node 18 ou mais novo:\n.IR \"node ARQUIVO.mjs\" ),\n.B "
    "php\n(PHP 8 com a extensão curl:\n.IR \"php ARQUIVO.php\" ),\n.B csharp\n(HttpClient:\n.I "
    "\"mcs \\-r:System.Net.Http.dll \\-out:ARQUIVO.exe ARQUIVO.cs && mono ARQUIVO.exe\"\nou "
    "um SDK .NET),\n.B java\n(Java 17:\n.IR \"java ARQUIVO.java\" )\nou\n.B go\n(biblioteca "
    "padrão:\n.IR \"go run ARQUIVO.go\" ).\nO programa lê a chave de\n.B "
    "TORVANE_ACCESS_KEY\ne a senha de\n.BR TORVANE_BASIC_PASSWORD ,\ne as codifica como o "
    "cliente; o de file-send lê o arquivo de\n.B \\-\\-file\nquando roda. Escreve a resposta "
    "na saída padrão e sai com código diferente de 0\nnum status fora de 2xx.";

// What is written, and where.
void AddOutputOptions(std::vector<TOptionInfo>& Options) {
    // Languages gathers the name of every entry of CodeLanguages(), separated by single spaces, as
    // the completion words of --code. The empty check leaves out a leading space. For entries
    // named curl and python, the first pass adds "curl" and the second adds " python", giving
    // "curl python".
    std::string Languages;
    for (const TCodeLanguageInfo& Info : CodeLanguages())
        Languages += (Languages.empty() ? "" : " ") + std::string(Info.name);
    Options.insert(
        Options.end(),
        {
            {"reading", "", kAll, 0, C::Nothing, "",
             "mostra o \"Tratamento Simples\" da janela em vez do retorno",
             "Escreve, em vez do retorno, o que a janela mostra em \"Tratamento Simples:\",\ncom "
             "as datas e os números na forma regional do locale do processo\n.RB ( LC_ALL ,\n.BR "
             "LC_TIME ,\n.BR LC_NUMERIC ,\n.BR LANG ).\nO primeiro erro de um envelope de erro vai "
             "só para a saída de erro."},
            {"json", "", kAll, 0, C::Nothing, "", "mostra o registro lido do retorno, em JSON",
             "Escreve o registro lido do retorno (ou o envelope de erro), em JSON."},
            {"code", "LINGUAGEM", kAll, 0, C::Words, Languages,
             "mostra um programa que faz a requisição em vez de enviá-la (a chave e a senha lidas "
             "de variáveis de ambiente); uma de " +
                 CodeLanguageNames(),
             kCodeManual},
            {"curl", "", kAll, 0, C::Nothing, "", "o mesmo que --code curl",
             "O mesmo que\n.BR \"\\-\\-code curl\" .\nEscreve o comando curl que envia a mesma "
             "requisição, em vez de enviá-la. A\nchave e a senha aparecem como as variáveis\n.B "
             "TORVANE_ACCESS_KEY\ne\n.BR TORVANE_BASIC_PASSWORD ."},
            {"verbose", "", kAll, 0, C::Nothing, "",
             "mostra a troca inteira na saída de erro, sem os segredos",
             "Escreve na saída de erro a troca inteira (requisição e retorno), com a chave e\nas "
             "credenciais mascaradas."},
            {"timings", "", kAll, 0, C::Nothing, "",
             "mostra na saída de erro onde o tempo da chamada foi gasto, uma fase por linha",
             "Escreve na saída de erro, uma linha \\(lqfase: N ms\\(rq por fase, onde o tempo "
             "da\nchamada foi gasto: dns, connect, tls, send, wait, receive e total; \\-1 para "
             "uma\nfase que não aconteceu."},
            {"help", "", kAll | kTopLevel, 0, C::Nothing, "",
             "mostra esta ajuda; depois de um subcomando, a dele",
             "Escreve a ajuda na saída padrão; depois de um subcomando, a desse subcomando."},
        });
}

// Each set ORs the PlaceOf bits of the named services. The options below are then accepted only
// under those subcommands.
constexpr TPlaces kSends =
    PlaceOf(TService::MessageSend) | PlaceOf(TService::FileSend) | PlaceOf(TService::QuestionSend);
constexpr TPlaces kSearches = PlaceOf(TService::MessageSearch) | PlaceOf(TService::QuestionSearch);
// kTexts is kSends without FileSend. --text is still accepted by file-send, but that service is
// absent from its second set.
constexpr TPlaces kTexts = PlaceOf(TService::MessageSend) | PlaceOf(TService::QuestionSend);
constexpr TPlaces kFile = PlaceOf(TService::FileSend);
// kQuestion is the single service QuestionSend. It is used by --question in both the accepting set
// and the second set.
constexpr TPlaces kQuestion = PlaceOf(TService::QuestionSend);

// The window's fields of some services, the waits of the searches, and what
// only `profile save` or `torvane` alone takes.
void AddOtherOptions(std::vector<TOptionInfo>& Options) {
    // Only destiny, file, text, question and protocol carry a non-zero second set. In each it
    // equals the accepting set, except for text, whose kTexts leaves out FileSend. Every other
    // entry carries 0. no-secrets and force are accepted only by `profile save`. version is
    // accepted only by `torvane` alone, while help (in the output options) is accepted both there
    // and after every service.
    Options.insert(
        Options.end(),
        {
            {"destiny", "D", kSends, kSends, C::Nothing, "",
             "o destino: telefone, grupo ou lista de transmissão",
             "O destino: um telefone, um grupo ou uma lista de transmissão."},
            {"file", "ARQUIVO", kFile, kFile, C::File, "", "o arquivo enviado",
             "O arquivo enviado, lido inteiro (até TORVANE_MAX_FILE_MB)."},
            {"text", "T", kSends, kTexts, C::Nothing, "", "o texto da mensagem ou da pergunta",
             "O texto da mensagem, da legenda do arquivo ou da pergunta."},
            {"question", "OPÇÕES", kQuestion, kQuestion, C::Nothing, "",
             "as respostas aceitas, como em \"[1;2]\"", "As respostas aceitas, como em \"[1;2]\"."},
            {"protocol", "P", kSearches, kSearches, C::Nothing, "", "o protocolo dado pelo envio",
             "O protocolo que o envio devolveu."},
            {"reference", "R", kSends, 0, C::Nothing, "", "a referência interna do envio",
             "A referência interna do envio, de quem envia."},
            {"text-file", "ARQUIVO", kSends, 0, C::File, "",
             "o texto lido de um arquivo (\"-\": a entrada padrão), em vez de --text",
             "O texto da mensagem lido do arquivo, byte a byte, em vez de\n.BR \\-\\-text ;\n.B "
             "\\-\nlê a entrada padrão."},
            {"type", "T", kFile, 0, C::Words, "PDF PNG JPG JPEG",
             "o tipo do arquivo (padrão: a sua extensão)",
             "O tipo do arquivo; padrão: a sua extensão."},
            {"title", "T", kFile, 0, C::Nothing, "", "o título do arquivo (padrão: o seu nome)",
             "O título do arquivo; padrão: o seu nome."},
            {"wait", "", kSearches, 0, C::Nothing, "",
             "repete a consulta a cada --interval segundos até o envio, a resposta ou a "
             "expiração, ou até --timeout",
             "Repete a consulta até a mensagem ser enviada ou a pergunta ser respondida ou\n"
             "expirar, escrevendo na saída de erro cada mudança de estado, e no fim o\núltimo "
             "retorno na saída padrão."},
            {"interval", "SEGUNDOS", kSearches, 0, C::Nothing, "",
             "intervalo entre as consultas de --wait (1)",
             "Intervalo entre as consultas de\n.BR \\-\\-wait ;\npadrão 1."},
            {"timeout", "SEGUNDOS", kSearches, 0, C::Nothing, "", "tempo máximo de --wait (300)",
             "Tempo máximo de\n.BR \\-\\-wait ;\npadrão 300."},
            {"no-secrets", "", kProfileSave, 0, C::Nothing, "",
             "grava o perfil sem a chave e a senha, sem usar o chaveiro",
             "Grava o perfil sem a chave e a senha, sem usar o chaveiro."},
            {"force", "", kProfileSave, 0, C::Nothing, "",
             "grava por cima de um perfil que já existe, guardando o que não for dado",
             "Grava por cima de um perfil que já existe; o que não for dado (campos, chave e\n"
             "senha) fica como estava."},
            {"version", "", kTopLevel, 0, C::Nothing, "", "mostra a versão",
             "Escreve \"torvane\" e a versão na saída padrão."},
        });
}

// What a subcommand does, in one sentence, and what the man page adds to it.
std::pair<std::string, std::string> SubcommandTexts(TService Service) {
    // The switch maps each TService to its --help summary and its man page addition. An empty
    // second string means the man page adds nothing to the summary.
    switch (Service) {
    case TService::MessageSend:
        return {"Envia uma mensagem de texto a um telefone, grupo ou lista de transmissão.", ""};
    case TService::MessageSearch:
        return {"Consulta se a mensagem do protocolo foi enviada, e quando.", ""};
    case TService::CheckCredits:
        return {"Consulta os créditos restantes da linha.", ""};
    case TService::FileSend:
        // FileSend is the only service whose man page addition is non-empty. The addition names
        // --type and --title as what overrides the extension and file name.
        return {"Envia um arquivo, em Base64 com linhas de 76 caracteres.",
                "O tipo é a extensão\ndo arquivo e o título o seu nome, como a ferramenta de "
                "resumo MD5 os\ncalcula, a menos que\n.B \\-\\-type\ne\n.B \\-\\-title\ndigam "
                "outra coisa."};
    case TService::QuestionSend:
        return {"Envia uma pergunta com as respostas aceitas, como em \"[1;2]\".", ""};
    case TService::QuestionSearch:
        return {"Consulta se a pergunta foi respondida, e se a resposta é aceita.", ""};
    case TService::RequestsStart:
        return {"Busca as novas conversas recebidas.", ""};
    case TService::GroupSearch:
        return {"Lista os grupos da linha.", ""};
    case TService::BroadcastSearch:
        return {"Lista as listas de transmissão da linha.", ""};
    }
    // This is reached only for a value outside the listed cases. It yields two empty strings, so
    // such a subcommand would have no texts.
    return {};
}

} // namespace

// The list is a function-local static, built on the first call only and initialised once even
// under threads (C++11). The reference and pointers into it stay valid for the rest of the
// program. The entries come in three groups: connection, output, then the rest.
const std::vector<TOptionInfo>& CliOptions() {
    static const std::vector<TOptionInfo> List = [] {
        std::vector<TOptionInfo> Made;
        AddConnectionOptions(Made);
        AddOutputOptions(Made);
        AddOtherOptions(Made);
        return Made;
    }();
    return List;
}

// The lookup is a linear scan, comparing exactly against the stored name without dashes (for
// example "port", not "--port"). It returns the first match, or nullptr for an unknown name. The
// pointer refers into the static list from CliOptions, so it never dangles.
const TOptionInfo* FindCliOption(std::string_view Name) {
    for (const TOptionInfo& Option : CliOptions())
        if (Option.Name == Name)
            return &Option;
    return nullptr;
}

// The list is built once like CliOptions: one TSubcommand for each entry of Services(), in catalog
// order, with the texts taken from SubcommandTexts for that entry's service.
const std::vector<TSubcommand>& Subcommands() {
    static const std::vector<TSubcommand> List = [] {
        std::vector<TSubcommand> Made;
        for (const TServiceInfo& Info : Services()) {
            auto [Summary, Manual] = SubcommandTexts(Info.service);
            // The catalog's names are literals, so the view ends in a NUL.
            Made.push_back({Info.command.data(), Info.service, Summary, Manual});
        }
        return Made;
    }();
    return List;
}
