/*
 * Turns the argument list into a TInvocation. ParseCommandLine takes the subcommand from the first
 * argument. It then walks the rest as "--name value" or "--name=value", checks each name against
 * the option table, sends switches to TakeSwitch and stores value options in Values. CheckTogether
 * runs once every option has been seen: it checks combinations and required options, and turns
 * --code or --curl into Result.Code. Nearest supplies the suggestion in the messages for an
 * unknown subcommand or option.
 */
#include "cli/uCliOptions.h"

#include <algorithm>

// Returns nullptr when the option was not given. Switches other than --tls and --timings are never
// found here, because they set fields instead.
const std::string* TInvocation::Value(const std::string& Name) const {
    const auto Found = Values.find(Name);
    return Found == Values.end() ? nullptr : &Found->second;
}

// Keeps the first candidate with the smallest distance, since a later tie fails the strict
// comparison. With no candidates it returns an empty string. For example, "tetx" against "text"
// scores 2, because the swap costs two substitutions.
std::string Nearest(const std::string& Typed, const std::vector<std::string>& Candidates) {
    std::string Best;
    std::size_t BestDistance = std::string::npos;
    for (const std::string& Candidate : Candidates) {
        // Levenshtein distance, one row at a time.
        std::vector<std::size_t> Row(Candidate.size() + 1);
        for (std::size_t J = 0; J <= Candidate.size(); ++J)
            Row[J] = J;
        for (std::size_t I = 1; I <= Typed.size(); ++I) {
            // Diagonal holds the previous row's value at J-1 before this row overwrites it.
            std::size_t Diagonal = Row[0];
            Row[0] = I;
            for (std::size_t J = 1; J <= Candidate.size(); ++J) {
                const std::size_t Above = Row[J];
                // The three terms are a deletion (the cell above), an insertion (the cell to the
                // left) and a substitution that costs nothing on equal characters.
                Row[J] = std::min({Row[J] + 1, Row[J - 1] + 1,
                                   Diagonal + (Typed[I - 1] == Candidate[J - 1] ? 0 : 1)});
                Diagonal = Above;
            }
        }
        // After the last row, the final cell is the distance between the whole strings. For an
        // empty Typed it is the candidate's length.
        if (Row.back() < BestDistance) {
            BestDistance = Row.back();
            Best = Candidate;
        }
    }
    return Best;
}

