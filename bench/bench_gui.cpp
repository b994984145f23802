// The window's presentation and calls:
// - a large conversations answer presented in the short-reading memo, against
//   setting the same final text in the memo in one call;
// - a 5 MB one-line answer shown and painted in memService, against the same
//   bytes with a line break every 100 characters;
// - the credits call through the window's Execute (worker thread, queued
//   outcome, busy state, presentation), and through the call runner alone,
//   each against the same call and presentation made directly on the
//   window's thread;
// - the longest gap of a 10 ms timer while the window receives and shows a
//   5 MB listing answer (target under 250 ms), and the same timer's longest
//   gap with no call.
//
// About the first figure:
// The subject is the tab's reading as the Execute handler runs it after the
// call returns: the answer read into its record, the lines built with the
// regional date-time texts, and the memo written. It is called directly with
// the answer text rather than through a loopback round trip, so that the figure
// measures the presentation alone; the transfer of the answer is the client's
// own benchmark.
#include "client/uTorvane.h"
#include "event_gap.h"
#include "figures.h"
#include "readings/uPresentation.h"
#include "readings/uRegionalText.h"
#include "shell/uCallRunner.h"
#include "shell/uMain.h"
#include "shell/uMemo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {

int Conversations() {
    return torvane_bench::Smoke() ? 200 : 10000;
}

// Conversations of two messages each: seven lines apiece in the reading.
const std::string& Answer() {
    static const std::string Text = [] {
        std::string Result = "{\"root\":[";
        char Buffer[512];
        for (int I = 0; I < Conversations(); ++I) {
            const int Day = 1 + I % 28;
            const int Minute = I % 60;
            std::snprintf(Buffer, sizeof Buffer,
                          "%s{\"phone\":\"55119%08d\",\"message_datehour_first\":"
                          "\"2019-08-%02dT15:%02d:01\",\"message_datehour_last\":"
                          "\"2019-08-%02dT18:%02d:18\",\"messages\":["
                          "{\"id\":\"%d\",\"datehour\":\"2019-08-%02dT15:%02d:01\","
                          "\"message\":\"Oi, tudo bem? Mensagem %d\"},"
                          "{\"id\":\"%d\",\"datehour\":\"2019-08-%02dT18:%02d:18\","
                          "\"message\":\"Boa tarde, ainda aguardo a resposta.\"}],"
                          "\"messages_count\":2}",
                          I == 0 ? "" : ",", I, Day, Minute, Day, Minute, 2 * I, Day, Minute, I,
                          2 * I + 1, Day, Minute);
            Result += Buffer;
        }
        Result += "]}";
        return Result;
    }();
    return Text;
}

// The reading's final text, made once by the presentation itself.
const QString& FinalText() {
    static const QString Text = [] {
        return Present(TService::RequestsStart, Answer(), TRegionalText())
            .Reading.Lines()
            .join(QLatin1Char('\n'));
    }();
    return Text;
}

double ThreadCpuMs() {
    timespec Now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    return static_cast<double>(Now.tv_sec) * 1e3 + static_cast<double>(Now.tv_nsec) / 1e6;
}

double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    const std::size_t N = Values.size();
    return N % 2 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
}

// The reading presented and set in the memo, against its final text set in the
// memo in one call: the two in turns, in alternating order, each round in a
// memo just emptied, and the figure the ratio of the medians. Both do all their
// work on this thread, so each is timed by this thread's processor time: other
// processes on a shared machine then weigh on neither, and two runs of one
// build agree. The wall-clock medians are printed beside it.
void BM_PresentConversationsVsFinalText(benchmark::State& State) {
    QPlainTextEdit Memo;
    const QString& Final = FinalText();
    const auto Reading = [&] {
        const TPresentation Presentation =
            Present(TService::RequestsStart, Answer(), TRegionalText());
        SetMemoText(&Memo, Presentation.Shown().Text());
    };
    const auto Once = [&] { Memo.setPlainText(Final); };
    struct TTimes {
        std::vector<double> Cpu, Wall;
    } ReadingTimes, OnceTimes;
    const auto Timed = [&](const auto& Work, TTimes& Into) {
        Memo.clear();
        QElapsedTimer Wall;
        Wall.start();
        const double Cpu = ThreadCpuMs();
        Work();
        benchmark::DoNotOptimize(Memo.document()->blockCount());
        Into.Cpu.push_back(ThreadCpuMs() - Cpu);
        Into.Wall.push_back(static_cast<double>(Wall.nsecsElapsed()) / 1e6);
    };
    const int Rounds = torvane_bench::Smoke() ? 2 : 15;
    for (auto _ : State) {
        for (int Round = 0; Round < Rounds; ++Round) {
            if (Round % 2 == 0) {
                Timed(Reading, ReadingTimes);
                Timed(Once, OnceTimes);
            } else {
                Timed(Once, OnceTimes);
                Timed(Reading, ReadingTimes);
            }
        }
    }
    State.counters["lines"] = static_cast<double>(Memo.document()->blockCount());
    State.counters["reading_cpu_ms"] = Median(ReadingTimes.Cpu);
    State.counters["once_cpu_ms"] = Median(OnceTimes.Cpu);
    State.counters["reading_wall_ms"] = Median(ReadingTimes.Wall);
    State.counters["once_wall_ms"] = Median(OnceTimes.Wall);
    State.counters["ratio"] = Median(ReadingTimes.Cpu) / Median(OnceTimes.Cpu);
}

