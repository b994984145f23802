// Presenting a large conversations answer in the short-reading memo, against
// setting the same final text in the memo in one call.
//
// The subject is the tab's reading as the Execute handler runs it after the
// call returns: the answer read into its record, the lines built with the
// regional date-time texts, and the memo written. It is called directly with
// the answer text rather than through a loopback round trip, so that the figure
// measures the presentation alone; the transfer of the answer is the client's
// own benchmark.
#include "figures.h"
#include "readings/uPresentation.h"
#include "readings/uRegionalText.h"
#include "shell/uMemo.h"

#include <QApplication>
#include <QLocale>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
            .Reading.join(QLatin1Char('\n'));
    }();
    return Text;
}

void BM_PresentConversations(benchmark::State& State) {
    QPlainTextEdit Memo;
    qsizetype Lines = 0;
    for (auto _ : State) {
        Memo.clear();
        const TPresentation Presentation =
            Present(TService::RequestsStart, Answer(), TRegionalText());
        SetMemoText(&Memo, Presentation.ShownReading().join(QLatin1Char('\n')));
        Lines = Memo.document()->blockCount();
    }
    State.counters["lines"] = static_cast<double>(Lines);
}

void BM_SetFinalTextOnce(benchmark::State& State) {
    QPlainTextEdit Memo;
    const QString& Text = FinalText();
    for (auto _ : State) {
        Memo.clear();
        Memo.setPlainText(Text);
        benchmark::DoNotOptimize(Memo.document()->blockCount());
    }
}

} // namespace

BENCHMARK(BM_PresentConversations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetFinalTextOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication Application(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    ApplyRegionalSettings();
    return torvane_bench::RunFigures(
        argc, argv,
        {{"conversations reading in the memo vs setting its final text once",
          "BM_PresentConversations/real_time", "BM_SetFinalTextOnce/real_time", "", true, 2.0}});
}
