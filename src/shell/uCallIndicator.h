#pragma once
// The wait indication of a call in progress: which service is being called and
// the seconds elapsed, with the button that cancels it. It stands over free
// space of its host panel, outside the panel's layout, so that it neither moves
// nor covers the controls laid out there; it is shown only while a call runs,
// and afterwards only to say that the last call was cancelled. A call that
// moves a lot of bytes shows them too, with the rate and a bar (see ShowProgress).
#include "client/uCallControl.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QTimer>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

class TCallIndicator : public QFrame {
    Q_OBJECT

public:
    // Host: the panel it stands over; Avoid: the panel's controls it keeps clear of.
    TCallIndicator(QWidget* Host, QList<QWidget*> Avoid);

    QPushButton* CancelButton() const { return FCancel; }
    QLabel* Status() const { return FStatus; }
    QProgressBar* Bar() const { return FBar; }

    void CallStarted(const QString& Service);
    void CallEnded(bool Cancelled);
    // The bytes the call in progress has moved: the status says how many and
    // at what rate, and the bar fills (a busy bar while the size is unknown).
    void ShowProgress(const TTransferProgress& Counts);

signals:
    void CancelRequested();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void ShowElapsed();
    QString ProgressText() const;
    void Place();

    QList<QWidget*> FAvoid;
    QLabel* FStatus;
    QProgressBar* FBar;
    QPushButton* FCancel;
    std::optional<TTransferProgress> FCounts;
    QTimer FTick;
    QElapsedTimer FElapsed;
    QString FService;
};
