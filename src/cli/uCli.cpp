#include "cli/uCli.h"

#include "api/uUtf8.h"
#include "cli/uCliOptions.h"
#include "cli/uCliProfile.h"
#include "cli/uCliProgress.h"
#include "client/uAddress.h"
#include "client/uCallControl.h"
#include "client/uMasking.h"
#include "client/uRender.h"
#include "client/uSettings.h"
#include "client/uTorvane.h"
#include "readings/uPresentation.h"
#include "readings/uRegionalText.h"
#include "records/uRegional.h"
#include "records/uTorvane_Class_JSON_Exception.h"
#include "records/uTorvane_Class_JSON_Message_Search.h"
#include "records/uTorvane_Class_JSON_Question_Search.h"
#include "tools/uFile.h"

#include <QLocale>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace {

// The texts one call sends, resolved from the options, files and environment.
struct TCallValues {
    std::string Port, Line, Key;
    std::string Destiny, Reference, Text, Protocol, Question;
    std::string Type, Base64, Title;
};

// The whole content of a regular file of at most MaxBytes bytes, or of standard
// input for "-". Mode, when given, receives the file's permission bits.
std::string ReadWhole(const std::string& Option, const std::string& Path, std::uint64_t MaxBytes,
                      const std::string& Limit, unsigned* Mode = nullptr) {
    const std::string Refused =
        "não foi possível ler o arquivo de --" + Option + " \"" + Path + "\"";
    if (Path == "-") {
        std::string Content;
        char Block[65536];
        while (std::cin.read(Block, sizeof Block) || std::cin.gcount() > 0) {
            Content.append(Block, static_cast<std::size_t>(std::cin.gcount()));
            if (Content.size() > MaxBytes)
                throw EUsageError("a entrada padrão de --" + Option + " passa do limite de " +
                                  Limit);
        }
        return Content;
    }
    try {
        return TFile::ReadRegular(Path, MaxBytes, Limit, Mode);
    } catch (const EFileError& E) {
        // The file reader's reasons, said in the command line's language; any
        // other keeps the reader's own words.
        std::string Why = E.what();
        if (E.Cause() == EFileError::TCause::TooLarge)
            Why = "passa do limite de " + Limit;
        else if (E.Cause() == EFileError::TCause::NotRegular)
            Why = "não é um arquivo comum (é um dispositivo, um pipe ou um socket)";
        else if (E.Error() == EISDIR)
            Why = "é uma pasta";
        else if (E.Error() == ENOENT)
            Why = "o arquivo não existe";
        else if (E.Error() == EACCES)
            Why = "sem permissão de leitura";
        throw EUsageError(Refused + ": " + Why);
    }
}

} // namespace

std::optional<std::string> Environment(const char* Name) {
    const char* Value = std::getenv(Name);
    if (Value == nullptr || *Value == '\0')
        return std::nullopt;
    return std::string(Value);
}

void WarnKeyOnCommandLine(std::ostream& Err) {
    Err << "torvane: aviso: a chave dada em --key fica visível na lista de processos; "
           "prefira --key-file ou a variável TORVANE_ACCESS_KEY\n";
}

std::string ReadKeyFile(const std::string& File, std::ostream& Err) {
    unsigned Mode = 0;
    std::string Key = ReadWhole("key-file", File, 4096, "4 KiB", &Mode);
    if ((Mode & 077) != 0) {
        char Octal[16];
        std::snprintf(Octal, sizeof Octal, "%04o", Mode);
        Err << "torvane: aviso: o arquivo de --key-file \"" << File << "\" tem o modo " << Octal
            << ", que deixa outros usuários lerem a chave; use chmod 600\n";
    }
    // The line break that ends the file's last line is not part of the key.
    if (Key.ends_with('\n'))
        Key.pop_back();
    if (Key.ends_with('\r'))
        Key.pop_back();
    return Key;
}

