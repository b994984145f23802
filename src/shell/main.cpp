#include "shell/uApplication.h"
#include "shell/uDMRoutines.h"
#include "shell/uHistory.h"
#include "shell/uMain.h"
#include "shell/uProcess1.h"
#include "readings/uRegionalText.h"

int main(int argc, char** argv) {
    // Memory still allocated at exit is reported by the sanitizer build
    // (TORVANE_SANITIZE=ON); the program itself owns everything through scopes.
    TApplication Application(argc, argv);
    ApplyRegionalSettings();

    // Created first, the main window is the program's window on the task bar.
    TForm1 MainForm;
    Form1 = &MainForm;
    InstallHistory(MainForm);
    TfrmProcess1 Process1; // stays hidden
    frmProcess1 = &Process1;
    TDMRoutines Routines;
    DMRoutines = &Routines;

    MainForm.show();
    const int ExitCode = TApplication::exec();

    DMRoutines = nullptr;
    frmProcess1 = nullptr;
    Form1 = nullptr;
    return ExitCode;
}
