/*
 * Checks how failures reach the operator and what each Execute button sends. Failures covered are
 * a thrown message with its full-stop rule and caption, an exception escaping an event handler, an
 * HTTP error status, an unreachable service and an unreadable setting. Each test runs on the
 * fixture's fresh window and loopback server. Reports() and LastResorts() read the boxes the
 * dialog hooks recorded instead of showing them, and Server->Requests() gives what reached the
 * server.
 */
#include "WindowFixture.h"

#include "shell/uApplication.h"

#include <QEvent>

#include <stdexcept>

namespace {

// '.' is code 46, which is not above 46, so a text ending in it gets no full stop. Neither do '!'
// (33), ',' (44), '-' (45) or a space (32). '/' (47), '0' (48) and letters do get one, as does the
// emoji, whose last UTF-16 unit is a surrogate far above 46. The empty message has no last
// character and stays empty.
struct TFullStopCase {
    const char* Message;
    const char* Shown;
};

// The full stop is added when the last character's code is above 46.
const TFullStopCase FullStopCases[] = {
    {"HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found."},
    {"Arquivo \"modelo.png\" não encontrado.", "Arquivo \"modelo.png\" não encontrado."},
    {"Tudo errado!", "Tudo errado!"},
    {"lista,", "lista,"},
    {"traço-", "traço-"},
    {"espaço ", "espaço "},
    {"", ""},
    {"caminho/", "caminho/."},
    {"código 0", "código 0."},
    {"conexão", "conexão."},
    {"rosto \xF0\x9F\x98\x80", "rosto \xF0\x9F\x98\x80."},
};

// Throws from its own handler for QEvent::User only; every other event goes to QObject as usual.
class TThrowingObject : public QObject {
public:
    bool event(QEvent* Event) override {
        if (Event->type() == QEvent::User)
            throw std::runtime_error("falha no evento");
        return QObject::event(Event);
    }
};

} // namespace

// Each message thrown inside RunGuarded yields exactly one critical box captioned gui_tests, with
// the text shown in the case.
TEST_F(TWindowTest, FailureReportAddsAFullStopAboveCode46) {
    for (const auto& Case : FullStopCases) {
        SCOPED_TRACE(Case.Message);
        Messages.clear();
        RunGuarded([&] { throw std::runtime_error(Case.Message); });
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages.front().Icon, TMessageBox::TIcon::Critical);
        EXPECT_EQ(Messages.front().Text, QString::fromUtf8(Case.Shown));
        EXPECT_EQ(Messages.front().Caption, QStringLiteral("gui_tests"));
    }
}

// The throw happens inside sendEvent; a report with the full stop added shows that the
// application's delivery caught it.
TEST_F(TWindowTest, EventDeliveryCatchesWhatAHandlerLetThrough) {
    TThrowingObject Target;
    QEvent Event(QEvent::User);
    QApplication::sendEvent(&Target, &Event);
    EXPECT_EQ(Reports(), QStringList{QStringLiteral("falha no evento.")});
}

// The 404 is reported by its status line, with the body ignored and the protocol field untouched.
// The report count staying at 1 after the next click shows that the window kept working.
TEST_F(TWindowTest, HttpErrorStatusIsReportedAndTheWindowKeepsGoing) {
    Server->Answer(404, "{\"result\":\"ignored\"}");
    Edit("edtService2_Protocol")->setText(QStringLiteral("P-KEEP"));
    Click("btnExecute");
    EXPECT_EQ(Reports(), QStringList{QStringLiteral("HTTP/1.1 404 Not Found.")});
    EXPECT_EQ(Edit("edtService2_Protocol")->text(), QStringLiteral("P-KEEP"));

    // The next click works as usual.
    Server->Answer(200, "{\"result\":\"P-NEW\"}");
    Click("btnExecute");
    EXPECT_EQ(Tratamento(), QStringList{QStringLiteral("P-NEW")});
    EXPECT_EQ(Reports().size(), 1);
}

// The port is read before Stop so the expected text can name it. Both memos hold "antes" first, so
// their being empty shows the failure cleared them.
TEST_F(TWindowTest, UnreachableServiceIsReportedWithMemosEmpty) {
    const int Port = Server->Port();
    Server->Stop();
    Memo("memService")->setPlainText(QStringLiteral("antes"));
    Memo("memService_TratamentoSimples")->setPlainText(QStringLiteral("antes"));
    Click("btnExecuteService3");
    ASSERT_EQ(Reports().size(), 1);
    EXPECT_TRUE(Reports().front().startsWith(
        QStringLiteral("Falha ao conectar a 127.0.0.1 porta %1: ").arg(Port)))
        << Reports().front().toStdString();
    EXPECT_TRUE(Retorno().isEmpty());
    EXPECT_TRUE(Tratamento().isEmpty());
    EXPECT_TRUE(LastResorts().isEmpty());
}