namespace {

// A port the address takes (see ParsePortText), written in at most five digits.
bool ValidPort(const std::string& Text) {
    return Text.size() <= 5 && ParsePortText(Text).has_value();
}

// Seconds given to --interval or --timeout: a positive number.
std::chrono::milliseconds Seconds(const TInvocation& Inv, const char* Name, double Default) {
    const std::string* Text = Inv.Value(Name);
    double Value = Default;
    if (Text) {
        char* End = nullptr;
        errno = 0;
        Value = std::strtod(Text->c_str(), &End);
        if (Text->empty() || *End != '\0' || errno != 0 || !std::isfinite(Value) || Value <= 0 ||
            Value > 1e7)
            throw EUsageError(std::string("o valor de --") + Name +
                              " não é um número de segundos maior que zero: " + *Text);
    }
    const std::chrono::milliseconds Result(static_cast<long long>(std::llround(Value * 1000)));
    if (Result.count() == 0)
        throw EUsageError(std::string("o valor de --") + Name +
                          " é menor que um milissegundo: " + *Text);
    return Result;
}

TCallValues Resolve(const TInvocation& Inv, std::ostream& Err) {
    TCallValues V;
    const auto Take = [&](const char* Option, const char* Variable) -> std::string {
        if (const std::string* Given = Inv.Value(Option))
            return *Given;
        if (auto FromEnvironment = Environment(Variable))
            return *FromEnvironment;
        throw EUsageError(std::string("falta a opção --") + Option + " (ou a variável " + Variable +
                          ")");
    };

    V.Port = Take("port", "TORVANE_PORT");
    if (!ValidPort(V.Port))
        throw EUsageError(std::string("a porta ") +
                          (Inv.Value("port") ? "dada em --port" : "de TORVANE_PORT") +
                          " não é um número de 1 a 65535: " + V.Port);
    V.Line = Take("line", "TORVANE_LINE");

    if (const std::string* File = Inv.Value("key-file")) {
        V.Key = ReadKeyFile(*File, Err);
    } else if (const std::string* Key = Inv.Value("key")) {
        WarnKeyOnCommandLine(Err);
        V.Key = *Key;
    } else if (const std::string* Saved = Inv.Value(kProfileKeyValue)) {
        V.Key = *Saved;
    } else if (auto FromEnvironment = Environment("TORVANE_ACCESS_KEY")) {
        V.Key = *FromEnvironment;
    } else {
        throw EUsageError("falta a chave de acesso: use --key-file ARQUIVO ou a variável "
                          "TORVANE_ACCESS_KEY");
    }

    const auto Optional = [&](const char* Option) {
        const std::string* Given = Inv.Value(Option);
        return Given ? *Given : std::string();
    };
    V.Destiny = Optional("destiny");
    V.Reference = Optional("reference");
    V.Protocol = Optional("protocol");
    V.Question = Optional("question");
    if (const std::string* File = Inv.Value("text-file"))
        V.Text = ReadWhole("text-file", *File, TFile::MaxSendMiB() * 1024 * 1024,
                           std::to_string(TFile::MaxSendMiB()) + " MiB (TORVANE_MAX_FILE_MB)");
    else
        V.Text = Optional("text");

    if (const std::string* Path = Inv.Value("file")) {
        TFileAttributes Attributes;
        try {
            TFile::MD5(*Path, Attributes, true);
        } catch (const EFileError& E) {
            throw EUsageError(std::string("--file: ") + E.what());
        }
        V.Base64 = Attributes.Base64();
        V.Type = Inv.Value("type") ? *Inv.Value("type") : Attributes.Type();
        V.Title = Inv.Value("title") ? *Inv.Value("title") : Attributes.Name();
    }
    return V;
}

TSharedText Call(TService Service, const TCallValues& V, const TCallContext& Context) {
    using S = TServiceValue;
    return TTorvane::Call(Service,
                          TServiceValues()
                              .set(S::App, NomeApp)
                              .set(S::AccessKey, V.Key)
                              .set(S::Line, V.Line)
                              .set(S::Destiny, V.Destiny)
                              .set(S::Reference, V.Reference)
                              .set(S::Text, V.Text)
                              .set(S::Protocol, V.Protocol)
                              .set(S::Question, V.Question)
                              .set(S::FileType, V.Type)
                              .set(S::FileBase64, V.Base64)
                              .set(S::FileTitle, V.Title),
                          V.Port, Context);
}

// One call with its exchange recorded: the answer's bytes as they came (the
// client's own result is their UTF-8 decoding) and what --verbose shows.
// Valid UTF-8 is its own decoding: both are then the same text, held once.
struct TCallResult {
    TSharedText Answer; // decoded, for the readings
    TSharedText Bytes;  // as received, for the raw output
};

// The exchange as a person reads it, secrets masked: "> " before what was
// sent, "< " before what came back.
std::string VerboseText(const TExchange& Exchange) {
    std::string Text;
    const TExchangeRequest& Request = Exchange.request;
    Text += "> " + Request.method + " " + Request.url.Masked() + "\n";
    for (const TMarkedHeader& Header : Request.headers)
        Text += "> " + Header.name + ": " + Header.value.Masked() + "\n";
    Text += ">\n";
    if (!Request.body.text.empty())
        Text += Request.body.Masked() + "\n";
    // The answer and the failure are the service's words, which may repeat the
    // secrets in any form: masked as the history masks them, then shown with
    // their control characters visible.
    const TEchoMask Echo(Exchange);
    if (Exchange.answer) {
        Text += "< " + EscapeControls(Echo.Scrubbed(Exchange.answer->statusLine), false) + "\n";
        for (const auto& [Name, Value] : Exchange.answer->headers)
            Text += "< " + EscapeControls(Echo.Scrubbed(Name), false) + ": " +
                    EscapeControls(Echo.Scrubbed(Value), false) + "\n";
        Text += "<\n";
        if (!Exchange.answer->body.empty())
            Text += EscapeControls(Echo.Scrubbed(Exchange.answer->body.view())) + "\n";
    }
    if (!Exchange.failure.empty())
        Text += "* " + EscapeControls(Echo.Scrubbed(Exchange.failure), false) + "\n";
    return Text;
}

// The observer runs before the call returns or throws, so --verbose and
// --timings show the exchange of a failed call too; a progress line on the
// terminal is cleared before them.
// With MaxTime, the call is cancelled once it has taken that long, whatever it
// is doing, and fails as a time-out.
// Echo receives the mask of the call's secrets, for whatever is printed of it
// afterwards.
TCallResult RecordedCall(const TInvocation& Inv, const TCallValues& Values, std::ostream& Err,
                         TEchoMask& Echo,
                         std::optional<std::chrono::milliseconds> MaxTime = std::nullopt) {
    std::optional<TSharedText> Received;
    TCallControl Control;
    TProgressLine Progress(Err, Inv.Mode != TOutputMode::Json && IsTerminalError(Err));
    TCallContext Context(Inv.Connection);
    Context.control = &Control;
    Context.progress = Progress.Observer();
    Context.observer = [&](TExchange&& Done) {
        Progress.Clear();
        Echo = TEchoMask(Done);
        if (Inv.Verbose)
            Err << VerboseText(Done);
        if (Inv.Value("timings"))
            Err << TimingsText(Done.timings);
        if (Done.answer)
            Received = std::move(Done.answer->body);
    };
    std::mutex Lock;
    std::condition_variable Ended;
    bool Done = false;
    std::atomic<bool> Expired{false};
    std::thread Watchdog;
    if (MaxTime)
        Watchdog = std::thread([&] {
            std::unique_lock Guard(Lock);
            if (!Ended.wait_for(Guard, *MaxTime, [&] { return Done; })) {
                Expired = true;
                Control.Cancel();
            }
        });
    const auto Finish = [&] {
        if (!Watchdog.joinable())
            return;
        {
            std::lock_guard Guard(Lock);
            Done = true;
        }
        Ended.notify_all();
        Watchdog.join();
    };
    TCallResult Result;
    try {
        Result.Answer = Call(Inv.Subcommand->Service, Values, Context);
    } catch (const ETorvaneCancelled&) {
        Finish();
        if (Expired) {
            std::ostringstream Limit;
            Limit << MaxTime->count() / 1000.0;
            throw ETorvaneTimeoutError("A chamada passou do limite de --max-time (" + Limit.str() +
                                       " s)");
        }
        throw;
    } catch (...) {
        Finish();
        throw;
    }
    Finish();
    Result.Bytes = Received ? std::move(*Received) : Result.Answer;
    return Result;
}

// The program (or curl command) of the request the call would send; nothing is
// sent. A file send's program reads the file named by --file when it runs.
std::string CodeOf(const TInvocation& Inv, TService Service, const TCallValues& Values) {
    std::optional<TExchange> Exchange;
    TCallControl Control;
    Control.Cancel();
    TCallContext Context(Inv.Connection);
    Context.control = &Control;
    Context.observer = [&](TExchange&& Done) { Exchange = std::move(Done); };
    try {
        Call(Service, Values, Context);
    } catch (const ETorvaneCancelled&) {
    }
    if (!Exchange)
        throw ETorvaneError("Não foi possível montar a requisição");
    TRenderOptions Options;
    if (const std::string* File = Inv.Value("file"))
        Options.filePath = *File;
    std::string Program = RenderCode(Inv.Code->language, *Exchange, Options);
    if (!Program.ends_with('\n'))
        Program += '\n';
    return Program;
}

// The record the presentation read, as the records write it.
std::optional<std::string> RecordJson(TService Service, TAnswerOutcome Outcome,
                                      const std::string& Answer) {
    if (Outcome == TAnswerOutcome::Envelope) {
        const auto Envelope = TRootException::FromJsonString(Answer);
        if (!Envelope)
            return std::nullopt;
        return Envelope->ToJsonString();
    }
    if (Outcome != TAnswerOutcome::Record)
        return std::nullopt;
    return RecordJsonOf(Service, Answer);
}

// A CR-joined text of the readings as lines for a terminal.
std::string AsLines(const QString& Text) {
    QString Result = Text;
    Result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return Result.toStdString() + "\n";
}

std::string AsLines(const QStringList& Lines) {
    std::string Result;
    for (const QString& Line : Lines)
        Result += Line.toStdString() + "\n";
    return Result;
}

// Prints one answer in the chosen form and returns the exit status it gives.
// What goes to standard error is the answer's words, masked as --verbose masks them.
int Show(const TInvocation& Inv, const TCallResult& Call, const TPresentation& Presentation,
         std::ostream& Out, std::ostream& Err, const TEchoMask& Echo) {
    const TService Service = Inv.Subcommand->Service;
    const std::string& Answer = Call.Answer;
    switch (Inv.Mode) {
    case TOutputMode::Raw:
        Out.write(Call.Bytes.str().data(), static_cast<std::streamsize>(Call.Bytes.size()));
        break;
    case TOutputMode::Reading:
        if (Presentation.Outcome != TAnswerOutcome::Envelope)
            Out << AsLines(Presentation.Reading.Lines());
        break;
    case TOutputMode::Json:
        if (auto Json = RecordJson(Service, Presentation.Outcome, Answer))
            Out << *Json << "\n";
        break;
    }
    Out.flush();
    switch (Presentation.Outcome) {
    case TAnswerOutcome::Record:
        return CliExit::Success;
    case TAnswerOutcome::Envelope:
        Err << EscapeControls(Echo.Scrubbed(AsLines(Presentation.ErrorSummary)));
        return CliExit::Envelope;
    case TAnswerOutcome::Neither:
        Err << EscapeControls(Echo.Scrubbed(AsLines(Presentation.LastResort)));
        return CliExit::Neither;
    }
    return CliExit::Neither;
}

// Whether a status answer shows the end of a wait: the message sent, the
// question answered or expired.
bool Settled(TService Service, const std::string& Answer) {
    if (Service == TService::MessageSearch) {
        const auto Record = TRootMessageSearch::FromJsonString(Answer);
        return Record && Record->sent();
    }
    const auto Record = TRootQuestionSearch::FromJsonString(Answer);
    return Record && Record->sent() && (Record->question_expired() || Record->question_answer());
}

// The state line printed at each change while waiting.
std::string StateLine(const TPresentation& Presentation) {
    QStringList Lines = Presentation.Reading.Lines();
    Lines.removeAll(QString());
    return Lines.join(QLatin1Char(' ')).toStdString() + "\n";
}

int Run(const TInvocation& Typed, std::ostream& Out, std::ostream& Err) {
    const TInvocation Inv = WithConnectionChoices(Typed, Err);
    const TCallValues Values = Resolve(Inv, Err);
    const TService Service = Inv.Subcommand->Service;
    const TRegionalText Forms{QLocale::system()};
    // The waits below read the records' Boolean texts too, in the same forms.
    const TDecimalSeparatorScope Separator(Forms.DecimalPoint().toStdString());

    if (Inv.Code) {
        Out << CodeOf(Inv, Service, Values);
        return CliExit::Success;
    }
    // What an answer makes the run print on standard error is masked as
    // --verbose masks the exchange.
    TEchoMask Echo;
    std::optional<std::chrono::milliseconds> MaxTime;
    if (Inv.Value("max-time"))
        MaxTime = Seconds(Inv, "max-time", 0);
    if (!Inv.Wait) {
        const TCallResult Result = RecordedCall(Inv, Values, Err, Echo, MaxTime);
        return Show(Inv, Result, Present(Service, Result.Answer, Forms), Out, Err, Echo);
    }

    const auto Interval = Seconds(Inv, "interval", 1);
    const auto Timeout = Seconds(Inv, "timeout", 300);
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    std::string LastState;
    for (;;) {
        const TCallResult Result = RecordedCall(Inv, Values, Err, Echo, MaxTime);
        const TPresentation Presentation = Present(Service, Result.Answer, Forms);
        if (Presentation.Outcome != TAnswerOutcome::Record)
            return Show(Inv, Result, Presentation, Out, Err, Echo);
        const std::string State = StateLine(Presentation);
        if (State != LastState) {
            Err << Echo.Scrubbed(State);
            LastState = State;
        }
        if (Settled(Service, Result.Answer))
            return Show(Inv, Result, Presentation, Out, Err, Echo);
        if (std::chrono::steady_clock::now() + Interval > Deadline) {
            Show(Inv, Result, Presentation, Out, Err, Echo);
            Err << "torvane: tempo de espera esgotado (--timeout " << Timeout.count() / 1000.0
                << " s)\n";
            return CliExit::WaitTimeout;
        }
        std::this_thread::sleep_for(Interval);
    }
}

} // namespace

