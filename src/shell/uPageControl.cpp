#include "shell/uPageControl.h"

#include <QTabBar>

#include <algorithm>
#include <vector>

namespace {

class TFairTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

    // Drops the cached layout, so that the next size hint sees the new width.
    void Relayout() { setIconSize(iconSize()); }

protected:
    QSize tabSizeHint(int Index) const override {
        QSize Size = QTabBar::tabSizeHint(Index);
        Size.setWidth(std::min(Size.width(), FairWidth()));
        return Size;
    }

private:
    // The widest a tab may be so that all visible tabs fit the page control:
    // the narrow ones keep their natural width, the wide ones share the rest.
    int FairWidth() const {
        const QWidget* Owner = parentWidget();
        if (Owner == nullptr)
            return QWIDGETSIZE_MAX;
        int Available = Owner->width() - 4; // the strip's own edges
        std::vector<int> Widths;
        for (int I = 0; I < count(); ++I)
            if (isTabVisible(I))
                Widths.push_back(QTabBar::tabSizeHint(I).width());
        std::sort(Widths.begin(), Widths.end());
        for (std::size_t I = 0; I < Widths.size(); ++I) {
            const int Share = Available / static_cast<int>(Widths.size() - I);
            if (Widths[I] > Share)
                return std::max(Share, 1);
            Available -= Widths[I];
        }
        return QWIDGETSIZE_MAX;
    }
};

} // namespace

TPageControl::TPageControl(QWidget* Parent) : QTabWidget(Parent) {
    setTabBar(new TFairTabBar(this));
    setElideMode(Qt::ElideRight);
    setUsesScrollButtons(false);
}

void TPageControl::resizeEvent(QResizeEvent* Event) {
    static_cast<TFairTabBar*>(tabBar())->Relayout();
    QTabWidget::resizeEvent(Event);
}