// The line, destiny, key and text expected below are never typed here, so the label clicks filled
// them. The port is set after those clicks so the request reaches the loopback server.
TEST_F(TWindowTest, ExecuteSendsTheWindowFieldsToTheService) {
    for (const char* Label : {"lblPort", "lblLine", "lblAccessKey", "lblDestiny", "lblMessage"})
        ClickLabel(Label);
    Edit("edtService_Port")->setText(QString::number(Server->Port()));
    Edit("edtReference")->setText(QStringLiteral("ref 1&x=2"));
    Server->Answer(200, "{\"result\":\"P1\"}");
    Click("btnExecute");

    const auto Requests = Server->Requests();
    ASSERT_EQ(Requests.size(), 1u);
    const auto& Request = Requests.front();
    EXPECT_EQ(Request.Method, "POST");
    EXPECT_EQ(Request.Path, "/services/message_send");
    const auto Param = [&](const std::string& Key) {
        const auto It = Request.Params.find(Key);
        return It == Request.Params.end() ? std::string("<absent>") : It->second;
    };
    EXPECT_EQ(Param("App"), "Brisanto 1.0");
    EXPECT_EQ(Param("AccessKey"), "Kq8wHg7zGt2uXx4nHj7J");
    EXPECT_EQ(Param("line"), "5511940001234");
    EXPECT_EQ(Param("destiny"), "5511930004321");
    // The '&' and '=' of the reference must arrive inside this one field's value.
    EXPECT_EQ(Param("reference"), "ref 1&x=2");
    // The text keeps a backslash followed by n as two characters; it is not turned into a line
    // break.
    EXPECT_EQ(Param("text"), "Olá! \\nEsta é uma mensagem de teste.");
    EXPECT_TRUE(Reports().isEmpty());
}

// One request per click, each to its own button's path, nine in all.
TEST_F(TWindowTest, EveryExecuteButtonCallsItsOwnService) {
    const std::pair<const char*, const char*> Routes[] = {
        {"btnExecute", "/services/message_send"},
        {"btnExecuteService2", "/services/message_search"},
        {"btnExecuteService3", "/services/check_credits"},
        {"btnExecuteService4", "/services/file_send"},
        {"btnExecuteService5", "/services/question_send"},
        {"btnExecuteService6", "/services/question_search"},
        {"btnExecuteService7", "/reports/requests_start"},
        {"btnExecuteService8", "/services/group_search"},
        {"btnExecuteService9", "/services/broadcast_search"},
    };
    Server->Answer(200, "{}");
    for (const auto& [Button, Path] : Routes) {
        SCOPED_TRACE(Button);
        Click(Button);
        ASSERT_FALSE(Server->Requests().empty());
        EXPECT_EQ(Server->Requests().back().Path, Path);
    }
    EXPECT_EQ(Server->Requests().size(), 9u);
    EXPECT_TRUE(Reports().isEmpty());
}

TEST_F(TWindowTest, MultiLineMessagesAreSentWithCrLf) {
    SetMemoText(Memo("memService5_Message"), QStringLiteral("um\ndois\rtrês"));
    Edit("edtService5_Question")->setText(QStringLiteral("[1;2]"));
    Server->Answer(200, "{\"result\":\"Q1\"}");
    Click("btnExecuteService5");
    const auto Requests = Server->Requests();
    ASSERT_EQ(Requests.size(), 1u);
    // Both the '\n' and the lone '\r' in the memo go out as CR LF.
    EXPECT_EQ(Requests.front().Params.find("text")->second, "um\r\ndois\r\ntrês");
    // The question goes as typed.
    EXPECT_EQ(Requests.front().Params.find("question")->second, "[1;2]");
}

// An unreadable boolean setting stops the call with a report naming it, and
// nothing is sent; the last resort's box masks what the answer repeats of the
// call's secrets, as the call's own failures are masked.
TEST_F(TWindowTest, SettingErrorsAndEchoedSecretsInTheBoxes) {
    // TORVANE_TLS is set only around the first click and removed right after, so it cannot stop
    // the second click.
    Edit("edtService_AccessKey")->setText(QStringLiteral("SegredoKq7mTz2p"));
    Edit("edtService2_Protocol")->setText(QStringLiteral("1"));
    ::setenv("TORVANE_TLS", "sim", 1);
    Click("btnExecuteService3");
    ::unsetenv("TORVANE_TLS");
    ASSERT_EQ(Reports().size(), 1);
    EXPECT_TRUE(Reports().front().startsWith(
        QStringLiteral("O valor de TORVANE_TLS não é um dos aceitos (1, true, yes ou on")))
        << Reports().front().toStdString();
    EXPECT_TRUE(Server->Requests().empty());

    Server->Answer(200, R"({"sent":"SegredoKq7mTz2p","protocol":"1"})");
    Click("btnExecuteService2");
    EXPECT_EQ(LastResorts(), QStringList{LastResort(QStringLiteral(
                                 "O campo sent não é um valor lógico: {{TORVANE_ACCESS_KEY}}"))});
}
