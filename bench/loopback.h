#pragma once
// What the client-side benchmarks share: a loopback service answering the
// credits and file-send calls, Base64 text shaped as the file tools make it,
// the calls themselves, and the paired timing of a subject against its anchor.
#include "client/uCallControl.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace torvane_bench {

inline constexpr const char* kCreditsAnswer = "{\"credits\":\"1500\",\"line\":\"5511999990000\"}";
inline constexpr const char* kSendAnswer = "{\"result\":\"7f3c2a10-1\"}";

// The port (as text) of a service on 127.0.0.1 that lives as long as the program.
std::string LoopbackPort();

// Base64 text of `size` bytes in lines of 76 characters.
std::string MakeBase64(std::size_t size);

// The client's calls against the loopback service, under the default context
// or the one given; true when the answer is the expected one.
bool CheckCredits(const std::string& port);
bool CheckCredits(const std::string& port, const TCallContext& context);
bool FileSend(const std::string& port, const std::string& base64);
bool FileSend(const std::string& port, const std::string& base64, const TCallContext& context);

// What the bare-libcurl anchors are made of: an easy handle freed with its
// scope, and a write callback appending the body to the std::string it is given.
struct TEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using TEasyHandle = std::unique_ptr<CURL, TEasyDeleter>;
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user);

// One call of a side; false when the answer was not the expected one.
using TSide = std::function<bool()>;

// Subject and anchor run alternately, one call each per iteration, the first
// of the two changing every time, so that the load of the shared machine and
// the sockets each leaves in TIME_WAIT weigh on both alike. The figure is the
// ratio of their median call times (counter "ratio"). `between` runs untimed
// after each pair.
void Paired(benchmark::State& state, const TSide& subject, const TSide& anchor,
            const std::function<void()>& between = {});

// Registers a benchmark timed in real time; full runs measure for `seconds` so
// that a short burst of load does not sway the ratio. Returns the run's name.
std::string RegisterPaired(const char* name, void (*fn)(benchmark::State&), double seconds);

} // namespace torvane_bench
