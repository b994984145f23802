// Takes the README's picture of the history window: a few calls made through
// the main window against a running sandbox, then frmHistory opened with F12
// and the latest call (a listing) selected, its answer in the Pretty view
// beside the waterfall of its timings. The history lives in a folder of its own that
// is removed afterwards, never the operator's.
// Usage: torvane-history-screenshot OUTPUT.png   (scripts/screenshot runs it)
#include "readings/uRegionalText.h"
#include "shell/uApplication.h"
#include "shell/uHistory.h"
#include "shell/uHistoryViews.h"
#include "shell/uMain.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

template <class T> T* Control(QWidget* Window, const char* Name) {
    T* Widget = Window->findChild<T*>(QString::fromLatin1(Name));
    if (Widget == nullptr) {
        std::fprintf(stderr, "history screenshot: no control %s\n", Name);
        std::exit(2);
    }
    return Widget;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: torvane-history-screenshot OUTPUT.png\n");
        return 2;
    }
    TApplication Application(argc, argv);
    ApplyRegionalSettings();
    QTemporaryDir Data;
    TForm1 MainForm;
    Form1 = &MainForm;
    THistory* History = InstallHistory(MainForm, Data.path().toStdString() + "/history.db");
    MainForm.show();
    QTest::qWait(300);

    for (const char* Label : {"lblPort", "lblLine", "lblAccessKey", "lblDestiny", "lblMessage"})
        QTest::mouseClick(Control<QLabel>(&MainForm, Label), Qt::LeftButton);
    const struct {
        const char* tab;
        const char* button;
    } Calls[] = {{"TabSheet1", "btnExecute"},
                 {"TabSheet2", "btnExecuteService2"},
                 {"TabSheet3", "btnExecuteService3"},
                 {"TabSheet8", "btnExecuteService8"}};
    for (const auto& Call : Calls) {
        Control<QTabWidget>(&MainForm, "PageControl1")
            ->setCurrentWidget(Control<QWidget>(&MainForm, Call.tab));
        // Each call ended and presented before the next click: the query tabs
        // take the protocol the send put in their field.
        QSignalSpy Ended(&MainForm, &TForm1::CallEnded);
        QTest::mouseClick(Control<QAbstractButton>(&MainForm, Call.button), Qt::LeftButton);
        if (!MainForm.CallRunning() && Ended.isEmpty()) {
            std::fprintf(stderr, "history screenshot: %s made no call\n", Call.button);
            return 1;
        }
        if (Ended.isEmpty() && !Ended.wait(30000)) {
            std::fprintf(stderr, "history screenshot: %s did not end\n", Call.button);
            return 1;
        }
    }
    History->Store().Flush();

    QTest::keyClick(&MainForm, Qt::Key_F12);
    TfrmHistory* Window = History->Window(&MainForm);
    Window->resize(1000, 620);
    Window->show();
    Window->Reload();
    TAnswerViews* Views = Window->AnswerViews();
    Views->SetView(TAnswerViews::ViewPretty);
    if (!QTest::qWaitFor([Views] { return Views->Json() != nullptr; }, 30000)) {
        std::fprintf(stderr, "history screenshot: the listing was not read as JSON\n");
        return 1;
    }
    QTest::qWait(300);
    if (!Window->grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "history screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    Form1 = nullptr;
    return 0;
}