int RunCli(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    if (!Args.empty() && Args[0] == "profile")
        return RunProfileCommand(Args, Out, Err);
    // A failure comes from the client with the service's echo of the call's
    // secrets masked, as --verbose masks the exchange.
    try {
        const TInvocation Inv = ParseCommandLine(Args);
        if (Inv.Help) {
            Out << UsageText(Inv.Subcommand);
            return CliExit::Success;
        }
        if (Inv.Version) {
            Out << VersionText();
            return CliExit::Success;
        }
        return Run(Inv, Out, Err);
    } catch (const EUsageError& E) {
        Err << "torvane: " << E.what() << "\nUse \"torvane --help\" para ver as opções.\n";
        return CliExit::Usage;
    } catch (const ESettingError& E) {
        // A setting the call cannot be made with, as a wrong option would be.
        Err << "torvane: " << EscapeControls(E.what(), false) << "\n";
        return CliExit::Usage;
    } catch (const ETorvaneHttpError& E) {
        Err << "torvane: o serviço respondeu " << EscapeControls(E.what(), false) << "\n";
        if (!E.body().empty()) {
            Err << EscapeControls(E.body());
            if (!E.body().ends_with('\n'))
                Err << "\n";
        }
        return CliExit::HttpStatus;
    } catch (const ETorvaneError& E) {
        Err << "torvane: " << EscapeControls(E.what(), false) << "\n";
        return CliExit::Connection;
    } catch (const std::exception& E) {
        // Nothing else is expected to leave a run; say what it was rather than abort.
        Err << "torvane: " << EscapeControls(E.what(), false) << "\n";
        return CliExit::Neither;
    }
}
