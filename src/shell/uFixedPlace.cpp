/*
 * Positions a widget by hand from events on two other widgets. Moves, resizes, shows and layout
 * requests on the aligned widget or on the placed widget's parent each rerun Place(), which maps
 * both reference points into that parent's coordinates.
 */
#include "shell/uFixedPlace.h"

#include <QEvent>
#include <QWidget>

TFixedPlace::TFixedPlace(QWidget* Placed, QWidget* AlignWith, QWidget* Page, int Top)
    : QObject(Placed), FPlaced(Placed), FAlignWith(AlignWith), FPage(Page), FTop(Top) {
    AlignWith->installEventFilter(this);
    Placed->parentWidget()->installEventFilter(this);
    Place();
}

bool TFixedPlace::eventFilter(QObject* Watched, QEvent* Event) {
    (void)Watched;
    switch (Event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::LayoutRequest:
        Place();
        break;
    default:
        break;
    }
    return false;
}

void TFixedPlace::Place() {
    if (!FPlaced || !FAlignWith || !FPage)
        return;
    QWidget* Parent = FPlaced->parentWidget();
    const QPoint Left = FAlignWith->mapTo(Parent, QPoint(0, 0));
    const QPoint Top = Parent->mapFrom(FPage, QPoint(0, FTop));
    // As tall as its wrapped text needs.
    const int Height = qMax(FPlaced->height(), FPlaced->heightForWidth(FPlaced->width()));
    FPlaced->setGeometry(Left.x(), Top.y(), FPlaced->width(), Height);
}