// A listing answer of about Bytes bytes, on one line as the services send it.
std::string GroupsAnswer(std::size_t Bytes) {
    std::string Text = "{\"root\":[";
    char Buffer[128];
    for (int I = 0; Text.size() < Bytes; ++I) {
        std::snprintf(Buffer, sizeof Buffer,
                      "%s{\"id\":\"%d\",\"descricao\":\"Grupo de atendimento numero %d\"}",
                      I == 0 ? "" : ",", 1000 + I, I);
        Text += Buffer;
    }
    return Text + "]}";
}

std::size_t BigAnswerBytes() {
    return torvane_bench::Smoke() ? 200'000 : 5'000'000;
}

// The program's main window, shown (offscreen), with its port set to Port.
std::unique_ptr<TForm1> ShownWindow(int Port) {
    auto Window = std::make_unique<TForm1>();
    Form1 = Window.get();
    Window->show();
    QApplication::processEvents();
    Window->findChild<QLineEdit*>(QStringLiteral("edtService_Port"))
        ->setText(QString::number(Port));
    return Window;
}

// A loopback service that answers every request with one fixed body.
class TFixedService {
public:
    explicit TFixedService(std::string Body) : FBody(std::move(Body)) {
        const auto Handler = [this](const httplib::Request&, httplib::Response& Response) {
            Response.set_content(FBody, "application/json; charset=utf-8");
        };
        FServer.Get(".*", Handler);
        FServer.Post(".*", Handler);
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        while (!FServer.is_running())
            std::this_thread::yield();
    }
    ~TFixedService() {
        FServer.stop();
        FThread.join();
    }
    int Port() const { return FPort; }

private:
    std::string FBody;
    httplib::Server FServer;
    std::thread FThread;
    int FPort = 0;
};

// Clicks an Execute button and runs the event loop until its call has ended.
void ExecuteAndWait(TForm1& Window, const char* Button) {
    QEventLoop Loop;
    QObject::connect(&Window, &TForm1::CallEnded, &Loop, &QEventLoop::quit);
    Window.findChild<QPushButton*>(QString::fromLatin1(Button))->click();
    if (Window.CallRunning())
        Loop.exec();
}

void ShowInMemService(benchmark::State& State, const std::string& Answer) {
    auto Window = ShownWindow(0);
    auto* Memo = Window->findChild<QPlainTextEdit*>(QStringLiteral("memService"));
    const QString Text = QString::fromStdString(Answer);
    for (auto _ : State) {
        SetMemoText(Memo, Text);
        Memo->viewport()->repaint();
        State.PauseTiming();
        SetMemoText(Memo, QString());
        State.ResumeTiming();
    }
    Form1 = nullptr;
}

void BM_OneLineAnswerInMemService(benchmark::State& State) {
    ShowInMemService(State, GroupsAnswer(BigAnswerBytes()));
}

void BM_BrokenAnswerInMemService(benchmark::State& State) {
    const std::string OneLine = GroupsAnswer(BigAnswerBytes());
    std::string Broken;
    for (std::size_t I = 0; I < OneLine.size(); I += 100)
        Broken += OneLine.substr(I, 100) + "\n";
    ShowInMemService(State, Broken);
}

const std::string CreditsAnswer = R"({"control":"1","remaining":250})";

void BM_CreditsThroughExecute(benchmark::State& State) {
    TFixedService Service(CreditsAnswer);
    auto Window = ShownWindow(Service.Port());
    for (auto _ : State)
        ExecuteAndWait(*Window, "btnExecuteService3");
    Form1 = nullptr;
}

// The credits service and the shown window whose two result memos the
// benchmarks below fill by hand, the way the window presents an answer.
class TCreditsByHand {
public:
    TCreditsByHand()
        : FWindow(ShownWindow(FService.Port())),
          FAnswer(FWindow->findChild<QPlainTextEdit*>(QStringLiteral("memService"))),
          FReading(
              FWindow->findChild<QPlainTextEdit*>(QStringLiteral("memService_TratamentoSimples"))),
          FPort(std::to_string(FService.Port())) {}
    ~TCreditsByHand() { Form1 = nullptr; }

    const std::string& Port() const { return FPort; }

    // Empties both memos, as a click does.
    void Clear() {
        SetMemoText(FAnswer, QString());
        SetMemoText(FReading, QString());
    }

