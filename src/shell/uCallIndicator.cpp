/*
 * Shows a status strip over its host while a service call runs. CallStarted starts a 250 ms tick
 * that rewrites the waiting text with elapsed seconds, ShowProgress switches to transfer amounts
 * and a bar, and CallEnded stops the tick. After that the strip either hides or keeps a
 * cancellation notice. The Cancel button, also reached with Escape, emits CancelRequested, and the
 * host's resize and layout events re-place the strip.
 */
#include "shell/uCallIndicator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace {
constexpr int Margin = 8;
constexpr int Height = 40;
constexpr int BarSteps = 1000;

// Converts bytes to mebibytes with one decimal in the current locale: 1572864 bytes gives 1.5.
QString MiB(double Bytes) {
    return QLocale().toString(Bytes / (1024.0 * 1024.0), 'f', 1);
}
} // namespace

TCallIndicator::TCallIndicator(QWidget* Host, QList<QWidget*> Avoid)
    : QFrame(Host), FAvoid(std::move(Avoid)), FStatus(new QLabel(this)),
      FBar(new QProgressBar(this)), FCancel(new QPushButton(QStringLiteral("Cancelar"), this)) {
    setObjectName(QStringLiteral("frmCallIndicator"));
    FStatus->setObjectName(QStringLiteral("lblCallStatus"));
    FStatus->setWordWrap(true);
    FBar->setObjectName(QStringLiteral("barCallProgress"));
    FBar->setTextVisible(false);
    FBar->setFixedWidth(120);
    FBar->hide();
    FCancel->setObjectName(QStringLiteral("btnCancelRequest"));
    FCancel->setAccessibleName(FCancel->text());
    FCancel->setShortcut(QKeySequence(Qt::Key_Escape));
    FCancel->setFixedSize(FCancel->sizeHint().expandedTo(QSize(90, 25)));
    // Reached by Tab but not taken by a click, so clicking it leaves focus where it was.
    FCancel->setFocusPolicy(Qt::TabFocus);

    auto* Layout = new QHBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->addWidget(FStatus, 1);
    Layout->addWidget(FBar, 0, Qt::AlignVCenter);
    Layout->addWidget(FCancel, 0, Qt::AlignVCenter);

    connect(FCancel, &QPushButton::clicked, this, &TCallIndicator::CancelRequested);
    FTick.setInterval(250);
    connect(&FTick, &QTimer::timeout, this, &TCallIndicator::ShowElapsed);

    Host->installEventFilter(this);
    hide();
}

void TCallIndicator::CallStarted(const QString& Service) {
    FService = Service;
    // With FCounts cleared, ShowElapsed shows the waiting text; calling it now fills the label
    // before the first tick.
    FCounts.reset();
    FBar->hide();
    FElapsed.start();
    ShowElapsed();
    FCancel->show();
    FTick.start();
    Place();
    show();
    raise();
}

void TCallIndicator::CallEnded(bool Cancelled) {
    FTick.stop();
    FCancel->hide();
    FCounts.reset();
    FBar->hide();
    // A cancelled call leaves its notice on screen until the next CallStarted replaces the text.
    if (Cancelled) {
        FStatus->setText(QStringLiteral("Requisição cancelada"));
        show();
    } else {
        FStatus->clear();
        hide();
    }
}

void TCallIndicator::ShowProgress(const TTransferProgress& Counts) {
    // Progress that arrives before CallStarted or after CallEnded is dropped.
    if (!FTick.isActive())
        return;
    FCounts = Counts;
    // The bar follows the larger direction: a file send's request, a listing's answer.
    const bool Receiving = Counts.received > Counts.sent;
    const std::uint64_t Done = Receiving ? Counts.received : Counts.sent;
    const std::uint64_t Total = Receiving ? Counts.receiveTotal : Counts.sendTotal;
    // For 300 of 1200 bytes the bar gets 300 * 1000 / 1200 = 250 steps. Done is capped at Total,
    // so the bar never overruns. An unknown total sets a 0..0 range, which shows a busy bar.
    if (Total > 0) {
        FBar->setRange(0, BarSteps);
        FBar->setValue(static_cast<int>(std::min<std::uint64_t>(Done, Total) * BarSteps / Total));
    } else {
        FBar->setRange(0, 0);
    }
    FBar->show();
    ShowElapsed();
}

// Needs FCounts to be set. Elapsed time is floored at 1 ms so the rate never divides by zero: 3
// MiB after 1500 ms shows 2.0 MiB/s.
QString TCallIndicator::ProgressText() const {
    const bool Receiving = FCounts->received > FCounts->sent;
    const double Done = static_cast<double>(Receiving ? FCounts->received : FCounts->sent);
    const std::uint64_t Total = Receiving ? FCounts->receiveTotal : FCounts->sendTotal;
    const double Seconds = std::max<qint64>(1, FElapsed.elapsed()) / 1000.0;
    QString Amount = MiB(Done);
    if (Total > 0)
        Amount = QStringLiteral("%1 de %2").arg(Amount, MiB(static_cast<double>(Total)));
    return QStringLiteral("%1 %2: %3 MiB, %4 MiB/s... %5 s")
        .arg(Receiving ? QStringLiteral("Recebendo de") : QStringLiteral("Enviando a"), FService,
             Amount, MiB(Done / Seconds))
        .arg(FElapsed.elapsed() / 1000);
}

void TCallIndicator::ShowElapsed() {
    if (FCounts) {
        FStatus->setText(ProgressText());
        return;
    }
    FStatus->setText(QStringLiteral("Aguardando a resposta de %1... %2 s")
                         .arg(FService)
                         .arg(FElapsed.elapsed() / 1000));
}

bool TCallIndicator::eventFilter(QObject* Watched, QEvent* Event) {
    // Only the host's own resize and layout events move the strip.
    if (Watched == parentWidget() &&
        (Event->type() == QEvent::Resize || Event->type() == QEvent::LayoutRequest))
        Place();
    return QFrame::eventFilter(Watched, Event);
}

// From the right edge of the controls it avoids to the host's right edge,
// vertically centred on the host.
void TCallIndicator::Place() {
    // Example: an avoided widget at x 100 and 60 wide gives Left = max(8, 100 + 60 + 16) = 176. On
    // a host 600 by 100, the strip is 600 - 8 - 176 = 416 wide at y 30, and its width is clamped
    // at zero rather than going negative.
    const QWidget* Host = parentWidget();
    int Left = Margin;
    for (const QWidget* Widget : FAvoid) {
        // A label may fill a wider grid cell than its text needs.
        const int Width = qobject_cast<const QLabel*>(Widget)
                              ? std::min(Widget->width(), Widget->sizeHint().width())
                              : Widget->width();
        Left = std::max(Left, Widget->x() + Width + 2 * Margin);
    }
    const int Width = std::max(0, Host->width() - Margin - Left);
    setGeometry(Left, (Host->height() - Height) / 2, Width, Height);
}
