// What the option table is written out as: the help, the version, the bash
// completion and the man page's subcommand and option lists.
#include "cli/uCliOptions.h"

#include <algorithm>

#ifndef TORVANE_VERSION
#error "TORVANE_VERSION comes from the project's version (src/cli/CMakeLists.txt)"
#endif

namespace {

// Wrap moves a word to the next line when the word would reach this column.
constexpr std::size_t kWidth = 79;       // the help's lines end before this column
// Descriptions in the help start at this column, both beside the option and on continuation lines.
constexpr std::size_t kDescription = 23; // where an option's description begins

// Columns a UTF-8 text takes on a terminal: one per character.
std::size_t Columns(const std::string& Text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "Opções" is 8 bytes but
    // 6 columns. Wide characters still count as one column.
    return static_cast<std::size_t>(std::count_if(Text.begin(), Text.end(), [](char C) {
        return (static_cast<unsigned char>(C) & 0xC0) != 0x80;
    }));
}

// Words laid on lines that end before kWidth; the first begins at column At,
// the others at Indent.
std::string Wrap(const std::vector<std::string>& Words, std::size_t At, std::size_t Indent) {
    std::string Text;
    std::size_t Column = At;
    bool First = true;
    for (const std::string& Word : Words) {
        // A word that would reach kWidth starts a new line at Indent. A word longer than the room
        // left is still placed whole, and the first word is never moved, even past kWidth.
        if (!First && Column + 1 + Columns(Word) > kWidth) {
            Text += "\n" + std::string(Indent, ' ');
            Column = Indent;
        } else if (!First) {
            Text += ' ';
            ++Column;
        }
        Text += Word;
        Column += Columns(Word);
        First = false;
    }
    return Text + "\n";
}

std::vector<std::string> Split(const std::string& Text) {
    std::vector<std::string> Words;
    std::size_t Start = 0;
    while (Start < Text.size()) {
        // find gives npos for the last word, and min clamps that to the size. Runs of spaces give
        // empty ranges that are skipped, so "a  b" yields two words.
        const std::size_t End = std::min(Text.find(' ', Start), Text.size());
        if (End > Start)
            Words.push_back(Text.substr(Start, End - Start));
        Start = End + 1;
    }
    return Words;
}

std::string Typed(const TOptionInfo& Option) {
    return "--" + Option.Name + (Option.Value.empty() ? "" : " " + Option.Value);
}

// An option's line or lines in the help.
std::string HelpLine(const TOptionInfo& Option) {
    std::string Left = "  " + Typed(Option);
    // When the typed option plus one space would reach column 23, the description starts on its
    // own line at column 23. A shorter option is padded: "  --port P" is 10 columns, so it gets 13
    // spaces.
    if (Columns(Left) + 1 > kDescription)
        return Left + "\n" + std::string(kDescription, ' ') +
               Wrap(Split(Option.Help), kDescription, kDescription);
    return Left + std::string(kDescription - Columns(Left), ' ') +
           Wrap(Split(Option.Help), kDescription, kDescription);
}

// The options where the test holds, as the help lists them.
template <typename TTest> std::string HelpLines(TTest Test) {
    std::string Text;
    for (const TOptionInfo& Option : CliOptions())
        if (Test(Option))
            Text += HelpLine(Option);
    return Text;
}

// The words of the options where the test holds: the required ones (at Place)
// as typed, the others in brackets.
template <typename TTest> std::vector<std::string> Synopsis(TPlaces Place, TTest Test) {
    std::vector<std::string> Words;
    for (const TOptionInfo& Option : CliOptions())
        if (Test(Option))
            Words.push_back((Option.Required & Place) ? Typed(Option) : "[" + Typed(Option) + "]");
    return Words;
}

// A subcommand's own options, the common ones left out.
std::vector<std::string> Synopsis(const TSubcommand& Sub) {
    // The place of the subcommand's service decides which of its options count as required.
    return Synopsis(PlaceOf(Sub.Service),
                    [&](const TOptionInfo& O) { return Sub.Takes(O) && !IsCommon(O); });
}

// Places is a bitmask; the kProfileSave bit marks options accepted by `profile save`.
bool SavesProfile(const TOptionInfo& Option) {
    return Option.Places & kProfileSave;
}

const char* const kExits = R"(
Saída: 0 sucesso; 1 envelope de erro do serviço; 2 retorno não reconhecido;
3 status HTTP de falha; 4 falha de conexão ou tempo esgotado; 5 --timeout
esgotado; 64 erro de uso.
)";

