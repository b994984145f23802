// How a transfer ends when the caller or the peer does not let it finish:
// cancel from another thread, the silence bound, and the answer-size limit.
#include "ClientFixture.h"

#include "Eventually.h"

#include "client/uCallControl.h"
#include "client/uSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace client_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class TransferTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        env.Unset("TORVANE_MAX_ANSWER_MB");
    }
};

// The call, run under `control`, must end by its cancel: not by a bound of
// its own (both bounds are far longer than any wait here) nor by finishing.
void ExpectCancelled(TCallControl& control, const std::function<void(const TCallContext&)>& call) {
    TCallContext context;
    context.timeouts = {60s, 60s};
    context.control = &control;
    try {
        call(context);
        ADD_FAILURE() << "the call returned";
    } catch (const ETorvaneCancelled& e) {
        EXPECT_STREQ(e.what(), "Requisição cancelada");
    } catch (const ETorvaneError& e) {
        ADD_FAILURE() << "failed instead of being cancelled: " << e.what();
    }
}

// Runs the call under a control that another thread cancels once `ready`
// holds, asked again at each of `wakeups`' notices.
void CancelWhen(TWakeups& wakeups, const std::function<bool()>& ready,
                const std::function<void(const TCallContext&)>& call) {
    TCallControl control;
    std::atomic<bool> finished{false};
    std::thread canceller([&] {
        wakeups.Eventually([&] { return finished.load() || ready(); });
        control.Cancel();
    });
    ExpectCancelled(control, call);
    finished = true;
    wakeups.Notify();
    canceller.join();
}

