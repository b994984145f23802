// The history fed by the main window's own calls to a loopback server: what
// reaches the folder, and what a refused call leaves in the failure box and
// in the history.
#include "HistoryFixture.h"

#include "CallEnds.h"

#include "shell/uDialogs.h"
#include "shell/uHistory.h"
#include "shell/uMain.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Answers every GET and POST with the status and body the test sets.
class TAnswerServer {
public:
    TAnswerServer() {
        const auto Handle = [this](const httplib::Request&, httplib::Response& Response) {
            // The lock keeps a handler on the server thread from reading the status and body while
            // Answer changes them from the test thread.
            std::lock_guard<std::mutex> Guard(FLock);
            Response.status = FStatus;
            Response.set_content(FBody, "application/json; charset=utf-8");
        };
        FServer.Get(".*", Handle);
        FServer.Post(".*", Handle);
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        while (!FServer.is_running())
            std::this_thread::yield();
    }
    ~TAnswerServer() {
        // stop must come before join, because listen_after_bind only returns once the server has
        // been stopped.
        FServer.stop();
        FThread.join();
    }
    int Port() const { return FPort; }
    void Answer(int Status, const std::string& Body) {
        std::lock_guard<std::mutex> Guard(FLock);
        FStatus = Status;
        FBody = Body;
    }

private:
    httplib::Server FServer;
    std::thread FThread;
    int FPort = 0;
    std::mutex FLock;
    int FStatus = 200;
    std::string FBody = "{\"result\":\"100001\"}";
};

class HistoryCalls : public ::testing::Test {
protected:
    // The password goes into the environment before the window is built. The message-box hook
    // records each box's text in Boxes. The fields are filled with this server's port, the key, a
    // line, a destination and a message, so each call button has something to send.
    void SetUp() override {
        setenv("TORVANE_BASIC_PASSWORD", Password.c_str(), 1);
        TMessageBox::SetHook([this](const TMessageBox::TMessage& M) { Boxes << M.Text; });
        Form = std::make_unique<TForm1>();
        History = InstallHistory(*Form, Folder() + "/history.db");
        Edit("edtService_Port")->setText(QString::number(Server.Port()));
        Edit("edtService_Line")->setText("5511940001234");
        Edit("edtService_AccessKey")->setText(QString::fromStdString(Key));
        Edit("edtDestiny")->setText("5511930004321");
        Form->findChild<QPlainTextEdit*>("memMessage")->setPlainText("Olá");
    }
    void TearDown() override {
        // The window is destroyed while the hook is still set; the hook and the password are
        // cleared afterwards so the next test starts without them.
        Form.reset();
        TMessageBox::SetHook({});
        unsetenv("TORVANE_BASIC_PASSWORD");
    }
    std::string Folder() const { return Dir.path().toStdString() + "/torvane-demo"; }
    QLineEdit* Edit(const char* Name) const {
        QLineEdit* Found = Form->findChild<QLineEdit*>(Name);
        EXPECT_NE(Found, nullptr) << Name;
        return Found;
    }
    // Presses the buttons one after the other, each once the call before has
    // ended and reached the history.
    void Execute(const std::vector<const char*>& Buttons) {
        for (const char* Button : Buttons) {
            // The record arrives before the answer is shown; until then the
            // window takes no new call.
            ASSERT_TRUE(CallEnds(*Form));
            // Polls until exactly one record more than before is listed, flushing the store before
            // each count. A press that adds no record fails once the deadline passes.
            const size_t Before = History->Store().List().size();
            Form->findChild<QPushButton*>(Button)->click();
            ASSERT_TRUE(Eventually([&] {
                History->Store().Flush();
                return History->Store().List().size() == Before + 1;
            })) << Button
                << ": the call never reached the history";
        }
    }

    const std::string Key = "Kq7mTz2pLw9xRb4nHc6D";
    const std::string Password = "Pw-9f8e7d6c5b";
    QTemporaryDir Dir;
    TAnswerServer Server;
    std::unique_ptr<TForm1> Form;
    THistory* History = nullptr;
    QStringList Boxes;
};

TEST_F(HistoryCalls, SecretsNeverReachTheFolder) {
    // The copied command must contain /services/group_search, the path this test expects for the
    // last of the three calls.
    Execute({"btnExecute", "btnExecuteService3", "btnExecuteService8"});
    Form->findChild<QAction*>("actCopyLastAsCurl")->trigger();
    const std::string Copied = QApplication::clipboard()->text().toStdString();
    EXPECT_NE(Copied.find("/services/group_search"), std::string::npos) << Copied;

    const std::string Bytes = FolderBytes(Folder());
    // These two hits show that the folder holds the records, with the key replaced by its
    // placeholder, so the searches below cannot pass on an empty folder.
    ASSERT_NE(Bytes.find("{{TORVANE_ACCESS_KEY}}"), std::string::npos);
    ASSERT_NE(Bytes.find("/services/check_credits"), std::string::npos);
    // The key, the password and the Base64 of user:password must appear in neither the folder nor
    // the copied command.
    for (const std::string& Secret : {Key, Password, BasicToken("user", Password)}) {
        EXPECT_EQ(Bytes.find(Secret), std::string::npos) << Secret;
        EXPECT_EQ(Copied.find(Secret), std::string::npos) << Secret;
    }
}

TEST_F(HistoryCalls, Http401KeepsTheFailureBoxAndShowsStatusAndBodyInTheHistory) {
    const std::string Envelope =
        "{\"errors\":[{\"code\":\"100\",\"message\":\"Usuário ou senha inválidos\",\"type\":"
        "\"auth\"}]}";
    // A 401 answer with an error envelope: the failure box must show only the status line, and the
    // answer memo must stay empty.
    Server.Answer(401, Envelope);
    Execute({"btnExecuteService3"});
    ASSERT_TRUE(CallEnds(*Form));
    ASSERT_FALSE(Boxes.isEmpty());
    EXPECT_EQ(Boxes, QStringList{"HTTP/1.1 401 Unauthorized."});
    EXPECT_EQ(Form->findChild<QPlainTextEdit*>("memService")->toPlainText(), "");

    TfrmHistory* Window = History->Window();
    // Reload lists the record just written. Column 4 holds the status, and the answer pane must
    // start with the status line and carry the envelope unchanged.
    Window->Reload();
    const QAbstractItemModel* Model = Window->findChild<QTableView*>("tblHistory")->model();
    ASSERT_EQ(Model->rowCount(), 1);
    EXPECT_EQ(Model->data(Model->index(0, 4)).toString(), "401");
    const QString Answer = Window->findChild<QPlainTextEdit*>("memAnswer")->toPlainText();
    EXPECT_TRUE(Answer.startsWith("HTTP/1.1 401 Unauthorized\n")) << Answer.toStdString();
    EXPECT_TRUE(Answer.contains(QString::fromStdString(Envelope))) << Answer.toStdString();
}

} // namespace
