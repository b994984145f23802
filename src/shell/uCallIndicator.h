#pragma once
// The wait indication of a call in progress: which service is being called and
// the seconds elapsed, with the button that cancels it. It stands over free
// space of its host panel, outside the panel's layout, so that it neither moves
// nor covers the controls laid out there; it is shown only while a call runs,
// and afterwards only to say that the last call was cancelled.
#include <QElapsedTimer>
#include <QFrame>
#include <QTimer>

class QLabel;
class QPushButton;

class TCallIndicator : public QFrame {
    Q_OBJECT

public:
    // Host: the panel it stands over; Avoid: the panel's controls it keeps clear of.
    TCallIndicator(QWidget* Host, QList<QWidget*> Avoid);

    QPushButton* CancelButton() const { return FCancel; }
    QLabel* Status() const { return FStatus; }

    void CallStarted(const QString& Service);
    void CallEnded(bool Cancelled);

signals:
    void CancelRequested();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void ShowElapsed();
    void Place();

    QList<QWidget*> FAvoid;
    QLabel* FStatus;
    QPushButton* FCancel;
    QTimer FTick;
    QElapsedTimer FElapsed;
    QString FService;
};
