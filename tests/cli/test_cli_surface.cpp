// The surfaces of `torvane`'s command line agree: for every subcommand, for
// `profile save` and for `torvane` alone, the options its --help shows are
// those the bash completion offers and those the man page lists, and the
// parsers take them. The completion and the man page are the files the build
// writes and the package ships (scripts/check-package compares them).
#include "CliProcess.h"
#include "TestFiles.h"

#include "api/uServices.h"
#include "uSandboxCommand.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using cli_test::Trace;
using cli_test::TRun;
using TNames = std::set<std::string>;

class CliSurface : public testing::Test {
protected:
    void SetUp() override {
        Dir = fs::temp_directory_path() /
              ("torvane-cli-surface-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Dir);
        fs::create_directories(Dir / "config");
    }
    void TearDown() override { fs::remove_all(Dir); }

    // `torvane` with the arguments, its profiles in the test's own folder and
    // no connection settings from the caller.
    TRun Torvane(const std::vector<std::string>& Args) const {
        std::vector<std::string> Argv{TORVANE_CLI_BINARY};
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        return cli_test::RunProcess(
            {.Argv = Argv,
             .Dropped = {"TORVANE_PORT", "TORVANE_LINE", "TORVANE_ACCESS_KEY", "TORVANE_PROFILE",
                         "DBUS_SESSION_BUS_ADDRESS"},
             .Env = {{"XDG_CONFIG_HOME", (Dir / "config").string()}, {"LC_ALL", "C.UTF-8"}}},
            Dir);
    }

    // What the completion offers for the last word of Words, which starts an option.
    TNames Completed(const std::vector<std::string>& Words) const {
        std::string Array;
        for (const std::string& Word : Words)
            Array += " '" + Word + "'";
        const std::string Script = "source '" + std::string(TORVANE_CLI_COMPLETION) +
                                   "'\nCOMP_WORDS=(" + Array +
                                   ")\nCOMP_CWORD=" + std::to_string(Words.size() - 1) +
                                   "\n_torvane\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
        const TRun Run = cli_test::RunProcess({.Argv = {"/bin/bash", "-c", Script}}, Dir);
        EXPECT_EQ(Run.Exit, 0) << Trace(Run);
        EXPECT_EQ(Run.Err, "");
        TNames Names;
        std::istringstream Lines(Run.Out);
        for (std::string Line; std::getline(Lines, Line);)
            if (!Line.empty())
                Names.insert(Line);
        return Names;
    }

    fs::path Dir;
};

// Every "--name" in Text.
TNames OptionsIn(const std::string& Text) {
    TNames Names;
    static const std::regex Option("--[a-z][a-z-]*");
    for (std::sregex_iterator It(Text.begin(), Text.end(), Option), End; It != End; ++It)
        Names.insert(It->str());
    return Names;
}

// The options a help lists one a line, each line beginning with two spaces.
TNames ListedOptions(const std::string& Help) {
    TNames Names;
    std::istringstream Lines(Help);
    for (std::string Line; std::getline(Lines, Line);)
        if (Line.starts_with("  --"))
            Names.insert(Line.substr(2, Line.find(' ', 2) - 2));
    return Names;
}

// The lines of Text from the one that starts with From to the next one that
// starts with To (or the end), without either.
std::string Between(const std::string& Text, const std::string& From, const std::string& To) {
    const std::size_t Start = Text.find("\n" + From);
    if (Start == std::string::npos)
        return {};
    const std::size_t Body = Text.find('\n', Start + 1);
    const std::size_t End = Text.find("\n" + To, Body);
    return Text.substr(Body, End == std::string::npos ? std::string::npos : End - Body);
}

// `torvane --help`'s subcommands, each with the options its line names.
std::map<std::string, TNames> HelpSubcommands(const std::string& Help) {
    std::map<std::string, TNames> Found;
    std::istringstream Lines(Between(Help, "Subcomandos:", "\n"));
    std::string Current;
    for (std::string Line; std::getline(Lines, Line);) {
        if (Line.size() > 2 && Line[2] != ' ') {
            Current = Line.substr(2, Line.find(' ', 2) - 2);
            Found[Current];
        }
        for (const std::string& Name : OptionsIn(Line))
            Found[Current].insert(Name);
    }
    return Found;
}

// The man page as the build writes it: the options of its ".TP" entries, by
// ".SS" subsection, and the option lines of its subcommands (and of
// "profile save"), by name.
struct TManual {
    std::map<std::string, TNames> Entries;
    std::map<std::string, TNames> Synopses;
    std::string Text;

