#include "readings/uRegionalText.h"
#include "shell/uApplication.h"
#include "shell/uDMRoutines.h"
#include "shell/uHistory.h"
#include "shell/uMain.h"
#include "shell/uProcess1.h"

#include <QEvent>
#include <QObject>

#include <functional>
#include <memory>
#include <utility>

namespace {

// Runs Work once, after the window's first frame is out: what the window does
// not need to be seen (the history's file, the hidden secondary window) waits
// until then, and is in place before the first input is handled.
class TAfterFirstFrame : public QObject {
public:
    TAfterFirstFrame(QWidget& Window, std::function<void()> Work)
        : QObject(&Window), FWork(std::move(Work)) {
        Window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::Paint && FWork) {
            Watched->removeEventFilter(this);
            // Queued: it runs once the paint at hand has reached the screen.
            QMetaObject::invokeMethod(
                this, [Work = std::move(FWork)] { RunGuarded(Work); }, Qt::QueuedConnection);
            FWork = nullptr;
        }
        return false;
    }

private:
    std::function<void()> FWork;
};

} // namespace

int main(int argc, char** argv) {
    // Memory still allocated at exit is reported by the sanitizer build
    // (TORVANE_SANITIZE=ON); the program itself owns everything through scopes.
    TApplication Application(argc, argv);
    ApplyRegionalSettings();

    // Created first, the main window is the program's window on the task bar.
    TForm1 MainForm;
    Form1 = &MainForm;
    std::unique_ptr<TfrmProcess1> Process1; // stays hidden
    TDMRoutines Routines;
    DMRoutines = &Routines;
    new TAfterFirstFrame(MainForm, [&MainForm, &Process1] {
        InstallHistory(MainForm);
        Process1 = std::make_unique<TfrmProcess1>();
        frmProcess1 = Process1.get();
    });

    MainForm.show();
    const int ExitCode = TApplication::exec();

    DMRoutines = nullptr;
    frmProcess1 = nullptr;
    Form1 = nullptr;
    return ExitCode;
}
