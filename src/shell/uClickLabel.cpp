/*
 * Emits clicked() only for a left-button press on the label followed by a release still inside its
 * rectangle.
 */
#include "shell/uClickLabel.h"

#include <QMouseEvent>

TClickLabel::TClickLabel(QWidget* Parent) : QLabel(Parent) {
    setCursor(Qt::PointingHandCursor);
}

void TClickLabel::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton)
        FPressed = true;
    QLabel::mousePressEvent(Event);
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* Event) {
    // Every release clears the flag, so a later release without its own press never counts.
    const bool WasPressed = FPressed;
    FPressed = false;
    QLabel::mouseReleaseEvent(Event);
    if (Event->button() == Qt::LeftButton && WasPressed &&
        rect().contains(Event->position().toPoint()))
        emit clicked();
}
