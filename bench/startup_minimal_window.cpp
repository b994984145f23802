// The anchor of the start-up figure: the least a Qt Widgets program does to
// show a window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication Application(argc, argv);
    QWidget Window;
    Window.show();
    return QApplication::exec();
}
