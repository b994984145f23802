#pragma once
// The application object and the window-wide failure report: a failure that
// leaves an event handler is shown in a modal error box, and the program goes on.
#include "shell/uEnterKey.h"

#include <QApplication>

#include <exception>
#include <utility>

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    // The caption of the program's message boxes: the application's title,
    // which defaults to the program's file name.
    static QString Title();
    // The text the report shows for a failure's message: the message, followed
    // by a full stop when it is not empty and its last character's code is
    // above 46 (the full stop's own code).
    static QString ReportText(const QString& Message);
    // Shows the report for a failure (modal critical box, one OK button).
    static void ShowException(const std::exception& E) noexcept;
    static void ShowException(const QString& Message) noexcept;

    // Qt forbids exceptions through its event machinery; anything a handler
    // let through still ends in the report instead of ending the program.
    bool notify(QObject* Receiver, QEvent* Event) override;

private:
    TEnterPressesButton FEnterKey;
};

// Runs a handler's body; a failure that leaves it goes to the failure report.
template <class F> void RunGuarded(F&& Body) noexcept {
    try {
        std::forward<F>(Body)();
    } catch (const std::exception& E) {
        TApplication::ShowException(E);
    } catch (...) {
        TApplication::ShowException(QStringLiteral("Falha desconhecida"));
    }
}