    TNames All() const {
        TNames Names;
        for (const auto& [Title, Some] : Entries)
            Names.insert(Some.begin(), Some.end());
        return Names;
    }
};

std::string Unroff(std::string Text) {
    for (const char* Font : {"\\fB", "\\fI", "\\fR"})
        for (std::size_t At; (At = Text.find(Font)) != std::string::npos;)
            Text.erase(At, 3);
    for (std::size_t At; (At = Text.find("\\-")) != std::string::npos;)
        Text.erase(At, 1);
    return Text;
}

TManual ReadManual() {
    TManual Manual;
    Manual.Text = Slurp(TORVANE_CLI_MAN);
    std::istringstream Lines(Manual.Text);
    std::string Section, Subsection, Previous;
    for (std::string Line; std::getline(Lines, Line); Previous = Line) {
        if (Line.starts_with(".SH ")) {
            Section = Line.substr(4);
            Subsection.clear();
        } else if (Line.starts_with(".SS ")) {
            Subsection = Line.substr(4);
        } else if (Previous == ".TP") {
            const std::string Plain = Unroff(Line);
            if (Section == "OPÇÕES" &&
                (Line.starts_with(".B \\-\\-") || Line.starts_with(".BI \\-\\-")))
                Manual.Entries[Subsection].insert(
                    Plain.substr(Plain.find("--"),
                                 Plain.find_first_of(" \"", Plain.find("--")) - Plain.find("--")));
            else if (Plain.starts_with("profile save"))
                Manual.Synopses["profile save"] = OptionsIn(Plain);
            else if (Section == "SUBCOMANDOS")
                Manual.Synopses[Plain.substr(0, Plain.find(' '))] = OptionsIn(Plain);
        }
    }
    return Manual;
}

TNames Union(TNames A, const TNames& B) {
    A.insert(B.begin(), B.end());
    return A;
}

} // namespace

TEST_F(CliSurface, EverySubcommandsOptionsAreCompletedListedInTheManPageAndTaken) {
    const TRun Help = Torvane({"--help"});
    ASSERT_EQ(Help.Exit, 0) << Trace(Help);
    const auto Subcommands = HelpSubcommands(Help.Out);
    ASSERT_EQ(Subcommands.size(), Services().size()) << Help.Out;
    const TNames Common = ListedOptions(Between(Help.Out, "Opções comuns:", "\n"));
    ASSERT_TRUE(Common.count("--port") && Common.count("--max-time") && Common.count("--help"))
        << Help.Out;
    const TManual Manual = ReadManual();
    ASSERT_EQ(Manual.Entries.at("\"Comuns a todos os subcomandos\""), Common) << Manual.Text;

    for (const TServiceInfo& Info : Services()) {
        const std::string Name(Info.command);
        SCOPED_TRACE(Name);
        ASSERT_TRUE(Subcommands.count(Name)) << Help.Out;
        // Its own help lists what the whole help shows for it.
        const TRun Own = Torvane({Name, "--help"});
        ASSERT_EQ(Own.Exit, 0) << Trace(Own);
        const TNames Options = ListedOptions(Own.Out);
        EXPECT_EQ(Options, Union(Subcommands.at(Name), Common)) << Own.Out;
        EXPECT_EQ(OptionsIn(Own.Out.substr(0, Own.Out.find("\n\n"))), Subcommands.at(Name));

        EXPECT_EQ(Completed({"torvane", Name, "--"}), Options);
        ASSERT_TRUE(Manual.Synopses.count(Name)) << Manual.Text;
        EXPECT_EQ(Union(Manual.Synopses.at(Name), Common), Options) << Manual.Text;
        for (const std::string& Option : Options)
            EXPECT_TRUE(Manual.All().count(Option)) << Option << " has no entry in the man page";

        // The parser takes each: what it refuses is the unknown option that follows.
        for (const std::string& Option : Options) {
            const TRun Run = Torvane({Name, Option + "=1", "--no-such-option"});
            EXPECT_EQ(Run.Exit, 64) << Option << "\n" << Trace(Run);
            EXPECT_TRUE(Run.Err.find("--no-such-option") != std::string::npos ||
                        Run.Err.find(Option + " não leva valor") != std::string::npos)
                << Option << "\n"
                << Run.Err;
        }
    }
}