std::string SubcommandUsage(const TSubcommand& Sub) {
    std::vector<std::string> Words = Synopsis(Sub);
    Words.insert(Words.begin(), Sub.Name);
    Words.push_back("[OPÇÕES]");
    // Continuation lines line up after the subcommand name. "Uso: torvane " is 13 columns, so with
    // a 4-column name they start at column 18.
    const std::size_t Indent = Columns("Uso: torvane ") + Columns(Sub.Name) + 1;
    const std::string Own =
        HelpLines([&](const TOptionInfo& O) { return !IsCommon(O) && Sub.Takes(O); });
    // A subcommand with no options of its own gets no "Opções de" section, only the common options
    // and the exit codes.
    return "Uso: torvane " + Wrap(Words, Columns("Uso: torvane "), Indent) + "\n" + Sub.Summary +
           "\n\n" + (Own.empty() ? "" : "Opções de " + std::string(Sub.Name) + ":\n" + Own + "\n") +
           "Opções comuns:\n" + HelpLines(IsCommon) + kExits;
}

std::vector<std::string> ProfileSaveWords() {
    std::vector<std::string> Words = {"torvane", "profile", "save", "NOME"};
    for (const std::string& Word : Synopsis(kProfileSave, SavesProfile))
        Words.push_back(Word);
    return Words;
}

std::string TopLevelWords() {
    std::string Text;
    for (const TOptionInfo& Option : CliOptions())
        if (Option.Places & kTopLevel)
            Text += (Text.empty() ? "" : " | ") + Typed(Option);
    return Text;
}

} // namespace

std::string UsageText(const TSubcommand* Subcommand) {
    if (Subcommand)
        return SubcommandUsage(*Subcommand);
    std::string Text = "Uso: torvane SUBCOMANDO [OPÇÕES]\n"
                       "     torvane profile list | save NOME [OPÇÕES] | delete NOME\n"
                       "     torvane " +
                       TopLevelWords() +
                       "\n\nChama um serviço da API de mensagens Torvane, uma requisição por "
                       "chamada, com\nos mesmos dados que a janela envia.\n\nSubcomandos:\n";
    for (const TSubcommand& Sub : Subcommands()) {
        std::string Name = std::string("  ") + Sub.Name;
        const std::vector<std::string> Words = Synopsis(Sub);
        if (Words.empty()) {
            Text += Name + "\n";
            continue;
        }
        // The name is padded to column 20, or to one space past itself when longer. The synopsis
        // starts there and wraps back to column 20.
        Name += std::string(std::max<std::size_t>(Columns(Name) + 1, 20) - Columns(Name), ' ');
        Text += Name + Wrap(Words, Columns(Name), 20);
    }
    Text += "\nOpções comuns:\n" + HelpLines(IsCommon) + "\nOpções de alguns subcomandos:\n" +
            HelpLines([](const TOptionInfo& O) {
                // Options used in some place other than profile save and the top level; the ~
                // clears just those two bits.
                return !IsCommon(O) && (O.Places & ~(kProfileSave | kTopLevel));
            });
    // Only options whose Places is exactly kProfileSave are described after the profile commands.
    Text += "\nO servidor e as credenciais vêm de TORVANE_HOST, TORVANE_BASIC_USER e\n"
            "TORVANE_BASIC_PASSWORD.\n\n"
            "Perfis de conexão ($XDG_CONFIG_HOME/torvane/profiles.ini; a chave e a senha\n"
            "ficam só no chaveiro do sistema):\n"
            "  torvane profile list\n  " +
            Wrap(ProfileSaveWords(), 2, Columns("  torvane profile save ")) +
            "  torvane profile delete NOME\n" +
            HelpLines([](const TOptionInfo& O) { return O.Places == kProfileSave; });
    return Text + kExits;
}

std::string VersionText() {
    return "torvane " TORVANE_VERSION "\n";
}