TEST_F(TransferTest, CancelEndsTheCallInEveryPhase) {
    const std::string slowStatus = "HTTP/1.1 200 " + std::string(3000, 'x') + "\r\n";
    struct TCase {
        std::string name;
        TCaptureServer::THandler handler; // unused while connecting
        bool connecting = false;
    };
    // The peers' threads tell the test each step they reach.
    TWakeups wakeups;
    std::atomic<int> closedSeen{0};
    std::atomic<int> trickling{0};
    const auto reached = [&](std::atomic<int>& step) {
        ++step;
        wakeups.Notify();
    };
    const std::vector<TCase> cases = {
        {"while connecting", nullptr, true},
        {"during silence",
         [&](TPeer& p) {
             p.ReadRequest();
             wakeups.Notify();
             p.WaitForClose();
             reached(closedSeen);
         }},
        {"during a trickled status line",
         [&](TPeer& p) {
             p.ReadRequest();
             p.Send(slowStatus.substr(0, 5));
             reached(trickling);
             if (!p.Trickle(slowStatus.substr(5), 20ms))
                 reached(closedSeen);
         }},
        {"while the body trickles",
         [&](TPeer& p) {
             p.ReadRequest();
             p.Send("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\nb");
             reached(trickling);
             if (!p.Trickle(std::string(2999, 'b'), 20ms))
                 reached(closedSeen);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        closedSeen = 0;
        trickling = 0;
        if (c.connecting) {
            const TStalledListener listener;
            // Nothing tells when the call is inside connect(); a cancel that comes
            // before it still has to end the call, so the pause only aims the cancel.
            TCallControl control;
            std::thread canceller([&] {
                std::this_thread::sleep_for(300ms);
                control.Cancel();
            });
            ExpectCancelled(control, [&](const TCallContext& context) {
                TTorvane::Consultar_Creditos("1", "k", listener.portText(), context);
            });
            canceller.join();
            continue;
        }
        TCaptureServer server(c.handler);
        const bool answers = c.name != "during silence";
        CancelWhen(
            wakeups, [&] { return answers ? trickling.load() > 0 : !server.requests().empty(); },
            [&](const TCallContext& context) {
                TTorvane::Enviar_Mensagem("Brisanto 1.0", "k", "1", "2", "", "oi",
                                          server.portText(), context);
            });
        // The peer sees the connection go, long before its trickle would end.
        EXPECT_TRUE(wakeups.Eventually([&] { return closedSeen.load() == 1; }));
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(TransferTest, CancelledBeforeTheCallSendsNothing) {
    std::atomic<int> connections{0};
    TCaptureServer server([&](TPeer& p) {
        ++connections;
        p.ReadRequest();
        p.Send(Response("HTTP/1.1 200 OK", "{}"));
    });
    TCallControl control;
    control.Cancel();
    TCallContext cancelled;
    cancelled.control = &control;
    try {
        TTorvane::Consultar_Creditos("1", "k", server.portText(), cancelled);
        ADD_FAILURE() << "the call returned";
    } catch (const ETorvaneCancelled& e) {
        EXPECT_STREQ(e.what(), "Requisição cancelada");
    }

    // A call without the control, or under a fresh one, is untouched. The server
    // takes connections in the order they came, so once these two have been
    // answered a connection of the cancelled call would have been counted.
    EXPECT_EQ(TTorvane::Consultar_Creditos("1", "k", server.portText()), "{}");
    TCallControl fresh;
    TCallContext untouched;
    untouched.control = &fresh;
    EXPECT_EQ(TTorvane::Consultar_Creditos("1", "k", server.portText(), untouched), "{}");
    EXPECT_EQ(connections.load(), 2);
    EXPECT_EQ(server.requests().size(), 2u);
}

// Bytes that trickle in count as traffic however little they complete; the
// bound only ends a connection on which nothing arrives.
TEST_F(TransferTest, SilenceBoundCountsEveryByte) {
    const TCallContext context = Bounded({5s, 400ms});
    const std::string answer =
        "HTTP/1.1 200 OK\r\nX-Slow: abcdefghij\r\nContent-Length: 2\r\n\r\nok";
    const std::size_t headerStart = answer.find("X-Slow");
    const std::size_t bodyStart = answer.find("\r\n\r\n") + 4;
    const struct {
        std::string name;
        TCaptureServer::THandler handler;
        std::string failure; // empty: the call answers "ok"
    } cases[] = {
        {"status line one byte every 50 ms",
         [&](TPeer& p) {
             p.ReadRequest();
             p.Trickle(answer.substr(0, headerStart), 50ms);
             p.Send(answer.substr(headerStart));
         },
         ""},
        {"a header line one byte every 50 ms",
         [&](TPeer& p) {
             p.ReadRequest();
             p.Send(answer.substr(0, headerStart));
             p.Trickle(answer.substr(headerStart, bodyStart - headerStart), 50ms);
             p.Send(answer.substr(bodyStart));
         },
         ""},
        {"silent after half a status line",
         [&](TPeer& p) {
             p.ReadRequest();
             p.Send("HTTP/1.1 2");
             p.WaitForClose();
         },
         "Nenhuma resposta do serviço em 400 milissegundos"},
        {"silent after the headers",
         [&](TPeer& p) {
             p.ReadRequest();
             p.Send(answer.substr(0, bodyStart));
             p.WaitForClose();
         },
         "Nenhuma resposta do serviço em 400 milissegundos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCaptureServer server(c.handler);
        const auto start = Clock::now();
        auto call = [&] {
            return TTorvane::Lista_Grupos("", "k", "1", server.portText(), context);
        };
        if (c.failure.empty()) {
            EXPECT_EQ(call(), "ok");
            EXPECT_GT(Clock::now() - start, 400ms); // the trickle outlasted the bound
        } else {
            // The message names the bound that ended the call.
            EXPECT_EQ(FailureOf(call), c.failure);
            EXPECT_GE(Clock::now() - start, 400ms);
        }
    }
}

// A peer that stops reading the request leaves the client nothing to send and
// nothing to read: that is silence too.
TEST_F(TransferTest, PeerThatStopsReadingFallsSilent) {
    const TCallContext context = Bounded({5s, 400ms});
    TWakeups wakeups;
    std::atomic<bool> done{false};
    TCaptureServer quiet([&](TPeer&) { wakeups.Eventually([&] { return done.load(); }); });
    // Far more than the socket buffers hold, so the send itself stalls; the
    // connection bound (5 s) does not apply once connected, and the message
    // names the silence bound that ended the call.
    const std::string stream(64 * 1024 * 1024, 'Q');
    EXPECT_EQ(FailureOf([&] {
                  TTorvane::Enviar_Arquivo("a", "k", "1", "2", "", "PDF", stream, "f", "",
                                           quiet.portText(), context);
              }),
              "Nenhuma resposta do serviço em 400 milissegundos");
    done = true;
    wakeups.Notify();
}

TEST_F(TransferTest, AnswerSizeLimitFromTheEnvironment) {
    env.Set("TORVANE_MAX_ANSWER_MB", "1");
    const TCallContext context = Bounded({5s, 2s});
    const std::size_t MiB = 1024 * 1024;
    const std::string refused = "Resposta maior que o limite de 1 MiB";
    std::atomic<std::size_t> bytesOut{0};
    // Sends `total` bytes of body in blocks, counting what the client took.
    auto stream = [&](std::string head, std::size_t total) {
        return [&bytesOut, head, total](TPeer& p) {
            p.ReadRequest();
            p.Send(head);
            const std::string block(64 * 1024, 'a');
            for (std::size_t sent = 0; sent < total; sent += block.size()) {
                if (!p.Send(
                        std::string_view(block).substr(0, std::min(block.size(), total - sent))))
                    return;
                bytesOut += std::min(block.size(), total - sent);
            }
        };
    };
    const struct {
        std::string name;
        TCaptureServer::THandler handler;
        std::size_t answerSize; // 0: refused
    } cases[] = {
        {"exactly the limit", Answer(Response("HTTP/1.1 200 OK", std::string(MiB, 'a'))), MiB},
        {"one byte over, declared", Answer(Response("HTTP/1.1 200 OK", std::string(MiB + 1, 'a'))),
         0},
        {"declared far over, nothing sent yet",
         [](TPeer& p) {
             p.ReadRequest();
             p.Send("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n");
             p.WaitForClose();
         },
         0},
        {"no length, 256 MiB until closed",
         stream("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 256 * MiB), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytesOut = 0;
        TCaptureServer server(c.handler);
        auto call = [&] {
            return TTorvane::Lista_Grupos("", "k", "1", server.portText(), context);
        };
        if (c.answerSize != 0) {
            EXPECT_EQ(call().size(), c.answerSize);
        } else {
            EXPECT_EQ(FailureOf(call), refused);
        }
    }
    // Refused while it came: the client left long before the 256 MiB were out.
    EXPECT_LT(bytesOut.load(), 64 * MiB);
}

// Interim answers are no answer: a few before the final one are passed over, a
// flood of them or a close after one is said to be so, not taken for a status.
TEST_F(TransferTest, InterimAnswersAreNotTheAnswer) {
    const TCallContext context = Bounded({30s, 30s});
    std::string flood;
    for (int i = 0; i < 1000; ++i)
        flood += "HTTP/1.1 102 Processing\r\n\r\n";
    const std::string interim = "HTTP/1.1 102 Processing\r\n\r\n";
    const struct {
        std::string name;
        std::string answer;
        std::string failure; // empty: the call answers "{}"
    } cases[] = {
        {"two interim answers, then the answer",
         interim + interim + Response("HTTP/1.1 200 OK", "{}"), ""},
        {"a flood of interim answers", flood + Response("HTTP/1.1 200 OK", "{}"),
         "O serviço respondeu com mais de 16 respostas provisórias (1xx) seguidas, sem a resposta "
         "final"},
        {"closed after an interim answer", interim,
         "O serviço fechou a conexão depois de uma resposta provisória (HTTP/1.1 102 "
         "Processing), sem a resposta final"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCaptureServer server(Answer(c.answer));
        auto call = [&] {
            return TTorvane::Lista_Grupos("", "k", "1", server.portText(), context);
        };
        if (c.failure.empty())
            EXPECT_EQ(call(), "{}");
        else
            EXPECT_EQ(FailureOf(call), c.failure);
    }
}

TEST_F(TransferTest, AnswerSizeSetting) {
    const struct {
        const char* value; // nullptr: unset
        unsigned mib;
    } cases[] = {
        {nullptr, 256},       {"", 256},        {"1", 1},    {"0", 256},    {"300", 300},
        {"1048576", 1048576}, {"1048577", 256}, {"-1", 256}, {"12MB", 256}, {" 5", 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        if (c.value == nullptr)
            env.Unset("TORVANE_MAX_ANSWER_MB");
        else
            env.Set("TORVANE_MAX_ANSWER_MB", c.value);
        EXPECT_EQ(TConnectionSettings::FromEnvironment().MaxAnswerMiB, c.mib);
    }
}

} // namespace
} // namespace client_test
