#pragma once
// The secondary window: created hidden at start-up and never shown by the
// program. It holds a sample conversations answer in an editable memo.
#include <QWidget>

#include <memory>

namespace Ui {
class TfrmProcess1;
}

class TfrmProcess1 : public QWidget {
    Q_OBJECT

public:
    explicit TfrmProcess1(QWidget* parent = nullptr);
    ~TfrmProcess1() override;

private slots:
    void btnExecuteService7Click();

private:
    std::unique_ptr<Ui::TfrmProcess1> ui;
};

// Set by start-up after the main window is created; owned by the application.
extern TfrmProcess1* frmProcess1;
