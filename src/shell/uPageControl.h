#pragma once
// The main window's page control. Its captions in one line are far wider than
// the window, so instead of scrolling the strip, every visible tab stays in
// view: the strip uses a size smaller than the window's font, and a caption
// shows as "Service N -" over its name, the name wrapped onto a second line
// (and cut with an ellipsis) where its tab's share of the width is too narrow.
// The captions themselves (tabText) stay as they are; each is the tab's tip.
#include <QTabWidget>

class TPageControl : public QTabWidget {
    Q_OBJECT

public:
    explicit TPageControl(QWidget* Parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* Event) override;
};
