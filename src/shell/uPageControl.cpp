#include "shell/uPageControl.h"

#include <QEvent>
#include <QHash>
#include <QStyle>
#include <QStyleOptionTab>
#include <QTabBar>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr int kNameLines = 2; // lines for the part after "Service N -"

class TFairTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

    // Drops the cached layout, so that the next size hint sees the new width.
    void Relayout() { setIconSize(iconSize()); }

protected:
    // Each tab's size hint measures every caption (FairWidth), the strip asks
    // for all of them on each layout, and shaping text is slow: what a caption
    // measures is kept until the font or the style changes.
    void changeEvent(QEvent* Event) override {
        if (Event->type() == QEvent::FontChange || Event->type() == QEvent::StyleChange) {
            FNaturalSizes.clear();
            FShownTexts.clear();
        }
        QTabBar::changeEvent(Event);
    }

    QSize tabSizeHint(int Index) const override {
        QSize Size = NaturalSize(Index);
        Size.setWidth(std::min(Size.width(), FairWidth()));
        return Size;
    }

    void initStyleOption(QStyleOptionTab* Option, int Index) const override {
        QTabBar::initStyleOption(Option, Index);
        Option->text = tabText(Index);
        const int Width = style()->subElementRect(QStyle::SE_TabBarTabText, Option, this).width();
        const QString Caption = tabText(Index);
        std::pair<int, QString>& Shown = FShownTexts[Caption];
        if (Shown.second.isEmpty() || Shown.first != Width)
            Shown = {Width, ShownLines(Caption, Width).join(QLatin1Char('\n'))};
        Option->text = Shown.second;
    }

private:
    // "Service 1 - Send Message" gives "Service 1 -" and "Send Message".
    static std::pair<QString, QString> Parts(const QString& Caption) {
        const qsizetype Dash = Caption.indexOf(QLatin1String(" - "));
        if (Dash < 0)
            return {Caption, QString()};
        return {Caption.left(Dash + 2), Caption.mid(Dash + 3)};
    }

    // The lines drawn in a text area Width wide: the head, then the name
    // wrapped at blanks onto at most kNameLines lines, the last one elided.
    QStringList ShownLines(const QString& Caption, int Width) const {
        const QFontMetrics Metrics = fontMetrics();
        const auto [Head, Name] = Parts(Caption);
        QStringList Lines{Metrics.elidedText(Head, Qt::ElideRight, Width)};
        QStringList Words = Name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        while (!Words.isEmpty()) {
            QString Line = Words.takeFirst();
            if (static_cast<int>(Lines.size()) == kNameLines) {
                Line = (QStringList{Line} + Words).join(QLatin1Char(' '));
                Words.clear();
            } else {
                while (!Words.isEmpty() &&
                       Metrics.horizontalAdvance(Line + QLatin1Char(' ') + Words.front()) <= Width)
                    Line += QLatin1Char(' ') + Words.takeFirst();
            }
            Lines.append(Metrics.elidedText(Line, Qt::ElideRight, Width));
        }
        return Lines;
    }

    // The text width at which the caption shows whole: the head on its line,
    // the name on as few lines as allowed, split where the widest is narrowest.
    int WholeTextWidth(const QString& Caption) const {
        const QFontMetrics Metrics = fontMetrics();
        const auto [Head, Name] = Parts(Caption);
        int Best = Metrics.horizontalAdvance(Name);
        const QStringList Words = Name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (qsizetype Cut = 1; kNameLines > 1 && Cut < Words.size(); ++Cut) {
            const int Widest =
                std::max(Metrics.horizontalAdvance(Words.mid(0, Cut).join(QLatin1Char(' '))),
                         Metrics.horizontalAdvance(Words.mid(Cut).join(QLatin1Char(' '))));
            Best = std::min(Best, Widest);
        }
        return std::max(Best, Metrics.horizontalAdvance(Head));
    }

    QSize NaturalSize(int Index) const {
        const QString Caption = tabText(Index);
        auto Known = FNaturalSizes.constFind(Caption);
        if (Known == FNaturalSizes.cend())
            Known = FNaturalSizes.insert(Caption, MeasureNaturalSize(Index));
        return *Known;
    }

    QSize MeasureNaturalSize(int Index) const {
        QStyleOptionTab Option;
        QTabBar::initStyleOption(&Option, Index);
        const QSize Contents(WholeTextWidth(tabText(Index)) +
                                 style()->pixelMetric(QStyle::PM_TabBarTabHSpace, &Option, this),
                             fontMetrics().lineSpacing() * (1 + kNameLines) +
                                 style()->pixelMetric(QStyle::PM_TabBarTabVSpace, &Option, this));
        return style()->sizeFromContents(QStyle::CT_TabBarTab, &Option, Contents, this);
    }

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
                Widths.push_back(NaturalSize(I).width());
        std::sort(Widths.begin(), Widths.end());
        for (std::size_t I = 0; I < Widths.size(); ++I) {
            const int Share = Available / static_cast<int>(Widths.size() - I);
            if (Widths[I] > Share)
                return std::max(Share, 1);
            Available -= Widths[I];
        }
        return QWIDGETSIZE_MAX;
    }

    mutable QHash<QString, QSize> FNaturalSizes;                 // by caption
    mutable QHash<QString, std::pair<int, QString>> FShownTexts; // by caption: width, text
};

} // namespace

TPageControl::TPageControl(QWidget* Parent) : QTabWidget(Parent) {
    auto* Strip = new TFairTabBar(this);
    // Only the size is set: family and the rest still come from the window.
    QFont Smaller;
    Smaller.setPointSizeF(7);
    Strip->setFont(Smaller);
    setTabBar(Strip);
    setUsesScrollButtons(false);
}

void TPageControl::resizeEvent(QResizeEvent* Event) {
    static_cast<TFairTabBar*>(tabBar())->Relayout();
    QTabWidget::resizeEvent(Event);
}
