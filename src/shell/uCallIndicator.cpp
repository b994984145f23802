#include "shell/uCallIndicator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {
constexpr int Margin = 8;
constexpr int Height = 40;
} // namespace

TCallIndicator::TCallIndicator(QWidget* Host, QList<QWidget*> Avoid)
    : QFrame(Host), FAvoid(std::move(Avoid)), FStatus(new QLabel(this)),
      FCancel(new QPushButton(QStringLiteral("Cancelar"), this)) {
    setObjectName(QStringLiteral("frmCallIndicator"));
    FStatus->setObjectName(QStringLiteral("lblCallStatus"));
    FStatus->setWordWrap(true);
    FCancel->setObjectName(QStringLiteral("btnCancelRequest"));
    FCancel->setAccessibleName(FCancel->text());
    FCancel->setShortcut(QKeySequence(Qt::Key_Escape));
    FCancel->setFixedSize(FCancel->sizeHint().expandedTo(QSize(90, 25)));
    FCancel->setFocusPolicy(Qt::TabFocus);

    auto* Layout = new QHBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->addWidget(FStatus, 1);
    Layout->addWidget(FCancel, 0, Qt::AlignVCenter);

    connect(FCancel, &QPushButton::clicked, this, &TCallIndicator::CancelRequested);
    FTick.setInterval(250);
    connect(&FTick, &QTimer::timeout, this, &TCallIndicator::ShowElapsed);

    Host->installEventFilter(this);
    hide();
}

void TCallIndicator::CallStarted(const QString& Service) {
    FService = Service;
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
    if (Cancelled) {
        FStatus->setText(QStringLiteral("Requisição cancelada"));
        show();
    } else {
        FStatus->clear();
        hide();
    }
}

void TCallIndicator::ShowElapsed() {
    FStatus->setText(QStringLiteral("Aguardando a resposta de %1... %2 s")
                         .arg(FService)
                         .arg(FElapsed.elapsed() / 1000));
}

bool TCallIndicator::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == parentWidget() &&
        (Event->type() == QEvent::Resize || Event->type() == QEvent::LayoutRequest))
        Place();
    return QFrame::eventFilter(Watched, Event);
}

// From the right edge of the controls it avoids to the host's right edge,
// vertically centred on the host.
void TCallIndicator::Place() {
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
