/*
 * Tests the sandbox store by calling it directly, without HTTP. The fixture builds a TSandboxStore
 * with a 5-second send delay, a 300-second question lifetime and a clock that returns now_, so
 * each test moves time by assigning now_ and reads states before and after. Send calls return an
 * outcome holding either a protocol in value or a list of coded errors. Lookups return records
 * whose dates are already wall-clock text. Operator commands such as AnswerQuestion and
 * AddIncoming report problems by throwing ESandboxCommandError with a readable message instead of
 * returning codes.
 */
#include "uSandboxForm.h"
#include "uSandboxStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>

namespace {

// 2024-03-01T12:00:00 UTC; the tests run with TZ=UTC, so that is also the wall-clock text.
constexpr std::int64_t kStart = 1709294400;

class SandboxStore : public testing::Test {
protected:
    // A new store is built before each test, so each test starts from the seed. The clock lambda
    // captures this and reads now_ on every call.
    void SetUp() override {
        TSandboxStoreOptions options;
        options.send_delay_seconds = 5;
        options.question_ttl_seconds = 300;
        options.clock = [this] { return now_; };
        store_ = std::make_unique<TSandboxStore>(options);
    }

    // A valid message send for the seeded account with reference 'ref'. Only the destination and
    // text vary.
    TMessageSend Message(const std::string& destiny, const std::string& text = "Oi") const {
        return {account_, "Brisanto 1.0", destiny, "ref", text};
    }
    // A valid question to the given destination. The default options [Sim;Não] are bracketed as
    // the store requires.
    TQuestionSend Question(const std::string& destiny, const std::string& options = "[Sim;Não]") {
        return {account_, "Brisanto 1.0", destiny, "q-ref", "Vem amanhã?", options};
    }
    // Sends the message and, if it is refused, records a failure showing the first error's
    // message. It returns whatever value the outcome holds.
    std::string MustSend(const TMessageSend& send) {
        auto outcome = store_->SendMessage(send);
        EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.errors.front().message);
        return outcome.value;
    }
    std::string MustAsk(const TQuestionSend& send) {
        auto outcome = store_->SendQuestion(send);
        EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.errors.front().message);
        return outcome.value;
    }
    // Reduces errors to their codes so that cases compare by code list, in the order reported.
    static std::vector<std::string> Codes(const TSandboxErrors& errors) {
        std::vector<std::string> codes;
        for (const auto& e : errors)
            codes.push_back(e.code);
        return codes;
    }

    // Read by the store's clock lambda. It starts at kStart and only the tests change it.
    std::int64_t now_ = kStart;
    TAccountRef account_{kSeedLine, kSeedAccessKey};
    std::unique_ptr<TSandboxStore> store_;
};

TEST_F(SandboxStore, MessageTurnsSentAfterTheDelayAndStaysSent) {
    const std::string protocol = MustSend(Message("5511988887777"));
    auto state = store_->MessageState(account_, protocol);
    ASSERT_TRUE(state.ok());
    EXPECT_FALSE(state.value.sent);
    EXPECT_EQ(state.value.sent_datehour, "");
    EXPECT_EQ(state.value.destiny, "5511988887777");
    EXPECT_EQ(state.value.reference, "ref");

    // At 4 seconds, one short of the send delay, the message is still unsent. At 5 it turns sent,
    // and the date is kStart + 5 written as text.
    now_ = kStart + 4;
    EXPECT_FALSE(store_->MessageState(account_, protocol).value.sent);
    now_ = kStart + 5;
    state = store_->MessageState(account_, protocol);
    EXPECT_TRUE(state.value.sent);
    EXPECT_EQ(state.value.sent_datehour, "2024-03-01T12:00:05");

    now_ = kStart; // a clock that goes back does not unsend
    state = store_->MessageState(account_, protocol);
    EXPECT_TRUE(state.value.sent);
    EXPECT_EQ(state.value.sent_datehour, "2024-03-01T12:00:05");
}

