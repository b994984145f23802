// Cost of the request history on the calls: the same calls to the same loopback
// server with and without the history's observer, which receives each
// exchange, masks its secrets and has it stored in SQLite. A recorded run's
// time ends only when the store has written it, so the figures hold the whole
// cost of recording and storing, not a queue that is still filling: first as
// the window has it (the store writing while the next calls go on), then with
// every call waiting for its own write.
#include "figures.h"
#include "loopback.h"

#include "client/uCallControl.h"
#include "client/uTorvane.h"
#include "shell/uHistory.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>

namespace {

using namespace torvane_bench;

// Base64 text in lines of 76 characters, as the file tools make it: about
// 1.6 MB, or 100 KB for the smoke run.
const std::string& FileBase64() {
    static const std::string text = MakeBase64(torvane_bench::Smoke() ? 100 * 1024 : 1600 * 1024);
    return text;
}

// The history as the window has it, in a folder of its own. Kept small so that
// it is full from the start and each stored call also drops the oldest, as in
// a history that has reached its 10 000 calls.
THistory& History() {
    static QTemporaryDir dir;
    static THistory history(nullptr, dir.path().toStdString() + "/torvane-demo/history.db", 200);
    return history;
}

bool SendDocument(const std::string& port, const TCallContext& context) {
    return FileSend(port, FileBase64(), context);
}

using TCall = bool (*)(const std::string&, const TCallContext&);

// The calls of one run: `count` of them, and when recording, every one under
// the history's observer and the run ending only once the store has written
// them all. The store writes on its own thread while the next calls go on, as
// it does in the window, so the time holds the whole cost of recording and
// storing without a queue left filling.
bool Run(THistory* history, TCall call, const std::string& port, int count) {
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        TCallContext context;
        if (history)
            context.observer = history->Observer();
        ok = call(port, context);
    }
    if (history)
        history->Store().Flush();
    return ok;
}

// Runs of `count` calls with the history against the same runs without it;
// with `count` 1 every call waits for its own write before the next starts.
void StoredPaired(benchmark::State& state, TCall call, int count) {
    const std::string port = LoopbackPort();
    THistory& history = History();
    const std::size_t before = history.Store().List().size();
    torvane_bench::Paired(
        state, [&] { return Run(&history, call, port, count); },
        [&] { return Run(nullptr, call, port, count); },
        // what the window's thread does with the news
        [] { QCoreApplication::processEvents(); });
    // A figure taken without anything recorded would measure nothing.
    if (before == 0 && history.Store().List().empty())
        state.SkipWithError("the observer received no exchange");
}

constexpr int kCallsPerRun = 10;

void BM_CheckCreditsStored_vs_Plain(benchmark::State& state) {
    StoredPaired(state, &CheckCredits, kCallsPerRun);
}

void BM_FileSendStored_vs_Plain(benchmark::State& state) {
    StoredPaired(state, &SendDocument, kCallsPerRun);
}

void BM_CheckCreditsEachWritten_vs_Plain(benchmark::State& state) {
    StoredPaired(state, &CheckCredits, 1);
}

void BM_FileSendEachWritten_vs_Plain(benchmark::State& state) {
    StoredPaired(state, &SendDocument, 1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string credits =
        RegisterPaired("BM_CheckCreditsStored_vs_Plain", &BM_CheckCreditsStored_vs_Plain, 2.0);
    const std::string file =
        RegisterPaired("BM_FileSendStored_vs_Plain", &BM_FileSendStored_vs_Plain, 2.0);
    const std::string creditsEach = RegisterPaired("BM_CheckCreditsEachWritten_vs_Plain",
                                                   &BM_CheckCreditsEachWritten_vs_Plain, 2.0);
    const std::string fileEach =
        RegisterPaired("BM_FileSendEachWritten_vs_Plain", &BM_FileSendEachWritten_vs_Plain, 2.0);
    const int rc = torvane_bench::RunFigures(
        argc, argv,
        {
            {"check_credits round trips recorded and stored in the history vs no observer", credits,
             "", "ratio", true, 1.1},
            {"1.6 MB file sends recorded and stored in the history vs no observer", file, "",
             "ratio", true, 1.2},
            {"check_credits, each call waiting for its own write vs no observer", creditsEach, "",
             "ratio", true, 1.1},
            {"1.6 MB file send, each call waiting for its own write vs no observer", fileEach, "",
             "ratio", true, 1.2},
        });
    curl_global_cleanup();
    return rc;
}