namespace {

std::string Roff(const std::string& Text) {
    std::string Escaped;
    // Every hyphen becomes \- so roff prints a minus sign rather than a hyphen, for the names and
    // dashes of options.
    for (char C : Text)
        Escaped += C == '-' ? std::string("\\-") : std::string(1, C);
    return Escaped;
}

std::string RoffTyped(const TOptionInfo& Option, TPlaces Place) {
    std::string Text = "\\fB\\-\\-" + Roff(Option.Name) + "\\fR";
    if (!Option.Value.empty())
        Text += " \\fI" + Option.Value + "\\fR";
    // The same rule as Typed: bare where the option is required at Place, bracketed elsewhere.
    return (Option.Required & Place) ? Text : "[" + Text + "]";
}

template <typename TTest> std::string RoffSynopsis(TPlaces Place, TTest Test) {
    std::string Text;
    for (const TOptionInfo& Option : CliOptions())
        if (Test(Option))
            Text += " " + RoffTyped(Option, Place);
    return Text;
}

std::string ManSubcommands() {
    std::string Text;
    for (const TSubcommand& Sub : Subcommands()) {
        Text += ".TP\n\\fB" + Roff(Sub.Name) + "\\fR" +
                RoffSynopsis(PlaceOf(Sub.Service),
                             [&](const TOptionInfo& O) { return Sub.Takes(O) && !IsCommon(O); }) +
                "\n" + Sub.Summary + "\n";
        if (!Sub.Manual.empty())
            Text += Sub.Manual + "\n";
    }
    return Text;
}

template <typename TTest> std::string ManOptions(const char* Title, TTest Test) {
    std::string Text = std::string(".SS \"") + Title + "\"\n";
    for (const TOptionInfo& Option : CliOptions()) {
        if (!Test(Option))
            continue;
        Text += ".TP\n";
        if (Option.Value.empty())
            Text += ".B \\-\\-" + Roff(Option.Name) + "\n";
        else
            Text += ".BI \\-\\-" + Roff(Option.Name) + " \" " + Option.Value + "\"\n";
        Text += Option.Manual + "\n";
    }
    return Text;
}

bool OfSomeSubcommands(const TOptionInfo& Option) {
    return !IsCommon(Option) && (Option.Places & ~(kProfileSave | kTopLevel));
}

// Text with every Placeholder (which must be there) replaced by Value.
void Fill(std::string& Text, const std::string& Placeholder, const std::string& Value) {
    // A missing placeholder is an error, so a template without it cannot come out without that
    // section. The search resumes after the inserted text, so a Value that contains the
    // placeholder is not replaced again.
    if (Text.find(Placeholder) == std::string::npos)
        throw std::runtime_error("the man page's template lacks " + Placeholder);
    for (std::size_t At = Text.find(Placeholder); At != std::string::npos;
         At = Text.find(Placeholder, At + Value.size()))
        Text.replace(At, Placeholder.size(), Value);
}

} // namespace

std::string ManualPage(const std::string& Template) {
    std::string Text = Template;
    Fill(Text, "@VERSION@", TORVANE_VERSION);
    // These placeholders include their newline, so the line each one stood on is replaced whole by
    // the generated lines.
    Fill(Text, "@SUBCOMMANDS@\n", ManSubcommands());
    Fill(Text, "@PROFILE_SAVE@\n",
         ".TP\n\\fBprofile save\\fR \\fINOME\\fR" + RoffSynopsis(kProfileSave, SavesProfile) +
             "\n");
    Fill(Text, "@OPTIONS@\n",
         ManOptions("Comuns a todos os subcomandos", IsCommon) +
             ManOptions("De alguns subcomandos", OfSomeSubcommands) +
             ManOptions("De profile save e sem subcomando", [](const TOptionInfo& O) {
                 // What remains are options that are neither common nor of some subcommand: those
                 // used only by profile save, or with no subcommand.
                 return !IsCommon(O) && !OfSomeSubcommands(O);
             }));
    return Text;
}