// Every problem of one send is reported together, as with 'abc' and empty text giving 200 and 201.
// Only accepted cases store a send and use a credit.
TEST_F(SandboxStore, ValidatesSendsAndReportsEveryProblem) {
    struct Case {
        TMessageSend send;
        std::vector<std::string> codes;
    };
    // Destinations must be 8 to 15 digits or a seeded group or list id. A leading '+', an unseeded
    // short id, 7 digits and 16 digits are refused. Text made only of spaces and line breaks
    // counts as empty.
    const Case cases[] = {
        {Message("5511988887777"), {}},
        {Message("1001"), {}},     // a group
        {Message("2002"), {}},     // a broadcast list
        {Message("12345678"), {}}, // shortest phone
        {Message("123456789012345"), {}},
        {Message("1234567"), {"200"}},
        {Message("1234567890123456"), {"200"}},
        {Message("+5511988887777"), {"200"}},
        {Message("9999"), {"200"}},
        {Message(""), {"200"}},
        {Message("5511988887777", ""), {"201"}},
        {Message("5511988887777", " \r\n"), {"201"}},
        {Message("abc", ""), {"200", "201"}},
        {{{kSeedLine, "wrong"}, "App", "5511988887777", "", "Oi"}, {"100"}},
        {{{"5511000000000", kSeedAccessKey}, "App", "5511988887777", "", "Oi"}, {"100"}},
    };
    // Counts accepted sends to compare with the stored sends and the used credits.
    std::int64_t accepted = 0;
    for (const auto& c : cases) {
        const auto outcome = store_->SendMessage(c.send);
        EXPECT_EQ(Codes(outcome.errors), c.codes) << c.send.destiny << "/" << c.send.text;
        accepted += outcome.ok() ? 1 : 0;
    }
    EXPECT_EQ(store_->CountSends(), accepted);
    EXPECT_EQ(store_->Credits(account_).value.used, accepted);
}

// Files need a type of PDF, PNG, JPG or JPEG, non-empty valid Base64 content whose bytes fit that
// type, and a name. The message text may be empty.
TEST_F(SandboxStore, ValidatesFiles) {
    const std::string pdf = EncodeBase64("%PDF-1.4\nsample");
    const std::string png = EncodeBase64(std::string("\x89PNG\r\n\x1a\nrest", 12));
    const std::string jpg = EncodeBase64("\xFF\xD8\xFF\xE0rest");
    const auto file = [this](std::string type, std::string base64, std::string name = "a.bin",
                             std::string text = "Segue") {
        return TFileSend{account_, "app", "5511988887777", "", text, type, base64, name};
    };
    const struct {
        TFileSend send;
        std::vector<std::string> codes;
    } cases[] = {
        {file("PDF", pdf), {}},
        {file("PNG", png), {}},
        {file("JPG", jpg), {}},
        {file("JPEG", jpg), {}},
        {file("GIF", pdf), {"202"}},
        {file("PDF", "not base64!"), {"203"}},
        {file("PDF", ""), {"207"}},
        {file("PNG", pdf), {"204"}},
        {file("PDF", pdf, ""), {"205"}},
        {file("PDF", pdf, "a.pdf", ""), {}},
        {file("TXT", "@@", "", ""), {"202", "203", "205"}},
    };
    // The last case shows three errors for one send, in the order 202, 203, 205.
    for (const auto& c : cases)
        EXPECT_EQ(Codes(store_->SendFile(c.send).errors), c.codes) << c.send.type;
    const auto mismatch = store_->SendFile(file("PNG", pdf));
    ASSERT_EQ(mismatch.errors.size(), 1u);
    EXPECT_EQ(mismatch.errors[0].message, "O conteúdo do arquivo não é do tipo PNG.");
    // Five cases passed: PDF, PNG, JPG, JPEG and PDF with empty text. The refused cases and the
    // repeated mismatch stored nothing.
    EXPECT_EQ(store_->CountSends(), 5);
}

TEST_F(SandboxStore, QuestionsNeedOptionsInBrackets) {
    // The same question with bracketed options is accepted, so the refusal below comes only from
    // the missing brackets.
    EXPECT_TRUE(store_->SendQuestion(Question("5511988887777", "[1;2]")).ok());
    const auto refused = store_->SendQuestion(Question("5511988887777", "1;2"));
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_EQ(refused.errors[0].code, "206");
    EXPECT_EQ(refused.errors[0].message,
              "Opções da pergunta inválidas: use o formato [opção1;opção2;...].");
    EXPECT_EQ(refused.errors[0].type, "validacao");
}

