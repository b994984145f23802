// Beside the anchor of the start-up figure: a minimal window that shows one
// caption. Text brings in the font stack (fontconfig's set-up, shaping,
// glyphs), which the empty window never loads; the difference between the two
// is the least any window with text pays over the anchor.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication Application(argc, argv);
    QLabel Window(QStringLiteral("Retorno:"));
    Window.show();
    return QApplication::exec();
}