namespace {

std::string Names(const std::vector<std::string>& Words) {
    std::string Text;
    for (const std::string& Word : Words)
        Text += (Text.empty() ? "" : " ") + Word;
    return Text;
}

template <typename TTest> std::string OptionNames(TTest Test, const char* Between = " ") {
    std::string Text;
    for (const TOptionInfo& Option : CliOptions())
        if (Test(Option))
            Text += (Text.empty() ? "" : Between) + ("--" + Option.Name);
    return Text;
}

// The case arms for what follows an option that takes a value.
std::string ValueArms() {
    const auto Completes = [](TCompletion Kind) {
        // Only options that take a value are completed after themselves; flags never get an arm.
        return [Kind](const TOptionInfo& O) { return !O.Value.empty() && O.Completion == Kind; };
    };
    // One arm: the options that complete so, and what they complete.
    const auto Arm = [](const std::string& Options, const std::string& Reply) {
        if (Options.empty())
            return std::string();
        // Each arm ends with return, so after a value-taking option only its value is completed,
        // never the option list below. An empty Reply gives an arm that offers nothing.
        return "        " + Options + ")\n" + (Reply.empty() ? "" : "            " + Reply + "\n") +
               "            return ;;\n";
    };
    // All file-valued options share one arm, their names joined by | into a single bash pattern.
    std::string Text = Arm(OptionNames(Completes(TCompletion::File), "|"),
                           "COMPREPLY=($(compgen -f -- \"$cur\"))");
    // Each word-list option gets its own arm, because each completes from its own Words.
    for (const TOptionInfo& Option : CliOptions())
        if (Completes(TCompletion::Words)(Option))
            Text += Arm("--" + Option.Name,
                        "COMPREPLY=($(compgen -W \"" + Option.Words + "\" -- \"$cur\"))");
    Text += Arm(OptionNames(Completes(TCompletion::Profile), "|"),
                "COMPREPLY=($(compgen -W \"$(_torvane_profiles)\" -- \"$cur\"))");
    // Options of kind Nothing still get an arm, so the word after them is not completed as an
    // option.
    return Text + Arm(OptionNames(Completes(TCompletion::Nothing), "|"), "");
}

} // namespace

std::string CompletionScript() {
    std::vector<std::string> Commands;
    std::string Arms;
    for (const TSubcommand& Sub : Subcommands()) {
        Commands.push_back(Sub.Name);
        // Each subcommand's arm sets words to every option it takes, common ones included. The
        // compgen at the end of the script completes from that list.
        Arms += std::string("        ") + Sub.Name + ")\n            words=\"" +
                OptionNames([&](const TOptionInfo& O) { return Sub.Takes(O); }) + "\" ;;\n";
    }
    // profile is offered as a first word but has no entry in Arms; its own case arm in the script
    // handles it.
    Commands.push_back("profile");
    // The first word completes to a subcommand, profile or a top-level option. _torvane_profiles
    // takes the first tab field of `profile list` and cuts at the space to drop the " *" mark. -o
    // filenames lets bash treat the file completions as file names.
    return "# bash completion for torvane, written from its option table by torvane-cli-surface\n"
           "_torvane_profiles() {\n"
           "    torvane profile list 2>/dev/null | cut -f1 | cut -d' ' -f1\n"
           "}\n"
           "_torvane() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} words=\"\"\n"
           "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
           "        COMPREPLY=($(compgen -W \"" +
           Names(Commands) + " " +
           OptionNames([](const TOptionInfo& O) { return O.Places & kTopLevel; }) +
           "\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    case $prev in\n" +
           ValueArms() +
           "    esac\n"
           "    case ${COMP_WORDS[1]} in\n"
           "        profile)\n"
           "            if [ \"$COMP_CWORD\" -eq 2 ]; then\n"
           "                words=\"list save delete\"\n"
           "            elif [ \"$COMP_CWORD\" -eq 3 ] && [ \"$prev\" = delete ]; then\n"
           "                words=$(_torvane_profiles)\n"
           "            elif [ \"$COMP_CWORD\" -gt 3 ] && [ \"${COMP_WORDS[2]}\" = save ]; then\n"
           "                words=\"" +
           OptionNames(SavesProfile) +
           "\"\n"
           "            fi ;;\n" +
           Arms +
           "    esac\n"
           "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
           "}\n"
           "complete -o filenames -F _torvane torvane\n";
}