TEST_F(SandboxStore, MagicDestinationsAnswerOnceTheQuestionIsSent) {
    const std::string right = MustAsk(Question(kAnswersFirstOption));
    const std::string wrong = MustAsk(Question(kAnswersWrongly));
    const std::string silent = MustAsk(Question(kNeverAnswers));

    auto state = store_->QuestionState(account_, right);
    ASSERT_TRUE(state.ok());
    EXPECT_FALSE(state.value.message.sent);
    EXPECT_FALSE(state.value.answered);

    // At kStart + 5 all three questions are sent, and the answering destinations reply at that
    // same moment.
    now_ = kStart + 5;
    state = store_->QuestionState(account_, right);
    EXPECT_TRUE(state.value.message.sent);
    EXPECT_TRUE(state.value.answered);
    EXPECT_TRUE(state.value.answer_correct);
    EXPECT_EQ(state.value.response, "Sim");
    EXPECT_FALSE(state.value.expired);

    state = store_->QuestionState(account_, wrong);
    EXPECT_TRUE(state.value.answered);
    EXPECT_FALSE(state.value.answer_correct);
    EXPECT_EQ(state.value.response, "Não sei");

    state = store_->QuestionState(account_, silent);
    EXPECT_TRUE(state.value.message.sent);
    EXPECT_FALSE(state.value.answered);
    // Expiry counts 300 seconds from the send time, not from kStart. So kStart + 5 + 299 is still
    // open and kStart + 5 + 300 is expired.
    EXPECT_FALSE(state.value.expired);

    now_ = kStart + 5 + 299;
    EXPECT_FALSE(store_->QuestionState(account_, silent).value.expired);
    now_ = kStart + 5 + 300;
    state = store_->QuestionState(account_, silent);
    EXPECT_TRUE(state.value.expired);
    EXPECT_FALSE(state.value.answered);
    // The answered question does not turn expired at that time.
    EXPECT_FALSE(store_->QuestionState(account_, right).value.expired);

    // The two answers arrive as incoming messages, after the seeded conversations.
    const auto conversations = store_->TakeNewConversations(account_).value;
    // Three seeded conversations plus the two answers make 5. The silent destination adds none,
    // and the first answer takes id 23, the next after the seeded ids.
    ASSERT_EQ(conversations.size(), 5u);
    EXPECT_EQ(conversations[3].phone, kAnswersFirstOption);
    EXPECT_EQ(conversations[3].messages.at(0).message, "Sim");
    EXPECT_EQ(conversations[3].messages.at(0).datehour, "2024-03-01T12:00:05");
    EXPECT_EQ(conversations[3].messages.at(0).id, "23");
    EXPECT_EQ(conversations[4].phone, kAnswersWrongly);
    EXPECT_EQ(conversations[4].messages.at(0).message, "Não sei");
}

TEST_F(SandboxStore, WrongAnswerIsNeverAnAcceptedOption) {
    // When the usual wrong reply 'Não sei' is itself an option, the destination answers 'Nenhuma
    // das opções' instead, so the answer is still incorrect.
    const std::string protocol = MustAsk(Question(kAnswersWrongly, "[Não sei;Talvez]"));
    now_ += 5;
    const auto state = store_->QuestionState(account_, protocol).value;
    EXPECT_TRUE(state.answered);
    EXPECT_FALSE(state.answer_correct);
    EXPECT_EQ(state.response, "Nenhuma das opções");
}

TEST_F(SandboxStore, OperatorAnswersAQuestion) {
    // An operator answer is refused before the send delay and accepted once sent. It matches ' sim
    // ' to the option Sim despite case and surrounding spaces, while the stored response keeps the
    // text as typed.
    const std::string protocol = MustAsk(Question("5511977776666"));
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception
    // type.
    EXPECT_THROW(
        {
            try {
                store_->AnswerQuestion(protocol, "Sim");
            } catch (const ESandboxCommandError& e) {
                EXPECT_STREQ(e.what(), ("question " + protocol +
                                        " has not been sent yet; try again after the send delay")
                                           .c_str());
                throw;
            }
        },
        ESandboxCommandError);
    now_ += 10;
    store_->AnswerQuestion(protocol, " sim ");
    const auto state = store_->QuestionState(account_, protocol).value;
    EXPECT_TRUE(state.answered);
    EXPECT_TRUE(state.answer_correct);
    EXPECT_EQ(state.response, " sim ");

    // Each refusal throws with exactly this message: a second answer, an unknown or non-numeric
    // protocol, blank text, and text that is not valid UTF-8.
    const struct {
        std::string protocol;
        std::string text;
        std::string message;
    } refusals[] = {
        {protocol, "Não", "question " + protocol + " is already answered"},
        {"999999999", "Sim", "no question has the protocol '999999999'"},
        {"abc", "Sim", "no question has the protocol 'abc'"},
        {protocol, "  ", "the answer text is empty"},
        {protocol, "\xFF", "the answer text is not valid UTF-8"},
    };
    for (const auto& r : refusals) {
        try {
            store_->AnswerQuestion(r.protocol, r.text);
            ADD_FAILURE() << "no failure for " << r.protocol << "/" << r.text;
        } catch (const ESandboxCommandError& e) {
            EXPECT_EQ(std::string(e.what()), r.message);
        }
    }
    // A plain message's protocol is refused as if no question had it.
    const std::string message = MustSend(Message("5511977776666"));
    try {
        store_->AnswerQuestion(message, "Sim");
        ADD_FAILURE() << "a plain message took an answer";
    } catch (const ESandboxCommandError& e) {
        EXPECT_EQ(std::string(e.what()), "no question has the protocol '" + message + "'");
    }
}

