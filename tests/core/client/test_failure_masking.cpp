// A call's failure carries the service's words (its status line, the body of
// an error status); a service that repeats the call's secrets there gets them
// masked, as the record of the exchange is wherever it is shown, before the
// window or `torvane` shows the failure.
#include "ClientFixture.h"
#include "EchoService.h"

#include "client/uCallControl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace client_test {
namespace {

class FailureMaskingTest : public ClientTest {};

TEST_F(FailureMaskingTest, HttpErrorStatusAndBodyAreMasked) {
    for (const TEchoCase& echo : EchoCases()) {
        SCOPED_TRACE(echo.name);
        env.Set("TORVANE_BASIC_PASSWORD", echo.password);
        TCaptureServer server(Answer(Response(EchoStatusLine(echo), EchoBody(echo))));
        std::optional<TExchange> seen;
        TCallContext context;
        context.observer = [&](TExchange&& done) { seen = std::move(done); };
        try {
            TTorvane::Consultar_Creditos("5511999990000", echo.key, server.portText(), context);
            ADD_FAILURE() << "the call returned";
        } catch (const ETorvaneHttpError& e) {
            const std::string line = e.what();
            EXPECT_EQ(e.status(), 401);
            EXPECT_TRUE(line.starts_with("HTTP/1.1 401 {{TORVANE_ACCESS_KEY}} ")) << line;
            EXPECT_NE(line.find("{{TORVANE_BASIC_AUTH}}"), std::string::npos) << line;
            EXPECT_NE(e.body().find("{{TORVANE_"), std::string::npos) << e.body();
            ASSERT_TRUE(seen);
            for (const std::string& form : echo.forms) {
                EXPECT_EQ(line.find(form), std::string::npos) << form << " in " << line;
                EXPECT_EQ(e.body().find(form), std::string::npos) << form << " in " << e.body();
                EXPECT_EQ(seen->failure.find(form), std::string::npos) << form;
            }
            // The record keeps the answer as it came: whatever shows it masks it.
            ASSERT_TRUE(seen->answer);
            EXPECT_EQ(seen->answer->body, EchoBody(echo));
        }
    }
}

// The reason phrase is cut to 200 characters for a failure: the secret is
// masked before the cut, so no piece of it is left at the cut.
TEST_F(FailureMaskingTest, SecretIsMaskedBeforeTheReasonIsCut) {
    const TEchoCase& echo = EchoCases().back(); // a key of 20 characters
    ASSERT_GE(echo.key.size(), 20u);
    env.Set("TORVANE_BASIC_PASSWORD", echo.password);
    // The key starts at the reason's 191st character.
    TCaptureServer server(Answer(Response(EchoStatusLine(echo, std::string(190, 'x')), "")));
    const std::string failure = FailureOf(
        [&] { TTorvane::Consultar_Creditos("5511999990000", echo.key, server.portText()); });
    EXPECT_NE(failure.find(std::string(190, 'x')), std::string::npos) << failure;
    EXPECT_EQ(failure.find(echo.key.substr(0, 6)), std::string::npos) << failure;
}

} // namespace
} // namespace client_test
