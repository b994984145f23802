// "Reenviar", "Abrir na aba" and "Comparar" of frmHistory: a call made again
// against a loopback server with the key of now, a recorded call put back in
// its tab, and two calls side by side.
#include "HistoryFixture.h"

#include "CallEnds.h"
#include "CaptureServer.h"

#include "shell/uHistory.h"
#include "shell/uHistoryCompare.h"
#include "shell/uMain.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using client_test::Answer;
using client_test::Response;
using client_test::TCaptureServer;

// Each test gets a fresh main form with the history installed under its own temporary folder. The
// form's fields are filled to call a loopback capture server, which answers with a 200 status and
// a result of 100001.
class HistoryResend : public ::testing::Test {
protected:
    // The password goes into the environment before the form is built. The port field is filled
    // from Server, which already exists because members are built before SetUp runs.
    void SetUp() override {
        Env.Set("TORVANE_BASIC_PASSWORD", "Pw-9f8e7d6c5b");
        Form = std::make_unique<TForm1>();
        History = InstallHistory(*Form, Dir.path().toStdString() + "/torvane-demo/history.db");
        Edit("edtService_Port")->setText(QString::fromStdString(Server.portText()));
        Edit("edtService_Line")->setText("5511940001234");
        Edit("edtService_AccessKey")->setText("Kq8wHg7zGt2uXx4nHj7J");
        Edit("edtDestiny")->setText("5511930004321");
        Form->findChild<QPlainTextEdit*>("memMessage")->setPlainText("Olá, ação");
    }
    // Drops the form at the end of each test, before the fixture's members go, so the history it
    // installed is released while the temporary folder still exists.
    void TearDown() override { Form.reset(); }
    // findChild gives null for an unknown name, so callers depend on these object names existing
    // on the form.
    QLineEdit* Edit(const char* Name) const { return Form->findChild<QLineEdit*>(Name); }
    // Waits until the history lists `Count` calls.
    bool Listed(std::size_t Count) {
        // Polled through Eventually. It flushes before each count so that records handed to the
        // observer are counted.
        return Eventually([&] {
            History->Store().Flush();
            return History->Store().List().size() == Count;
        });
    }
    // Row 0 holds the newest call, because the list comes back newest first. Reload is needed
    // first so the view shows calls recorded since it last loaded.
    TfrmHistory* WindowOnNewest() {
        TfrmHistory* Window = History->Window();
        Window->Reload();
        Window->findChild<QTableView*>("tblHistory")->selectRow(0);
        return Window;
    }

    client_test::TEnvGuard Env;
    QTemporaryDir Dir;
    TCaptureServer Server{Answer(Response("HTTP/1.1 200 OK", "{\"result\":\"100001\"}"))};
    std::unique_ptr<TForm1> Form;
    THistory* History = nullptr;
};

// Three requests reach the server: the executed call, a resend of it, and a resend made after the
// key field changes. The server's captured requests show what each resend actually sent.
TEST_F(HistoryResend, ResendMakesTheSameRequestWithTheKeyOfNowAsANewEntry) {
    Form->findChild<QPushButton*>("btnExecute")->click();
    ASSERT_TRUE(CallEnds(*Form));
    ASSERT_TRUE(Listed(1));
    TfrmHistory* Window = WindowOnNewest();
    QAction* Resend = Window->findChild<QAction*>("actResend");
    ASSERT_TRUE(Resend->isEnabled());
    Resend->trigger();
    ASSERT_TRUE(Listed(2));
    // Waits until Resend is enabled again before triggering it a second time.
    ASSERT_TRUE(Eventually([&] { return Resend->isEnabled(); }));

    // The key of now: the field's, changed since.
    Edit("edtService_AccessKey")->setText("NewKey0000000000000X");
    // The resend added a new newest entry at row 0, so the first call has moved down to row 1.
    Window->findChild<QTableView*>("tblHistory")->selectRow(1); // the first call
    Resend->trigger();
    ASSERT_TRUE(Listed(3));

    const std::vector<std::string> Requests = Server.requests();
    ASSERT_EQ(Requests.size(), 3u);
    // With the key unchanged, the resent request is byte for byte the first one.
    EXPECT_EQ(Requests[1], Requests[0]);
    std::string Expected = Requests[0];
    const std::size_t Key = Expected.find("Kq8wHg7zGt2uXx4nHj7J");
    ASSERT_NE(Key, std::string::npos);
    // Both keys are 20 characters long, so only the key's bytes change and every other offset and
    // length in the request stays the same.
    Expected.replace(Key, 20, "NewKey0000000000000X");
    EXPECT_EQ(Requests[2], Expected);
    // The form's own fields are as they were.
    EXPECT_EQ(Edit("edtDestiny")->text(), "5511930004321");
}

