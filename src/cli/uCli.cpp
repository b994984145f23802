#include "cli/uCli.h"

#include "cli/uCliOptions.h"
#include "client/uAddress.h"
#include "client/uCallControl.h"
#include "client/uRender.h"
#include "client/uTorvane.h"
#include "readings/uPresentation.h"
#include "readings/uRegionalText.h"
#include "records/uTorvane_Class_JSON_Broadcast_Search.h"
#include "records/uTorvane_Class_JSON_Check_Credits.h"
#include "records/uTorvane_Class_JSON_Default.h"
#include "records/uTorvane_Class_JSON_Exception.h"
#include "records/uTorvane_Class_JSON_Group_Search.h"
#include "records/uTorvane_Class_JSON_Message_Search.h"
#include "records/uTorvane_Class_JSON_Question_Search.h"
#include "records/uTorvane_Class_JSON_Search_Requests.h"
#include "tools/uFile.h"

#include <QLocale>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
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

std::optional<std::string> Environment(const char* Name) {
    const char* Value = std::getenv(Name);
    if (Value == nullptr || *Value == '\0')
        return std::nullopt;
    return std::string(Value);
}

// The whole content of a file, or of standard input for "-".
std::string ReadWhole(const std::string& Option, const std::string& Path) {
    if (Path == "-")
        return std::string(std::istreambuf_iterator<char>(std::cin), {});
    std::ifstream In(Path, std::ios::binary);
    if (!In) {
        const int Error = errno;
        std::string Why = Error == ENOENT   ? "o arquivo não existe"
                          : Error == EACCES ? "sem permissão de leitura"
                                            : std::strerror(Error);
        throw EUsageError("não foi possível ler o arquivo de --" + Option + " \"" + Path +
                          "\": " + Why);
    }
    std::string Content((std::istreambuf_iterator<char>(In)), {});
    if (In.bad())
        throw EUsageError("não foi possível ler o arquivo de --" + Option + " \"" + Path + "\"");
    return Content;
}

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
        V.Key = ReadWhole("key-file", *File);
        // The line break that ends the file's last line is not part of the key.
        if (V.Key.ends_with('\n'))
            V.Key.pop_back();
        if (V.Key.ends_with('\r'))
            V.Key.pop_back();
    } else if (const std::string* Key = Inv.Value("key")) {
        Err << "torvane: aviso: a chave dada em --key fica visível na lista de processos; "
               "prefira --key-file ou a variável TORVANE_ACCESS_KEY\n";
        V.Key = *Key;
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
        V.Text = ReadWhole("text-file", *File);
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

std::string Call(TService Service, const TCallValues& V) {
    switch (Service) {
    case TService::MessageSend:
        return TTorvane::Enviar_Mensagem(NomeApp, V.Key, V.Line, V.Destiny, V.Reference, V.Text,
                                         V.Port);
    case TService::MessageSearch:
        return TTorvane::Consultar_Protocolo(NomeApp, V.Key, V.Line, V.Protocol, V.Port);
    case TService::CheckCredits:
        return TTorvane::Consultar_Creditos(V.Line, V.Key, V.Port);
    case TService::FileSend:
        return TTorvane::Enviar_Arquivo(NomeApp, V.Key, V.Line, V.Destiny, V.Reference, V.Type,
                                        V.Base64, V.Title, V.Text, V.Port);
    case TService::QuestionSend:
        return TTorvane::Enviar_Pergunta(NomeApp, V.Key, V.Line, V.Destiny, V.Reference, V.Text,
                                         V.Question, V.Port);
    case TService::QuestionSearch:
        return TTorvane::Consultar_Resposta(NomeApp, V.Key, V.Line, V.Protocol, V.Port);
    case TService::RequestsStart:
        return TTorvane::Consultar_Acionamentos(NomeApp, V.Key, V.Line, V.Port);
    case TService::GroupSearch:
        return TTorvane::Lista_Grupos(NomeApp, V.Key, V.Line, V.Port);
    case TService::BroadcastSearch:
        return TTorvane::Listas_de_Transmissao(NomeApp, V.Key, V.Line, V.Port);
    }
    return {};
}

// One call with its exchange recorded: the answer's bytes as they came (the
// client's own result is their UTF-8 decoding) and what --verbose shows.
struct TCallResult {
    std::string Answer; // decoded, for the readings
    std::string Bytes;  // as received, for the raw output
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
    if (Exchange.answer) {
        Text += "< " + Exchange.answer->statusLine + "\n";
        for (const auto& [Name, Value] : Exchange.answer->headers)
            Text += "< " + Name + ": " + Value + "\n";
        Text += "<\n";
        if (!Exchange.answer->body.empty())
            Text += Exchange.answer->body + "\n";
    }
    if (!Exchange.failure.empty())
        Text += "* " + Exchange.failure + "\n";
    return Text;
}

// The observer runs before the call returns or throws, so --verbose shows the
// exchange of a failed call too.
TCallResult RecordedCall(TService Service, const TCallValues& Values, bool Verbose,
                         std::ostream& Err) {
    std::optional<std::string> Received;
    const TCallScope Scope(nullptr, [&](TExchange&& Done) {
        if (Verbose)
            Err << VerboseText(Done);
        if (Done.answer)
            Received = std::move(Done.answer->body);
    });
    TCallResult Result;
    Result.Answer = Call(Service, Values);
    Result.Bytes = Received ? std::move(*Received) : Result.Answer;
    return Result;
}

// The program (or curl command) of the request the call would send; nothing is
// sent. A file send's program reads the file named by --file when it runs.
std::string CodeOf(const TInvocation& Inv, TService Service, const TCallValues& Values) {
    std::optional<TExchange> Exchange;
    TCallControl Control;
    Control.Cancel();
    {
        const TCallScope Scope(&Control, [&](TExchange&& Done) { Exchange = std::move(Done); });
        try {
            Call(Service, Values);
        } catch (const ETorvaneCancelled&) {
        }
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

template <class T> std::optional<std::string> JsonOf(const std::string& Answer) {
    const auto Record = T::FromJsonString(Answer);
    if (!Record)
        return std::nullopt;
    return Record->ToJsonString();
}

// The record the presentation read, as the records write it.
std::optional<std::string> RecordJson(TService Service, TAnswerOutcome Outcome,
                                      const std::string& Answer) {
    if (Outcome == TAnswerOutcome::Envelope)
        return JsonOf<TRootException>(Answer);
    if (Outcome != TAnswerOutcome::Record)
        return std::nullopt;
    switch (Service) {
    case TService::MessageSend:
    case TService::FileSend:
    case TService::QuestionSend:
        return JsonOf<TRootDefault>(Answer);
    case TService::MessageSearch:
        return JsonOf<TRootMessageSearch>(Answer);
    case TService::CheckCredits:
        return JsonOf<TRootCheckCredits>(Answer);
    case TService::QuestionSearch:
        return JsonOf<TRootQuestionSearch>(Answer);
    case TService::RequestsStart:
        return JsonOf<TRootSearchRequests>(Answer);
    case TService::GroupSearch:
        return JsonOf<TRootGroupSearch>(Answer);
    case TService::BroadcastSearch:
        return JsonOf<TRootBroadcastSearch>(Answer);
    }
    return std::nullopt;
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
int Show(const TInvocation& Inv, const TCallResult& Call, const TPresentation& Presentation,
         std::ostream& Out, std::ostream& Err) {
    const TService Service = Inv.Subcommand->Service;
    const std::string& Answer = Call.Answer;
    switch (Inv.Mode) {
    case TOutputMode::Raw:
        Out.write(Call.Bytes.data(), static_cast<std::streamsize>(Call.Bytes.size()));
        break;
    case TOutputMode::Reading:
        if (Presentation.Outcome != TAnswerOutcome::Envelope)
            Out << AsLines(Presentation.Reading);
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
        Err << AsLines(Presentation.ErrorSummary);
        return CliExit::Envelope;
    case TAnswerOutcome::Neither:
        Err << AsLines(Presentation.LastResort);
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
    QStringList Lines = Presentation.Reading;
    Lines.removeAll(QString());
    return Lines.join(QLatin1Char(' ')).toStdString() + "\n";
}

int Run(const TInvocation& Inv, std::ostream& Out, std::ostream& Err) {
    const TCallValues Values = Resolve(Inv, Err);
    const TService Service = Inv.Subcommand->Service;
    const TRegionalText Forms{QLocale::system()};

    if (Inv.Code) {
        Out << CodeOf(Inv, Service, Values);
        return CliExit::Success;
    }
    if (!Inv.Wait) {
        const TCallResult Result = RecordedCall(Service, Values, Inv.Verbose, Err);
        return Show(Inv, Result, Present(Service, Result.Answer, Forms), Out, Err);
    }

    const auto Interval = Seconds(Inv, "interval", 1);
    const auto Timeout = Seconds(Inv, "timeout", 300);
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    std::string LastState;
    for (;;) {
        const TCallResult Result = RecordedCall(Service, Values, Inv.Verbose, Err);
        const TPresentation Presentation = Present(Service, Result.Answer, Forms);
        if (Presentation.Outcome != TAnswerOutcome::Record)
            return Show(Inv, Result, Presentation, Out, Err);
        const std::string State = StateLine(Presentation);
        if (State != LastState) {
            Err << State;
            LastState = State;
        }
        if (Settled(Service, Result.Answer))
            return Show(Inv, Result, Presentation, Out, Err);
        if (std::chrono::steady_clock::now() + Interval > Deadline) {
            Show(Inv, Result, Presentation, Out, Err);
            Err << "torvane: tempo de espera esgotado (--timeout " << Timeout.count() / 1000.0
                << " s)\n";
            return CliExit::WaitTimeout;
        }
        std::this_thread::sleep_for(Interval);
    }
}

} // namespace

int RunCli(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    try {
        const TInvocation Inv = ParseCommandLine(Args);
        if (Inv.Help) {
            Out << UsageText();
            return CliExit::Success;
        }
        if (Inv.Version) {
            Out << "torvane 1.0\n";
            return CliExit::Success;
        }
        return Run(Inv, Out, Err);
    } catch (const EUsageError& E) {
        Err << "torvane: " << E.what() << "\nUse \"torvane --help\" para ver as opções.\n";
        return CliExit::Usage;
    } catch (const ETorvaneHttpError& E) {
        Err << "torvane: o serviço respondeu " << E.what() << "\n";
        if (!E.body().empty()) {
            Err << E.body();
            if (!E.body().ends_with('\n'))
                Err << "\n";
        }
        return CliExit::HttpStatus;
    } catch (const ETorvaneError& E) {
        Err << "torvane: " << E.what() << "\n";
        return CliExit::Connection;
    } catch (const std::exception& E) {
        // Nothing else is expected to leave a run; say what it was rather than abort.
        Err << "torvane: " << E.what() << "\n";
        return CliExit::Neither;
    }
}
