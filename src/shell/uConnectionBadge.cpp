#include "shell/uConnectionBadge.h"

#include "client/uSettings.h"
#include "api/uUtf8.h"

#include <QEvent>

namespace {
constexpr int Margin = 8;
// The host is cut to this many characters: it comes from the environment or a profile.
constexpr int MaxHostShown = 60;
} // namespace

TConnectionBadge::TConnectionBadge(QWidget* Host) : QLabel(Host) {
    setObjectName(QStringLiteral("lblConnectionScheme"));
    setTextFormat(Qt::PlainText);
    setStyleSheet(QStringLiteral("QLabel { color: #1b5e20; font-weight: bold; }"));
    Host->installEventFilter(this);
    Refresh();
}

void TConnectionBadge::Refresh() {
    const TConnectionSettings Settings = TConnectionSettings::FromEnvironment();
    // A setting that cannot be read stops every call: nothing goes out to show.
    if (!Settings.Tls || !Settings.Invalid.empty()) {
        hide();
        return;
    }
    QString Host = QString::fromStdString(EscapeControls(Settings.Host, false));
    if (Host.size() > MaxHostShown)
        Host = Host.left(MaxHostShown) + QStringLiteral("…");
    setText(QStringLiteral("HTTPS: %1").arg(Host));
    setAccessibleName(text());
    setToolTip(QStringLiteral("As chamadas vão por HTTPS para %1, com o certificado do servidor "
                              "verificado.")
                   .arg(Host));
    adjustSize();
    Place();
    show();
}

bool TConnectionBadge::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == parentWidget() && Event->type() == QEvent::Resize)
        Place();
    return QLabel::eventFilter(Watched, Event);
}

void TConnectionBadge::Place() {
    const QWidget* Host = parentWidget();
    move(Host->width() - width() - Margin, Host->height() - height() - Margin / 2);
}
