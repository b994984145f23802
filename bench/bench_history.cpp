// Cost of the request history on a call: the same calls to the same loopback
// server with and without the history's observer, which receives each
// exchange, masks its secrets and has it stored in SQLite. A recorded call's
// time ends only when the store has written it, so the figures hold the whole
// cost of recording and storing, not a queue that is still filling.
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

bool SendDocument(const std::string& port) {
    return FileSend(port, FileBase64());
}

// One call recorded in the history and stored (the store's thread has written
// it when the time is taken), and the same call without an observer; the two
// alternate, the first of them changing every time, so that the load of the
// shared machine weighs on both alike. The figure is the ratio of their
// median times.
void StoredPaired(benchmark::State& state, bool (*call)(const std::string&)) {
    const std::string port = LoopbackPort();
    THistory& history = History();
    const TExchangeObserver observer = history.Observer();
    const std::size_t before = history.Store().List().size();
    torvane_bench::Paired(
        state,
        [&] {
            const TCallScope scope(nullptr, observer);
            const bool ok = call(port);
            history.Store().Flush();
            return ok;
        },
        [&] { return call(port); },
        // what the window's thread does with the news
        [] { QCoreApplication::processEvents(); });
    // A figure taken without anything recorded would measure nothing.
    if (before == 0 && history.Store().List().empty())
        state.SkipWithError("the observer received no exchange");
}

void BM_CheckCreditsStored_vs_Plain(benchmark::State& state) {
    StoredPaired(state, &CheckCredits);
}

void BM_FileSendStored_vs_Plain(benchmark::State& state) {
    StoredPaired(state, &SendDocument);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string credits =
        RegisterPaired("BM_CheckCreditsStored_vs_Plain", &BM_CheckCreditsStored_vs_Plain, 2.0);
    const std::string file =
        RegisterPaired("BM_FileSendStored_vs_Plain", &BM_FileSendStored_vs_Plain, 2.0);
    const int rc = torvane_bench::RunFigures(
        argc, argv,
        {
            {"check_credits recorded and stored in the history vs no observer", credits, "",
             "ratio", true, 1.1},
            {"1.6 MB file send recorded and stored in the history vs no observer", file, "",
             "ratio", true, 1.2},
        });
    curl_global_cleanup();
    return rc;
}
