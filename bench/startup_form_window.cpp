// The anchor of the start-up figure: the window's form alone, built by the code
// uic writes for it (its custom widgets as the Qt classes they extend) and shown
// by a plain QApplication. No program that shows this form can pay less.
#include "ui_uMain.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication Application(argc, argv);
    QWidget Window;
    Ui::TForm1 Form;
    Form.setupUi(&Window);
    Window.show();
    return QApplication::exec();
}
