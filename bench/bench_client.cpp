// Cost of the client's request handling over a bare libcurl transfer to the same
// loopback server, for a small GET and for a 100 KB POST body; and the cost of
// recording each exchange for an observer, against the same call without one.
#include "figures.h"
#include "loopback.h"

#include "client/uCallControl.h"
#include "client/uTorvane.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>

namespace {

using namespace torvane_bench;

const std::string& FileBase64() {
    static const std::string text = MakeBase64(100 * 1024);
    return text;
}

// About 1.6 MB: the Base64 text of a document of 1.2 MB.
const std::string& DocumentBase64() {
    static const std::string text = MakeBase64(torvane_bench::Smoke() ? 64 * 1024 : 1600 * 1024);
    return text;
}

// What a history does with each record at the least: keeps it.
class TRecorder {
public:
    TExchangeObserver observer() {
        return [this](TExchange&& e) { FLast = std::move(e); };
    }
    const TExchange& last() const { return FLast; }

private:
    TExchange FLast;
};

// The anchor: a fresh handle, the URL, a body collected into a string; nothing else.
std::string BareCurl(const std::string& url, const std::string* body) {
    TEasyHandle h(curl_easy_init());
    std::string answer;
    curl_slist* headers = nullptr;
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &answer);
    if (body != nullptr) {
        // Without this the anchor would pay a round trip for "100 Continue".
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body->data());
    }
    const CURLcode rc = curl_easy_perform(h.get());
    curl_slist_free_all(headers);
    if (rc != CURLE_OK)
        return "curl failed: " + std::string(curl_easy_strerror(rc));
    return answer;
}

void BM_CheckCredits_vs_BareCurl(benchmark::State& state) {
    const std::string port = LoopbackPort();
    const std::string url =
        "http://127.0.0.1:" + port + "/services/check_credits?line=5511999990000&key=chave";
    Paired(
        state, [&] { return CheckCredits(port); },
        [&] { return BareCurl(url, nullptr) == kCreditsAnswer; });
}

void BM_FileSend100K_vs_BareCurl(benchmark::State& state) {
    const std::string port = LoopbackPort();
    const std::string url =
        "http://127.0.0.1:" + port +
        "/services/file_send?line=5511999990000&destiny=5511988887777&reference=";
    const std::string body =
        "app=Brisanto+1.0&key=chave&text=Segue+a+nota&type=PDF&stream=" + FileBase64() +
        "&filename=Danfe.pdf";
    Paired(
        state, [&] { return FileSend(port, FileBase64()); },
        [&] { return BareCurl(url, &body) == kSendAnswer; });
}

// The same call with an observer that keeps each record, against the call
// without one.
void BM_CheckCreditsRecorded_vs_Plain(benchmark::State& state) {
    const std::string port = LoopbackPort();
    TRecorder recorder;
    Paired(
        state,
        [&] {
            TCallContext context;
            context.observer = recorder.observer();
            return CheckCredits(port, context) && recorder.last().answer->body == kCreditsAnswer;
        },
        [&] { return CheckCredits(port); });
}

void BM_DocumentSendRecorded_vs_Plain(benchmark::State& state) {
    const std::string port = LoopbackPort();
    TRecorder recorder;
    Paired(
        state,
        [&] {
            TCallContext context;
            context.observer = recorder.observer();
            return FileSend(port, DocumentBase64(), context) &&
                   recorder.last().request.body.text.size() > DocumentBase64().size();
        },
        [&] { return FileSend(port, DocumentBase64()); });
}

// The same document send with its progress followed, as the window and
// torvane follow a long transfer, against the send without.
void BM_DocumentSendProgress_vs_Plain(benchmark::State& state) {
    const std::string port = LoopbackPort();
    std::uint64_t moved = 0;
    TCallContext followed;
    followed.progress = [&moved](const TTransferProgress& counts) { moved = counts.sent; };
    Paired(
        state,
        [&] {
            moved = 0;
            return FileSend(port, DocumentBase64(), followed) &&
                   moved > DocumentBase64().size();
        },
        [&] { return FileSend(port, DocumentBase64()); });
}

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string get =
        RegisterPaired("BM_CheckCredits_vs_BareCurl", &BM_CheckCredits_vs_BareCurl, 3.0);
    const std::string post =
        RegisterPaired("BM_FileSend100K_vs_BareCurl", &BM_FileSend100K_vs_BareCurl, 3.0);
    const std::string recordedGet =
        RegisterPaired("BM_CheckCreditsRecorded_vs_Plain", &BM_CheckCreditsRecorded_vs_Plain, 3.0);
    const std::string recordedDocument =
        RegisterPaired("BM_DocumentSendRecorded_vs_Plain", &BM_DocumentSendRecorded_vs_Plain, 3.0);
    const std::string progress =
        RegisterPaired("BM_DocumentSendProgress_vs_Plain", &BM_DocumentSendProgress_vs_Plain, 3.0);
    const int rc = torvane_bench::RunFigures(
        argc, argv,
        {
            {"check_credits round trip vs bare libcurl GET", get, "", "ratio", true, 1.2},
            {"100 KB file send vs bare libcurl POST", post, "", "ratio", true, 1.2},
            {"check_credits recorded for an observer vs without", recordedGet, "", "ratio", true,
             1.1},
            {"1.6 MB file send recorded for an observer vs without", recordedDocument, "", "ratio",
             true, 1.2},
            {"1.6 MB file send with its progress followed vs without", progress, "", "ratio", true,
             1.02},
        });
    curl_global_cleanup();
    return rc;
}
