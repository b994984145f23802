/*
 * Many threads send messages at once through the real client against one in-process sandbox, and
 * afterwards the test checks that the store and the replies agree. Each thread keeps its
 * protocols, refusal codes and other failures in local vectors and merges them into the shared
 * `TTally` under its mutex once, when it finishes. `ExpectNothingLost` then compares the tally
 * with the store: no protocol handed out twice, credits used equal to the number of protocols,
 * used plus remaining equal to the purchase, send count equal, and a readable state for every
 * protocol. One test runs for a fixed time with credits to spare; the other lets 50 clients race
 * for 300 credits.
 */
#include "sandbox_fixture.h"

#include "client/uTorvane.h"
#include "records/uTorvane_Class_JSON_Default.h"
#include "records/uTorvane_Class_JSON_Exception.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr int kClients = 50;

// An unset, non-numeric or non-positive value gives 30 seconds: "abc" parses as 0 through `atoi`
// and falls back to 30.
std::chrono::seconds StressDuration() {
    const char* text = std::getenv("TORVANE_SANDBOX_STRESS_SECONDS");
    const int seconds = text ? std::atoi(text) : 30;
    return std::chrono::seconds(seconds > 0 ? seconds : 30);
}

// Shared between the client threads; each thread writes to it only once, under `mutex`.
struct TTally {
    std::mutex mutex;
    std::vector<std::string> protocols;
    std::vector<std::string> refusals; // error codes
    std::vector<std::string> failures; // anything else
};

// One client: sends through the real client until `keep_going` says stop.
template <class KeepGoing>
void SendLoop(const std::string& port, int client, TTally& tally, KeepGoing keep_going) {
    std::vector<std::string> protocols, refusals, failures;
    // `keep_going` is given the number of refusals so far, so a caller can stop on time or on
    // refusals.
    for (int i = 0; keep_going(refusals.size()); ++i) {
        try {
            // Every third send (i = 0, 3, 6, …) goes to "1001", the rest to a phone number; the
            // reference combines client and index, so no two sends share one.
            const std::string answer = TTorvane::Enviar_Mensagem(
                kApp, kSeedAccessKey, kSeedLine, (i % 3 == 0) ? "1001" : "5511988887777",
                "c" + std::to_string(client) + "-" + std::to_string(i), "carga 😀", port);
            // An error reply is recognised first: a non-empty list of errors records the first
            // code as a refusal, otherwise the reply must parse as a result with a protocol.
            if (auto errors = TRootException::FromJsonString(answer);
                errors && !errors->errors().empty())
                refusals.push_back(errors->errors()[0]->code());
            else if (auto result = TRootDefault::FromJsonString(answer); result)
                protocols.push_back(result->result());
            else
                failures.push_back("unreadable answer: " + answer);
        } catch (const std::exception& e) {
            failures.push_back(e.what());
        }
    }
    // One lock per thread, at the end, keeps the locking out of the timed loop.
    std::lock_guard lock(tally.mutex);
    tally.protocols.insert(tally.protocols.end(), protocols.begin(), protocols.end());
    tally.refusals.insert(tally.refusals.end(), refusals.begin(), refusals.end());
    tally.failures.insert(tally.failures.end(), failures.begin(), failures.end());
}

void ExpectNothingLost(TTestSandbox& sb, const TTally& tally, std::int64_t purchased) {
    // gtest evaluates the streamed message only on failure, so `front()` runs only when the list
    // has entries.
    ASSERT_TRUE(tally.failures.empty())
        << tally.failures.size() << " failures, first: " << tally.failures.front();
    const std::set<std::string> unique(tally.protocols.begin(), tally.protocols.end());
    EXPECT_EQ(unique.size(), tally.protocols.size()) << "a protocol was handed out twice";
    auto& store = sb.server->store();
    const auto credits = store.Credits({kSeedLine, kSeedAccessKey}).value;
    EXPECT_EQ(credits.used, static_cast<std::int64_t>(tally.protocols.size()));
    EXPECT_EQ(credits.used + credits.remaining(), purchased);
    EXPECT_EQ(store.CountSends(), static_cast<std::int64_t>(tally.protocols.size()));

    for (const auto& protocol : tally.protocols)
        ASSERT_TRUE(store.MessageState({kSeedLine, kSeedAccessKey}, protocol).ok()) << protocol;
}

// 100,000,000 credits cannot run out in the test's time, so any refusal is a fault in the tally.
TEST(SandboxConcurrency, FiftyClientsSendingAtOnceLoseNothing) {
    constexpr std::int64_t kPurchased = 100000000;
    TSandboxServerOptions options;
    options.store.seed_credits = kPurchased;
    TTestSandbox sb(options);
    const auto deadline = std::chrono::steady_clock::now() + StressDuration();
    TTally tally;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            SendLoop(sb.Port(), c, tally,
                     [&](std::size_t) { return std::chrono::steady_clock::now() < deadline; });
        });
    for (auto& t : clients)
        t.join();
    EXPECT_GT(tally.protocols.size(), 0u);
    EXPECT_TRUE(tally.refusals.empty());
    ExpectNothingLost(sb, tally, kPurchased);
}

// 300 credits shared by 50 clients, each sending until it has been refused twice: exactly 300
// sends succeed and 2 × 50 = 100 refusals all carry the same code.
TEST(SandboxConcurrency, RacingForTheLastCreditsSpendsEachOnce) {
    constexpr std::int64_t kPurchased = 300;
    TSandboxServerOptions options;
    options.store.seed_credits = kPurchased;
    TTestSandbox sb(options);
    TTally tally;
    std::vector<std::thread> clients;
    // Each client sends until it has been refused twice.
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            SendLoop(sb.Port(), c, tally, [](std::size_t refused) { return refused < 2; });
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(tally.protocols.size(), static_cast<std::size_t>(kPurchased));
    EXPECT_EQ(tally.refusals, std::vector<std::string>(2 * kClients, "300"));
    ExpectNothingLost(sb, tally, kPurchased);
}

} // namespace