// `profile save` has its own parser (uCliProfile.cpp): its usage and what it
// takes are what the help, the completion and the man page show.
TEST_F(CliSurface, ProfileSaveOptionsAreCompletedListedInTheManPageAndTaken) {
    const TRun Help = Torvane({"--help"});
    ASSERT_EQ(Help.Exit, 0) << Trace(Help);
    const std::size_t Save = Help.Out.find("  torvane profile save");
    const std::string Line =
        Help.Out.substr(Save, Help.Out.find("  torvane profile delete") - Save);
    const TNames Options = OptionsIn(Line);
    ASSERT_TRUE(Options.count("--port") && Options.count("--no-secrets")) << Help.Out;

    EXPECT_EQ(Completed({"torvane", "profile", "save", "nome", "--"}), Options);
    const TManual Manual = ReadManual();
    ASSERT_TRUE(Manual.Synopses.count("profile save")) << Manual.Text;
    EXPECT_EQ(Manual.Synopses.at("profile save"), Options);
    for (const std::string& Option : Options)
        EXPECT_TRUE(Manual.All().count(Option)) << Option << " has no entry in the man page";

    const TRun Usage = Torvane({"profile"});
    EXPECT_EQ(Usage.Exit, 64) << Trace(Usage);
    const std::string Said = Usage.Err.substr(0, Usage.Err.find('\n'));
    EXPECT_EQ(OptionsIn(Said.substr(Said.find(" save "))), Options) << Usage.Err;
    for (const std::string& Option : Options) {
        // A switch is written "[--tls]" in the help, an option with a value "[--port PORTA]".
        const bool Switch = Line.find(Option + "]") != std::string::npos;
        std::vector<std::string> Args = {"profile", "save", "nome", Option};
        if (!Switch)
            Args.push_back("1");
        Args.push_back("--no-such-option");
        const TRun Run = Torvane(Args);
        EXPECT_EQ(Run.Exit, 64) << Option << "\n" << Trace(Run);
        EXPECT_NE(Run.Err.find("desconhecida em profile save: --no-such-option"), std::string::npos)
            << Option << "\n"
            << Run.Err;
    }
}

TEST_F(CliSurface, TopLevelOptionsAndVersion) {
    const TRun Help = Torvane({"--help"});
    const std::string Usage = Help.Out.substr(0, Help.Out.find("\n\n"));
    const TNames Top = OptionsIn(Usage);
    EXPECT_EQ(Top, (TNames{"--help", "--version"})) << Help.Out;
    TNames Offered;
    for (const std::string& Word : Completed({"torvane", "--"}))
        Offered.insert(Word);
    EXPECT_EQ(Offered, Top);
    const TManual Manual = ReadManual();
    for (const std::string& Option : Top)
        EXPECT_TRUE(Manual.All().count(Option)) << Option << " has no entry in the man page";
    // The first word also completes to every subcommand and to profile.
    const TNames Commands = Completed({"torvane", ""});
    for (const TServiceInfo& Info : Services())
        EXPECT_TRUE(Commands.count(std::string(Info.command))) << Info.command;
    EXPECT_TRUE(Commands.count("profile"));

    // --version says the project's version, here and in the man page's title.
    const TRun Version = Torvane({"--version"});
    EXPECT_EQ(Version.Exit, 0) << Trace(Version);
    EXPECT_EQ(Version.Out, "torvane " TORVANE_PROJECT_VERSION "\n");
    EXPECT_EQ(Version.Err, "");
    EXPECT_NE(Manual.Text.find("\"torvane " TORVANE_PROJECT_VERSION "\""), std::string::npos);
    // Only alone: after a subcommand it is an unknown option.
    EXPECT_EQ(Torvane({"check-credits", "--version"}).Exit, 64);
}

TEST(SandboxCommandLine, VersionSaysTheProjectsVersion) {
    std::ostringstream Out, Err;
    EXPECT_EQ(RunSandboxCommand({"--version"}, Out, Err), 0);
    EXPECT_EQ(Out.str(), "torvane-sandbox " TORVANE_PROJECT_VERSION "\n");
    EXPECT_EQ(Err.str(), "");
    std::ostringstream Help;
    RunSandboxCommand({"--help"}, Help, Err);
    EXPECT_NE(Help.str().find("--version"), std::string::npos) << Help.str();
}
