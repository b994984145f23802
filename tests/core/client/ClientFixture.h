#pragma once
// Every client test starts from the default settings: no TORVANE_* variables
// and no proxy variables; a call's context has the production time bounds
// unless the test shortens them.
#include "CaptureServer.h"

#include "client/uTorvane.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace client_test {

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name :
             {"TORVANE_HOST", "TORVANE_BASIC_USER", "TORVANE_BASIC_PASSWORD", "http_proxy",
              "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            env.Unset(name);
    }

    // A context of the environment as it is now, with these bounds.
    static TCallContext Bounded(TCallTimeouts timeouts) {
        TCallContext context;
        context.timeouts = timeouts;
        return context;
    }

    // Runs the call and returns the message of the ETorvaneError it throws;
    // fails the test when the call returns instead.
    static std::string FailureOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const ETorvaneError& e) {
            return e.what();
        }
        ADD_FAILURE() << "the call returned instead of failing";
        return {};
    }

    TEnvGuard env;
};

// A port on 127.0.0.1 where nothing listens: bound, read back, then released.
std::uint16_t UnusedPort();

} // namespace client_test
