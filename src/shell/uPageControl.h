#pragma once
// The main window's page control. Its captions together are far wider than
// the window, so instead of scrolling the strip, every visible tab stays in
// view: short captions keep their full width, the long ones share the rest
// equally and are cut with an ellipsis (the whole caption is the tab's tip).
#include <QTabWidget>

class TPageControl : public QTabWidget {
    Q_OBJECT

public:
    explicit TPageControl(QWidget* Parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* Event) override;
};
