#pragma once
// The program's main window: the common connection settings on top, one tab
// per service (and two tool tabs) on the left, the two result memos on the right.
#include "client/uExchange.h"

#include <QWidget>

#include <memory>

namespace Ui {
class TForm1;
}
class TCallIndicator;
class TConnectionBadge;
class TCallRunner;
class TOpenDialog;
class QTextDocument;
struct TPresentation;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    // The window's file-open dialog (used by the digest tab).
    TOpenDialog& OpenDialog1() { return *FOpenDialog1; }

    // True from an accepted Execute click until its answer has been presented
    // (or its failure reported, or its cancel noted). Execute buttons are
    // disabled meanwhile, so there is one request per accepted click.
    bool CallRunning() const;

    // Receives the record of every exchange of the window's calls, from the
    // next call on. It runs on the calls' worker thread, never on the window's:
    // it must not touch widgets (queue to the window's thread for that) and
    // must not throw. An empty observer removes it.
    void SetExchangeObserver(TExchangeObserver Observer);

signals:
    // A call has ended and its outcome is shown.
    void CallEnded();

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private slots:
    void FormShow();

    void lblPortClick();
    void lblLineClick();
    void lblAccessKeyClick();
    void lblDestinyClick();
    void lblMessageClick();
    void lblService4_DestinyClick();
    void lblService4_MessageClick();
    void lblService5_DestinyClick();
    void lblService5_MessageClick();
    void lblService5_QuestionClick();

    void btnExecuteClick();
    void btnExecuteService2Click();
    void btnExecuteService3Click();
    void btnExecuteService4Click();
    void btnExecuteService5Click();
    void btnExecuteService6Click();
    void btnExecuteService7Click();
    void btnExecuteService8Click();
    void btnExecuteService9Click();

    void Label11Click();
    void Label13Click();
    void Label20Click();
    void btnOpenFileMD5Click();
    void Button1Click();
    void Button2Click();

private:
    struct TServiceTab;
    void Execute(TServiceTab Tab);
    void ConnectHandlers();
    // The presentation of one answer: memos, protocol field, last-resort
    // dialog; the reading memo takes Reading when it was built beforehand.
    // memService takes the answer's text over.
    void ShowPresentation(TPresentation Presentation, std::unique_ptr<QTextDocument> Reading);
    QString ServiceName(QObject* Button) const;
    void SetCallRunning(bool Running);
    void CancelCall();

    std::unique_ptr<Ui::TForm1> ui;
    std::unique_ptr<TOpenDialog> FOpenDialog1;
    TCallIndicator* FCallIndicator = nullptr;
    TConnectionBadge* FConnectionBadge = nullptr;
    // Last, so that its worker has ended before anything it reports to goes.
    std::unique_ptr<TCallRunner> FRunner;
};

// The program-wide main window, set at start-up.
extern TForm1* Form1;
