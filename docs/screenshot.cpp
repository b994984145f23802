// Takes the README's screenshot: the window as the operator sees it after
// fetching the new conversations from a running sandbox. It clicks the sample
// labels and the Execute button like a person would, then saves the window.
// Usage: torvane-screenshot OUTPUT.png   (scripts/screenshot runs it)
#include "shell/uApplication.h"
#include "shell/uDMRoutines.h"
#include "shell/uMain.h"
#include "shell/uProcess1.h"
#include "readings/uRegionalText.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

template <class T> T* Control(const char* Name) {
    T* Widget = Form1->findChild<T*>(QString::fromLatin1(Name));
    if (Widget == nullptr) {
        std::fprintf(stderr, "screenshot: the window has no control %s\n", Name);
        std::exit(2);
    }
    return Widget;
}

void Click(QWidget* Widget) { QTest::mouseClick(Widget, Qt::LeftButton); }

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: torvane-screenshot OUTPUT.png\n");
        return 2;
    }
    TApplication Application(argc, argv);
    ApplyRegionalSettings();
    TForm1 MainForm;
    Form1 = &MainForm;
    TfrmProcess1 Process1;
    frmProcess1 = &Process1;
    TDMRoutines Routines;
    DMRoutines = &Routines;
    MainForm.show();

    int Status = 0;
    QTimer::singleShot(300, [&] {
        for (const char* Label : {"lblPort", "lblLine", "lblAccessKey"})
            Click(Control<QLabel>(Label));
        Control<QTabWidget>("PageControl1")->setCurrentWidget(Control<QWidget>("TabSheet7"));
        // The call runs on the window's worker; its answer is shown when it ends.
        QEventLoop Call;
        QObject::connect(&MainForm, &TForm1::CallEnded, &Call, &QEventLoop::quit);
        Click(Control<QAbstractButton>("btnExecuteService7"));
        if (MainForm.CallRunning())
            Call.exec();
        if (Control<QPlainTextEdit>("memService_TratamentoSimples")->toPlainText().isEmpty()) {
            std::fprintf(stderr, "screenshot: the sandbox gave no conversations to show\n");
            Status = 1;
        }
        QTimer::singleShot(300, [&] {
            if (Status == 0 && !MainForm.grab().save(QString::fromLocal8Bit(argv[1]))) {
                std::fprintf(stderr, "screenshot: cannot write %s\n", argv[1]);
                Status = 1;
            }
            TApplication::quit();
        });
    });
    TApplication::exec();
    DMRoutines = nullptr;
    frmProcess1 = nullptr;
    Form1 = nullptr;
    return Status;
}