namespace {

// The names list is complete only when nothing matches, which is the only case where Nearest needs
// it.
const TSubcommand& FindSubcommand(const std::string& First) {
    std::vector<std::string> Names;
    for (const auto& Sub : Subcommands()) {
        if (First == Sub.Name)
            return Sub;
        Names.push_back(Sub.Name);
    }
    if (First.starts_with("-"))
        throw EUsageError("falta o subcomando antes de " + First);
    throw EUsageError("subcomando desconhecido: " + First + " (você quis dizer " +
                      Nearest(First, Names) + "?)");
}

// What the options given say together: the pairs that exclude each other, the
// language of --code or --curl (given when Curl), the options that need
// another, and the subcommand's required ones.
void CheckTogether(TInvocation& Result, bool Curl) {
    // Also works for --tls and --timings, which TakeSwitch stores in Values.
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
    // By this point Code comes from either --code or --curl, so one check covers both.
    if (Result.Code && (Result.Wait || Result.Verbose || Result.Mode != TOutputMode::Raw))
        throw EUsageError("as opções --code e --curl não enviam nada, e não combinam com "
                          "--reading, --json, --wait nem --verbose");
    for (const char* Name : {"interval", "timeout"})
        if (Has(Name) && !Result.Wait)
            throw EUsageError(std::string("a opção --") + Name + " só vale com --wait");
    for (const TOptionInfo& Option : CliOptions()) {
        const std::string& Name = Option.Name;
        // --text-file satisfies a requirement for --text, since either one supplies the call's
        // text.
        const bool Given = Has(Name.c_str()) || (Name == "text" && Has("text-file"));
        if (Result.Subcommand->Requires(Option) && !Given)
            throw EUsageError("falta a opção --" + Name + " (obrigatória em " +
                              Result.Subcommand->Name + ")");
    }
}

// A switch given: what it sets, refused when it or one that excludes it was
// given before, or with a value. Curl stands for --curl until CheckTogether.
void TakeSwitch(TInvocation& Result, const std::string& Name, bool Inline, bool& Curl) {
    // A repeated --tls or --timings is caught through Values. The other switches are caught
    // through the field they already set.
    if (Result.Values.count(Name) || (Name == "reading" && Result.Mode == TOutputMode::Json) ||
        (Name == "json" && Result.Mode == TOutputMode::Reading) ||
        (Name == "wait" && Result.Wait) || (Name == "curl" && Curl) ||
        (Name == "verbose" && Result.Verbose))
        throw EUsageError("a opção --" + Name +
                          " foi dada mais de uma vez ou com outra que a exclui");
    // Runs after the repetition check, so "--wait=1" given twice reports the repetition.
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
    else if (Name == "tls" || Name == "timings")
        Result.Values[Name] = "1";
}

} // namespace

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
    // Help and version are checked before the subcommand and return with no further checks.
    if (First == "--help" || First == "-h" || First == "help") {
        Result.Help = true;
        return Result;
    }
    if (First == "--version") {
        Result.Version = true;
        return Result;
    }
    Result.Subcommand = &FindSubcommand(First);
    ++Next;

    const TSubcommand& Sub = *Result.Subcommand;
    // The options of any subcommand: one of another subcommand is named as such.
    std::vector<std::string> Known;
    // Holds options taken by any subcommand. An option that belongs to another subcommand then
    // gets the "does not apply" message below instead of "unknown".
    for (const TOptionInfo& Option : CliOptions())
        if (std::any_of(Subcommands().begin(), Subcommands().end(),
                        [&](const TSubcommand& Other) { return Other.Takes(Option); }))
            Known.push_back(Option.Name);

    // Whether --curl was given; it becomes Result.Code below.
    bool Curl = false;
    for (; Next < Args.size(); ++Next) {
        const std::string& Arg = Args[Next];
        // Returns at once and skips CheckTogether, so help works even when the rest of the line is
        // incomplete. The subcommand found above picks which help UsageText prints.
        if (Arg == "-h" || Arg == "--help") {
            Result.Help = true;
            return Result;
        }
        // Rejects positional arguments, single-dash forms and a bare "--".
        if (!Arg.starts_with("--") || Arg.size() == 2)
            throw EUsageError("argumento inesperado: " + Arg +
                              " (os valores seguem a sua opção, "
                              "como em --text \"Olá\")");
        std::string Name = Arg.substr(2);
        std::optional<std::string> Inline;
        // Splits at the first '=', so "--text=a=b" gives the name "text" and the value "a=b".
        // "--text=" stores an empty value.
        if (const auto Equals = Name.find('='); Equals != std::string::npos) {
            Inline = Name.substr(Equals + 1);
            Name.resize(Equals);
        }
        if (std::find(Known.begin(), Known.end(), Name) == Known.end())
            throw EUsageError("opção desconhecida: --" + Name + " (você quis dizer --" +
                              Nearest(Name, Known) + "?)");
        // Cannot be null, because Known was built from CliOptions.
        const TOptionInfo& Option = *FindCliOption(Name);
        if (!Sub.Takes(Option))
            throw EUsageError("a opção --" + Name + " não se aplica a " + Sub.Name);
        if (Option.Value.empty()) {
            TakeSwitch(Result, Name, Inline.has_value(), Curl);
            continue;
        }
        if (Result.Values.count(Name))
            throw EUsageError("a opção --" + Name +
                              " foi dada mais de uma vez ou com outra que a exclui");
        if (Inline) {
            Result.Values[Name] = *Inline;
        } else {
            // The next argument is taken as it stands, so "--text --json" sets the text to
            // "--json".
            if (Next + 1 >= Args.size())
                throw EUsageError("falta o valor da opção --" + Name);
            Result.Values[Name] = Args[++Next];
        }
    }

    // Runs only after the loop, so the order in which options were typed does not affect the
    // checks on combinations.
    CheckTogether(Result, Curl);
    return Result;
}
