#pragma once
// Keeps a widget that stands outside its parent's layout at a fixed distance
// from the top of a page, its left edge in line with another widget of the
// page. As the page grows it comes into view; below that it is simply cut off,
// without adding a scroll bar.
#include <QObject>
#include <QPointer>

class QWidget;

class TFixedPlace : public QObject {
    Q_OBJECT

public:
    // Placed: a child of a widget inside Page; AlignWith: the widget whose left
    // edge it follows; Top: its distance from the top of Page.
    TFixedPlace(QWidget* Placed, QWidget* AlignWith, QWidget* Page, int Top);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void Place();

    QPointer<QWidget> FPlaced;
    QPointer<QWidget> FAlignWith;
    QPointer<QWidget> FPage;
    int FTop;
};
