#pragma once
// One main window per test, built in SetUp with a loopback server of its own,
// and the dialog hooks recording what would have been shown.
#include "Eventually.h"
#include "shell/uDialogs.h"
#include "shell/uMain.h"
#include "shell/uMemo.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Answers every request with the status and body the test sets, and records
// the requests it saw.
class TLoopbackServer {
public:
    struct TRequest {
        std::string Method;
        std::string Path;
        std::multimap<std::string, std::string> Params; // query and form body
    };

    TLoopbackServer();
    ~TLoopbackServer();
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    int Port() const { return FPort; }
    void Answer(int Status, const std::string& Body);
    std::vector<TRequest> Requests() const;
    void Stop();

private:
    void Handle(const httplib::Request& Request, httplib::Response& Response);

    httplib::Server FServer;
    std::thread FThread;
    int FPort = 0;
    mutable std::mutex FMutex;
    int FStatus = 200;
    std::string FBody;
    std::vector<TRequest> FRequests;
};

class TWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    template <class T> T* Control(const char* Name) const {
        T* Found = Window->findChild<T*>(QString::fromLatin1(Name));
        EXPECT_NE(Found, nullptr) << Name;
        return Found;
    }
    QLineEdit* Edit(const char* Name) const { return Control<QLineEdit>(Name); }
    QPlainTextEdit* Memo(const char* Name) const { return Control<QPlainTextEdit>(Name); }
    // Clicks the button and, when that started a call, waits until the call
    // has ended and its outcome is shown.
    void Click(const char* ButtonName);
    // Waits until the window's call in progress, if any, has ended.
    void WaitForCall();
    void ClickLabel(const char* LabelName);

    // The result memos' lines as the operator sees them.
    QStringList Retorno() const;
    QStringList Tratamento() const;

    // Texts of the boxes shown so far, by kind.
    QStringList Reports() const;     // window-wide failure report
    QStringList LastResorts() const; // plain dialog of the presentation

    std::unique_ptr<TLoopbackServer> Server;
    std::unique_ptr<TForm1> Window;
    std::vector<TMessageBox::TMessage> Messages;
};

// The message that the last-resort dialog shows for a failure's message.
QString LastResort(const QString& Details);

// Failures show texts rather than their UTF-16 code units.
inline void PrintTo(const QString& Text, std::ostream* Stream) {
    *Stream << '"' << Text.toStdString() << '"';
}