TEST_F(SandboxStore, ExpiredQuestionTakesNoAnswer) {
    const std::string protocol = MustAsk(Question("5511977776666"));
    // 305 seconds covers the send delay plus the full lifetime, so the operator's answer is
    // refused and the question stays expired.
    now_ += 5 + 300;
    try {
        store_->AnswerQuestion(protocol, "Sim");
        ADD_FAILURE() << "an expired question took an answer";
    } catch (const ESandboxCommandError& e) {
        EXPECT_EQ(std::string(e.what()), "question " + protocol + " has expired");
    }
    EXPECT_TRUE(store_->QuestionState(account_, protocol).value.expired);
}

// QuestionState refuses a message's protocol with 401, while MessageState accepts a question's
// protocol. Empty, zero, non-numeric, unknown, negative and space-padded protocols all give 400,
// and a wrong key gives 100.
TEST_F(SandboxStore, LookupsRefuseUnknownProtocolsAndOtherKinds) {
    const std::string message = MustSend(Message("5511988887777"));
    const std::string question = MustAsk(Question("5511988887777"));
    EXPECT_EQ(Codes(store_->QuestionState(account_, message).errors),
              std::vector<std::string>{"401"});
    EXPECT_TRUE(store_->MessageState(account_, question).ok());
    for (const char* protocol : {"", "0", "x", "99999999", "-100000", "100000 "})
        EXPECT_EQ(Codes(store_->MessageState(account_, protocol).errors),
                  std::vector<std::string>{"400"})
            << protocol;
    EXPECT_EQ(Codes(store_->MessageState({kSeedLine, "other"}, message).errors),
              std::vector<std::string>{"100"});
}

TEST_F(SandboxStore, IncomingMessagesAreListedOnce) {
    // Listing takes the conversations: the 3 seeded ones appear once. New incoming messages get
    // ids from 23 on and are grouped by phone in order of first arrival, each with the time it was
    // added.
    auto first = store_->TakeNewConversations(account_);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first.value.size(), 3u);
    EXPECT_TRUE(store_->TakeNewConversations(account_).value.empty());

    EXPECT_EQ(store_->AddIncoming("5511911112222", "Olá \"você\" 😀"), "23");
    // The 60-second step makes the later messages read 12:01:00.
    now_ += 60;
    EXPECT_EQ(store_->AddIncoming("5511933334444", "primeira"), "24");
    EXPECT_EQ(store_->AddIncoming("5511911112222", "de novo"), "25");
    const auto conversations = store_->TakeNewConversations(account_).value;
    ASSERT_EQ(conversations.size(), 2u);
    EXPECT_EQ(conversations[0].phone, "5511911112222");
    ASSERT_EQ(conversations[0].messages.size(), 2u);
    EXPECT_EQ(conversations[0].messages[0].message, "Olá \"você\" 😀");
    EXPECT_EQ(conversations[0].messages[0].datehour, "2024-03-01T12:00:00");
    EXPECT_EQ(conversations[0].messages[1].id, "25");
    EXPECT_EQ(conversations[0].messages[1].datehour, "2024-03-01T12:01:00");
    EXPECT_EQ(conversations[1].phone, "5511933334444");
    EXPECT_TRUE(store_->TakeNewConversations(account_).value.empty());
    // A wrong key yields an error instead of a list.
    EXPECT_TRUE(store_->TakeNewConversations({kSeedLine, "x"}).errors.size() == 1);
}