    // Reads the answer and puts it and its reading in the memos.
    void Show(const std::string& Answer) {
        const TPresentation Shown = Present(TService::CheckCredits, Answer, TRegionalText());
        SetMemoText(FAnswer, Shown.Answer);
        SetMemoText(FReading, Shown.Shown().Text());
    }

private:
    TFixedService FService{CreditsAnswer};
    std::unique_ptr<TForm1> FWindow;
    QPlainTextEdit* FAnswer;
    QPlainTextEdit* FReading;
    std::string FPort;
};

// The same call and presentation through the call runner alone: the worker
// hop without the window's busy state and wait indication.
void BM_CreditsThroughRunner(benchmark::State& State) {
    TCreditsByHand Bench;
    const std::string& Port = Bench.Port();
    TCallRunner Runner;
    for (auto _ : State) {
        Bench.Clear();
        QEventLoop Loop;
        Runner.Start([&Port](const TCallContext& Context) {
                         return TTorvane::Consultar_Creditos("", "", Port, Context);
                     },
                     [&](TCallOutcome Outcome) {
                         Bench.Show(Outcome.Answer);
                         Loop.quit();
                     });
        Loop.exec();
    }
}

// The same call and presentation made directly, as the window did on its own
// thread before the call had a worker.
void BM_CreditsDirect(benchmark::State& State) {
    TCreditsByHand Bench;
    for (auto _ : State) {
        Bench.Clear();
        Bench.Show(TTorvane::Consultar_Creditos("", "", Bench.Port()));
        // What the handler left to repaint, as the event loop did after it.
        QApplication::processEvents();
    }
}

void BM_StallWhileShowingABigAnswer(benchmark::State& State) {
    TFixedService Service(GroupsAnswer(BigAnswerBytes()));
    auto Window = ShownWindow(Service.Port());
    double Longest = 0;
    for (auto _ : State)
        Longest = std::max(Longest, torvane_bench::LongestTimerGap(
                                        [&] { ExecuteAndWait(*Window, "btnExecuteService8"); }));
    State.counters["stall_ms"] = Longest;
    Form1 = nullptr;
}

// A 5 MB credits answer (its reading one line): what showing the answer itself
// costs the event loop, without a reading of hundreds of thousands of lines.
void BM_StallWhileShowingABigShortReadAnswer(benchmark::State& State) {
    const std::string Padding(BigAnswerBytes(), 'x');
    TFixedService Service(R"({"control":"1","remaining":250,"note":")" + Padding + "\"}");
    auto Window = ShownWindow(Service.Port());
    double Longest = 0;
    for (auto _ : State)
        Longest = std::max(Longest, torvane_bench::LongestTimerGap(
                                        [&] { ExecuteAndWait(*Window, "btnExecuteService3"); }));
    State.counters["stall_ms"] = Longest;
    Form1 = nullptr;
}

void BM_StallWithNoCall(benchmark::State& State) {
    auto Window = ShownWindow(0);
    double Longest = 0;
    for (auto _ : State)
        Longest = std::max(Longest, torvane_bench::LongestTimerGap([] {
                               QEventLoop Idle;
                               QTimer::singleShot(300, &Idle, &QEventLoop::quit);
                               Idle.exec();
                           }));
    State.counters["stall_ms"] = Longest;
    Form1 = nullptr;
}

} // namespace

BENCHMARK(BM_PresentConversationsVsFinalText)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_OneLineAnswerInMemService)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrokenAnswerInMemService)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CreditsThroughExecute)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CreditsThroughRunner)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CreditsDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StallWhileShowingABigAnswer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_StallWhileShowingABigShortReadAnswer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_StallWithNoCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication Application(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    ApplyRegionalSettings();
    // Made before either is timed: the heap grows to the reading's size once,
    // instead of in whichever benchmark happens to run first.
    FinalText();
    return torvane_bench::RunFigures(
        argc, argv,
        {{"conversations reading in the memo vs setting its final text once",
          "BM_PresentConversationsVsFinalText/iterations:1/real_time", "", "ratio", true, 1.1},
         {"5 MB one-line answer shown in memService vs the same with a break every 100 characters",
          "BM_OneLineAnswerInMemService/real_time", "BM_BrokenAnswerInMemService/real_time", "",
          true, 1.3},
         {"credits call through Execute's worker vs made directly on the window's thread",
          "BM_CreditsThroughExecute/real_time", "BM_CreditsDirect/real_time", "", true, 1.2},
         {"credits call through the call runner's worker vs made directly on the window's thread",
          "BM_CreditsThroughRunner/real_time", "BM_CreditsDirect/real_time", "", true, 1.2},
         {"longest event-loop stall (ms) while a 5 MB listing answer is received and shown",
          "BM_StallWhileShowingABigAnswer/iterations:3/real_time", "", "stall_ms", true, 250},
         {"longest event-loop stall (ms) while a 5 MB credits answer (one reading line) is "
          "received and shown",
          "BM_StallWhileShowingABigShortReadAnswer/iterations:3/real_time", "", "stall_ms", true,
          250},
         {"longest event-loop stall (ms) of the same timer with no call",
          "BM_StallWithNoCall/iterations:3/real_time", "", "stall_ms", true, 250}});
}
