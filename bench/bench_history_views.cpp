// Opening a large answer in the history window's Pretty and Tree views: the
// longest the event loop waits while a 50 MB listing (2 MB in the smoke run) is
// read and both views are shown, and the resident memory the opening adds, as
// a multiple of the body's size.
#include "event_gap.h"
#include "figures.h"

#include "shell/uHistory.h"
#include "shell/uHistoryViews.h"

#include <QApplication>
#include <QEventLoop>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

// A conversations listing as the search services answer it.
std::string Listing(std::size_t bytes) {
    std::string body = "{\"conversations\":[";
    for (std::size_t i = 0; body.size() < bytes; ++i) {
        if (i > 0)
            body += ',';
        body += "{\"id\":\"" + std::to_string(100000 + i) +
                "\",\"destiny\":\"5511930004321\",\"status\":3,\"read\":true,"
                "\"date\":\"2026-12-14T03:00:00Z\",\"text\":\"Olá, a mensagem de número " +
                std::to_string(i) + " chegou\",\"tags\":[\"a\",\"b\"],\"price\":0.075}";
    }
    return body + "]}";
}

TExchange ListingCall(std::string body) {
    TExchange x;
    x.operation = "Pesquisar_Conversas";
    x.service = "/services/group_search";
    x.request.method = "GET";
    x.request.target = "/services/group_search?line=5511940001234";
    x.request.url.text = "http://127.0.0.1:13005" + x.request.target;
    x.request.sent = true;
    x.answer.emplace();
    x.answer->status = 200;
    x.answer->statusLine = "HTTP/1.1 200 OK";
    x.answer->headers = {{"Content-Type", "application/json; charset=utf-8"}};
    x.answer->body = TSharedText(std::move(body));
    x.outcome = EExchangeOutcome::Answered;
    return x;
}

// Runs the event loop until `step` says the work is done, asking it again at
// every turn of a 10 ms timer.
template <class F> void RunUntil(F&& step) {
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (step())
            loop.quit();
    });
    poll.start();
    loop.exec();
}

void BM_OpenPrettyAndTreeOfAListing(benchmark::State& state) {
    const std::size_t size = torvane_bench::Smoke() ? (2u << 20) : (50u << 20);
    const std::string body = Listing(size);
    double stall = 0, memory = 0;
    for (auto _ : state) {
        // The window comes up empty and on Pretty, as an operator leaves it;
        // then the listing arrives, kept on disk as the window keeps it.
        QTemporaryDir folder;
        THistory history(nullptr, folder.path().toStdString() + "/torvane-demo/history.db");
        TfrmHistory* window = history.Window();
        window->show();
        TAnswerViews* views = window->AnswerViews();
        views->SetView(TAnswerViews::ViewPretty);
        history.Observer()(ListingCall(body));
        history.Store().Flush();
        QApplication::processEvents();
        torvane_bench::ResetResidentPeak();
        const std::size_t before = torvane_bench::StatusBytes("VmRSS:");
        int step = 0;
        // Selecting the call reads its record and starts Pretty; once it is
        // read, the tree is shown, and then its first level opened.
        QTimer::singleShot(0, window, [window] { window->Reload(); });
        stall = std::max(stall, torvane_bench::LongestTimerGap([&] {
                             RunUntil([&] {
                                 if (step == 0 && views->Json() != nullptr) {
                                     views->SetView(TAnswerViews::ViewTree);
                                     step = 1;
                                 } else if (step == 1) {
                                     views->Tree()->expand(views->Tree()->model()->index(0, 0));
                                     step = 2;
                                 } else if (step == 2) {
                                     return true;
                                 }
                                 return false;
                             });
                         }));
        const std::size_t peak = torvane_bench::StatusBytes("VmHWM:");
        memory = std::max(memory, static_cast<double>(peak - before) / static_cast<double>(size));
        if (views->Json() == nullptr)
            state.SkipWithError("the listing was not read as JSON");
    }
    state.counters["stall_ms"] = stall;
    state.counters["peak_per_body"] = memory;
}

BENCHMARK(BM_OpenPrettyAndTreeOfAListing)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    const char* const name = "BM_OpenPrettyAndTreeOfAListing/iterations:2/real_time";
    return torvane_bench::RunFigures(
        argc, argv,
        {{"longest event-loop stall (ms) opening Pretty and Tree of a 50 MB listing", name, "",
          "stall_ms", true, 250},
         {"resident memory added opening Pretty and Tree of a 50 MB listing, per body byte", name,
          "", "peak_per_body", true, 3.0}});
}
