/*
 * Draws one exchange's timings as a waterfall. Phases turns the timings into seven rows with start
 * offsets, Track gives each row's lane, Bars scales each phase into its lane, and paintEvent draws
 * names, lanes, figures and bars from them. SetTimings stores the timings and asks for a repaint;
 * with no timings, or a negative total, only a note is drawn.
 */
#include "shell/uHistoryWaterfall.h"

#include <QLocale>
#include <QPainter>

#include <algorithm>

namespace {

// Must equal the number of entries Phases returns, since kColours and the row loops index by it.
constexpr int kRows = 7; // six phases and the total
// Lanes start this many average character widths from the left, leaving room for the phase names.
constexpr int kLabelChars = 20;
constexpr int kFigureChars = 11;

const QColor kColours[kRows] = {QColor(0, 150, 136),  QColor(255, 152, 0), QColor(156, 39, 176),
                                QColor(33, 150, 243), QColor(76, 175, 80), QColor(3, 169, 244),
                                QColor(120, 120, 120)};

} // namespace

TWaterfall::TWaterfall(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("pnlWaterfall"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TWaterfall::SetTimings(std::optional<TExchangeTimings> Timings) {
    FTimings = Timings;
    update();
}

std::vector<TWaterfall::TPhase> TWaterfall::Phases(const TExchangeTimings& T) {
    std::vector<TPhase> Result = {
        {"Resolução do nome", 0, T.dnsMs},
        {"Conexão", 0, T.connectMs},
        {"TLS", 0, T.tlsMs},
        {"Envio", 0, T.sendMs},
        {"Espera (1º byte)", 0, T.waitMs},
        {"Recepção", 0, T.receiveMs},
    };
    // The phases follow one another: each starts where those that happened ended.
    double At = 0;
    // A phase that did not happen keeps the running offset but does not move it: with DNS at -1
    // and connect at 5 ms, connect starts at 0 and TLS's offset is 5.
    for (TPhase& Phase : Result) {
        Phase.startMs = At;
        if (Phase.ms >= 0)
            At += Phase.ms;
    }
    Result.push_back({"Total", 0, T.totalMs});
    return Result;
}

QSize TWaterfall::sizeHint() const {
    // Sixty average characters wide and one font line per row, plus 4 pixels, which covers the 2
    // that Track leaves above the first lane.
    return {fontMetrics().averageCharWidth() * 60, fontMetrics().height() * kRows + 4};
}

QRectF TWaterfall::Track(int Row) const {
    const QFontMetrics Metrics = fontMetrics();
    const double Left = Metrics.averageCharWidth() * kLabelChars;
    const double Right = width() - Metrics.averageCharWidth() * kFigureChars;
    const double Height = Metrics.height();
    // Each lane is the middle 60% of its row's line height. Its width is at least 1, so a narrow
    // widget still gets a lane.
    return QRectF(Left, 2 + Row * Height + Height * 0.2, std::max(1.0, Right - Left), Height * 0.6);
}

std::vector<QRectF> TWaterfall::Bars() const {
    std::vector<QRectF> Result;
    if (!FTimings)
        return Result;
    const std::vector<TPhase> All = Phases(*FTimings);
    // The scale is the larger of the total and the latest phase end, so no bar runs past its lane
    // even when the phases add up to more than the total: a total of 100 with phases ending at 110
    // scales by 110.
    double Scale = FTimings->totalMs;
    for (const TPhase& Phase : All)
        Scale = std::max(Scale, Phase.startMs + std::max(0.0, Phase.ms));
    for (int Row = 0; Row < static_cast<int>(All.size()); ++Row) {
        const TPhase& Phase = All[static_cast<std::size_t>(Row)];
        // A default QRectF is empty, which paintEvent takes to mean no bar.
        if (Phase.ms < 0 || Scale <= 0) {
            Result.emplace_back();
            continue;
        }
        const QRectF Lane = Track(Row);
        const double X = Lane.left() + Lane.width() * Phase.startMs / Scale;
        // A phase of a few microseconds still shows a hairline.
        const double W = std::max(1.0, Lane.width() * Phase.ms / Scale);
        Result.emplace_back(X, Lane.top(), W, Lane.height());
    }
    return Result;
}

void TWaterfall::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    const QFontMetrics Metrics = fontMetrics();
    if (!FTimings || FTimings->totalMs < 0) {
        Painter.setPen(palette().color(QPalette::PlaceholderText));
        Painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop,
                         QStringLiteral("Sem tempos registrados para esta chamada."));
        return;
    }
    const std::vector<TPhase> All = Phases(*FTimings);
    const std::vector<QRectF> Shown = Bars();
    const QLocale Locale;
    for (int Row = 0; Row < static_cast<int>(All.size()); ++Row) {
        const TPhase& Phase = All[static_cast<std::size_t>(Row)];
        const QRectF Lane = Track(Row);
        const int Baseline = static_cast<int>(Lane.center().y()) + Metrics.ascent() / 2 - 1;
        Painter.setPen(palette().color(QPalette::WindowText));
        Painter.drawText(2, Baseline, QString::fromUtf8(Phase.name));
        Painter.fillRect(Lane, palette().color(QPalette::AlternateBase));
        const QString Figure = Phase.ms < 0
                                   ? QStringLiteral("—")
                                   : Locale.toString(Phase.ms, 'f', 1) + QStringLiteral(" ms");
        Painter.drawText(static_cast<int>(Lane.right()) + 6, Baseline, Figure);
        if (!Shown[static_cast<std::size_t>(Row)].isEmpty())
            Painter.fillRect(Shown[static_cast<std::size_t>(Row)], kColours[Row]);
    }
}
