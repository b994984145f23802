#include "shell/uProcess1.h"

#include "ui_uProcess1.h"

TfrmProcess1* frmProcess1 = nullptr;

TfrmProcess1::TfrmProcess1(QWidget* parent) : QWidget(parent), ui(new Ui::TfrmProcess1) {
    ui->setupUi(this);
    // Designer's size is the window size; what is fixed is the client area.
    resize(845, 575);
    connect(ui->btnExecuteService7, &QPushButton::clicked, this,
            &TfrmProcess1::btnExecuteService7Click);
}

TfrmProcess1::~TfrmProcess1() = default;

void TfrmProcess1::btnExecuteService7Click() {}
