/*
 * Implements the application-wide failure report. notify runs each event through RunGuarded, and
 * whatever escapes a handler becomes a modal critical box captioned with Title and worded by
 * ReportText.
 */
#include "shell/uApplication.h"

#include "shell/uDialogs.h"

#include <QFileInfo>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    installEventFilter(&FEnterKey);
}

// Falls back to the executable's name without its last suffix: a file named run.x.exe gives run.x.
QString TApplication::Title() {
    QString Name = QGuiApplication::applicationDisplayName();
    if (Name.isEmpty())
        Name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    return Name;
}

// Checks only the last character: Timeout becomes Timeout., Done. stays as it is, and a closing
// parenthesis (41) stays too.
QString TApplication::ReportText(const QString& Message) {
    if (!Message.isEmpty() && Message.back().unicode() > 46)
        return Message + QLatin1Char('.');
    return Message;
}

void TApplication::ShowException(const QString& Message) noexcept {
    try {
        TMessageBox::Show(TMessageBox::TIcon::Critical, Title(), ReportText(Message));
    } catch (...) {
        // Nothing is left to report with; the program goes on.
    }
}

void TApplication::ShowException(const std::exception& E) noexcept {
    try {
        ShowException(QString::fromUtf8(E.what()));
    } catch (...) {
    }
}

// If the handler throws, Result stays false.
bool TApplication::notify(QObject* Receiver, QEvent* Event) {
    bool Result = false;
    RunGuarded([&] { Result = QApplication::notify(Receiver, Event); });
    return Result;
}