TEST_F(SandboxStore, OperatorIncomingIsValidated) {
    // Sender and text are checked when the operator adds a message: the sender must be 8 to 15
    // digits only, and the text must be non-empty, valid UTF-8.
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{"123", "Oi"}, "the sender must be a phone number of 8 to 15 digits, not '123'"},
        {{"55119x112222", "Oi"},
         "the sender must be a phone number of 8 to 15 digits, not '55119x112222'"},
        {{"5511911112222", ""}, "the message text is empty"},
        {{"5511911112222", "\xC3"}, "the message text is not valid UTF-8"},
    };
    for (const auto& [input, message] : cases) {
        try {
            store_->AddIncoming(input.first, input.second);
            ADD_FAILURE() << "accepted " << input.first;
        } catch (const ESandboxCommandError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// A separate store with only credits and clock set. After three distinct protocols, the fourth
// send gets 300 and a question is also refused, leaving three sends stored.
TEST_F(SandboxStore, CreditsRunOutAndNothingIsStoredThen) {
    TSandboxStoreOptions options;
    options.seed_credits = 3;
    options.clock = [this] { return now_; };
    TSandboxStore small(options);
    std::set<std::string> protocols;
    for (int i = 0; i < 3; ++i) {
        auto outcome = small.SendMessage(Message("5511988887777"));
        ASSERT_TRUE(outcome.ok());
        protocols.insert(outcome.value);
    }
    EXPECT_EQ(protocols.size(), 3u);
    const auto refused = small.SendMessage(Message("5511988887777"));
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_EQ(refused.errors[0].code, "300");
    EXPECT_EQ(refused.errors[0].message, "Créditos insuficientes para o envio.");
    EXPECT_EQ(refused.errors[0].type, "creditos");
    EXPECT_FALSE(small.SendQuestion(Question("5511988887777")).ok());
    EXPECT_EQ(small.CountSends(), 3);
    const auto credits = small.Credits(account_).value;
    EXPECT_EQ(credits.used, 3);
    EXPECT_EQ(credits.remaining(), 0);
    EXPECT_EQ(credits.purchased, 3);
}

// Reset returns sends, used credits and conversations to the seed but keeps counting protocols. An
// old protocol is then not found, and a new one is numerically greater.
TEST_F(SandboxStore, ResetGoesBackToTheSeedWithoutReusingProtocols) {
    const std::string before = MustSend(Message("5511988887777"));
    store_->TakeNewConversations(account_);
    store_->AddIncoming("5511911112222", "Oi");
    store_->Reset();
    EXPECT_EQ(store_->CountSends(), 0);
    EXPECT_EQ(store_->Credits(account_).value.used, 0);
    EXPECT_EQ(store_->TakeNewConversations(account_).value.size(), 3u);
    EXPECT_EQ(Codes(store_->MessageState(account_, before).errors),
              std::vector<std::string>{"400"});
    const std::string after = MustSend(Message("5511988887777"));
    EXPECT_GT(std::stoll(after), std::stoll(before));
}

TEST_F(SandboxStore, ListsGroupsAndBroadcastLists) {
    // Groups and broadcast lists come from the seed in their seeded order. An unknown account gets
    // 100.
    const auto groups = store_->Lists(account_, EListKind::Group).value;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].id, "1001");
    EXPECT_EQ(groups[1].descricao, "Suporte Técnico");
    const auto lists = store_->Lists(account_, EListKind::Broadcast).value;
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].id, "2001");
    EXPECT_EQ(lists[1].descricao, "Promoções da Semana");
    EXPECT_EQ(Codes(store_->Lists({"x", "y"}, EListKind::Group).errors),
              std::vector<std::string>{"100"});
}

// FormatLocalDateTime follows TZ. POSIX 'BRT3' is three hours behind UTC, so kStart prints 09:00,
// and 'CET-1' is one hour ahead.
TEST(SandboxClock, WritesLocalWallClockTime) {
    const char* saved = std::getenv("TZ");
    const std::string restore = saved ? saved : "";
    const struct {
        const char* tz;
        std::int64_t epoch;
        const char* text;
    } cases[] = {
        {"UTC0", kStart, "2024-03-01T12:00:00"},
        {"UTC0", 0, "1970-01-01T00:00:00"},
        {"BRT3", kStart, "2024-03-01T09:00:00"},
        {"CET-1", 1704067199, "2024-01-01T00:59:59"},
    };
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        // tzset makes the C library read TZ again after each change.
        tzset();
        EXPECT_EQ(FormatLocalDateTime(c.epoch), c.text) << c.tz;
    }
    // Restores the previous TZ, or removes it if it was unset, so later tests keep the zone they
    // started with.
    if (saved)
        setenv("TZ", restore.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
