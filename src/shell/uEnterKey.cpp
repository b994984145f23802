#include "shell/uEnterKey.h"

#include <QKeyEvent>
#include <QPushButton>

bool TEnterPressesButton::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() != QEvent::KeyPress)
        return false;
    auto* Key = static_cast<QKeyEvent*>(Event);
    if (Key->key() != Qt::Key_Return && Key->key() != Qt::Key_Enter)
        return false;
    if ((Key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || Key->isAutoRepeat())
        return false;
    auto* Button = qobject_cast<QPushButton*>(Watched);
    // A button that presses itself on Enter (a dialog's) is left alone, or it
    // would be pressed twice.
    if (Button == nullptr || Button->autoDefault() || !Button->isEnabled() || !Button->isVisible())
        return false;
    Button->click();
    return true;
}