// Each case records a sample call with its own service and query, then opens it in the tab. Query
// values must come back URL-decoded: "R%2B1" becomes "R+1" and "Bom+dia%2C+Jo%C3%A3o" becomes "Bom
// dia, João". The port 13005 is not in the query; it is expected from the sample call itself.
TEST_F(HistoryResend, OpenInTabFillsTheServicesFieldsAndBringsItsTabForward) {
    struct TCase {
        const char* service;
        std::string query;
        std::vector<std::pair<const char*, QString>> fields;
        const char* tab;
    } const Cases[] = {
        {"/services/message_send",
         "line=5511940009999&destiny=5511930001111&reference=R%2B1&text=Bom+dia%2C+Jo%C3%A3o",
         {{"edtService_Line", "5511940009999"},
          {"edtDestiny", "5511930001111"},
          {"edtReference", "R+1"},
          {"memMessage", "Bom dia, João"},
          {"edtService_Port", "13005"}},
         "TabSheet1"},
        {"/services/message_search",
         "line=5511940007777&protocol=P-77",
         {{"edtService_Line", "5511940007777"}, {"edtService2_Protocol", "P-77"}},
         "TabSheet2"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.service);
        TSampleCall Call;
        Call.service = Case.service;
        Call.query = Case.query;
        History->Observer()(SampleExchange(Call));
        // &Case - Cases is the case's index, so the expected count grows to 1 and then 2 as each
        // case adds one entry.
        ASSERT_TRUE(Listed(&Case - Cases + 1));
        TfrmHistory* Window = WindowOnNewest();
        Window->findChild<QAction*>("actOpenInTab")->trigger();
        // memMessage is a QPlainTextEdit and the other names are QLineEdits, so the text is read
        // from whichever type the name resolves to.
        for (const auto& [Name, Text] : Case.fields) {
            const QLineEdit* Line = Form->findChild<QLineEdit*>(Name);
            EXPECT_EQ(Line != nullptr ? Line->text()
                                      : Form->findChild<QPlainTextEdit*>(Name)->toPlainText(),
                      Text)
                << Name;
        }
        EXPECT_EQ(Form->findChild<QTabWidget*>("PageControl1")->currentWidget()->objectName(),
                  Case.tab);
        // The key stays the one in the field, never the record's placeholder.
        EXPECT_EQ(Edit("edtService_AccessKey")->text(), "Kq8wHg7zGt2uXx4nHj7J");
    }
}

// CompareLines marks, on each side, the lines outside the longest common run. For example, with
// left a,b,c and right c, only "c" is shared, so a and b are marked on the left and nothing is
// marked on the right. With an empty left side, the single right line is marked.
TEST(HistoryCompare, LinesKeepTheLongestCommonRunInStep) {
    const struct {
        QStringList left, right;
        std::vector<bool> leftMarked, rightMarked;
    } Cases[] = {
        {{"a", "b", "c"}, {"a", "x", "c"}, {false, true, false}, {false, true, false}},
        {{"a", "c"}, {"a", "b", "c"}, {false, false}, {false, true, false}},
        {{"a", "b", "c"}, {"c"}, {true, true, false}, {false}},
        {{}, {"a"}, {}, {true}},
    };
    for (const auto& Case : Cases) {
        const TCompared Result = CompareLines(Case.left, Case.right);
        EXPECT_EQ(Result.leftMarked, Case.leftMarked) << Case.left.join(',').toStdString();
        EXPECT_EQ(Result.rightMarked, Case.rightMarked) << Case.right.join(',').toStdString();
    }
}

// The two calls differ in the query (the newer one adds &reference=R2) and in their answer bodies.
// Compare stays disabled until both rows are selected.
TEST_F(HistoryResend, CompareShowsTwoCallsSideBySideWithJsonComparedByStructure) {
    TSampleCall Older, Newer;
    Older.answerBody = R"({"a":1,"b":[1,2],"c":"x"})";
    Newer.answerBody = R"({"b":[1,3],"a":1,"d":true})";
    Newer.query = Older.query + "&reference=R2";
    History->Observer()(SampleExchange(Older));
    History->Observer()(SampleExchange(Newer));
    ASSERT_TRUE(Listed(2));
    TfrmHistory* Window = History->Window();
    Window->Reload();
    QAction* Compare = Window->findChild<QAction*>("actCompare");
    EXPECT_FALSE(Compare->isEnabled());
    Window->findChild<QTableView*>("tblHistory")->selectAll();
    ASSERT_TRUE(Compare->isEnabled());
    Compare->trigger();
    const TfrmHistoryCompare* Side = Window->CompareWindow();
    ASSERT_NE(Side, nullptr);

    // Requests by lines: only the request line differs (its query).
    const TCompared& Requests = Side->Requests();
    // Index 0 is the request line. It is the only marked line on the left, so the rest of the
    // request is equal.
    ASSERT_FALSE(Requests.leftMarked.empty());
    EXPECT_TRUE(Requests.leftMarked[0]);
    EXPECT_TRUE(Requests.rightMarked[0]);
    EXPECT_EQ(std::count(Requests.leftMarked.begin(), Requests.leftMarked.end(), true), 1);

    // Answers by structure: "a" moved but is the same; the rest is told.
    const TCompared& Answers = Side->Answers();
    // Differences are reported as JSON paths and key order is ignored, which is why "a" yields
    // nothing even though it moved. "b"[1] changed from 2 to 3, "c" is only on the left and "d" is
    // only on the right.
    EXPECT_EQ(Answers.differences, (QStringList{"$[\"b\"][1]: 2 → 3", "$[\"c\"]: só à esquerda",
                                                "$[\"d\"]: só à direita"}));
    // Trims the marked lines so the expectations do not depend on the indentation of the
    // pretty-printed JSON.
    const auto MarkedLines = [](const QStringList& Lines, const std::vector<bool>& Marked) {
        QStringList Result;
        for (qsizetype I = 0; I < Lines.size(); ++I)
            if (Marked[static_cast<std::size_t>(I)])
                Result << Lines[I].trimmed();
        return Result;
    };
    // The head by lines: only the bodies' lengths differ there.
    EXPECT_EQ(MarkedLines(Answers.left, Answers.leftMarked),
              (QStringList{"Content-Length: 25", "2", "\"c\": \"x\""}));
    // The lengths come from the raw bodies: {"a":1,"b":[1,2],"c":"x"} is 25 bytes and
    // {"b":[1,3],"a":1,"d":true} is 26. The other marked lines come from the body as laid out one
    // value per line.
    EXPECT_EQ(MarkedLines(Answers.right, Answers.rightMarked),
              (QStringList{"Content-Length: 26", "3", "\"d\": true"}));
}

} // namespace
