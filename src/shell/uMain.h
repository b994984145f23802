#pragma once
// The program's main window: the common connection settings on top, one tab
// per service (and two tool tabs) on the left, the two result memos on the right.
#include <QWidget>

#include <memory>

namespace Ui {
class TForm1;
}
class TOpenDialog;
struct TPresentation;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    // The window's file-open dialog (used by the digest tab).
    TOpenDialog& OpenDialog1() { return *FOpenDialog1; }

protected:
    void showEvent(QShowEvent* Event) override;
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
    void Execute(const TServiceTab& Tab);
    void ConnectHandlers();
    // The presentation of one answer: memos, protocol field, last-resort dialog.
    void ShowPresentation(const TPresentation& Presentation);

    std::unique_ptr<Ui::TForm1> ui;
    std::unique_ptr<TOpenDialog> FOpenDialog1;
};

// The program-wide main window, set at start-up.
extern TForm1* Form1;
