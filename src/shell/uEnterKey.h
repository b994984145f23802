#pragma once
// Enter and the keypad's Enter press the focused push button, as Space does.
// Qt gives buttons that only inside dialogs; the program's windows are not
// dialogs, so one filter on the application does it for all of them.
#include <QObject>

class TEnterPressesButton : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};
