#include "shell/uMain.h"

#include "ui_uMain.h"

#include "api/uServices.h"
#include "client/uSettings.h"
#include "client/uTorvane.h"
#include "client/uTransfer.h"
#include "readings/uPresentation.h"
#include "readings/uRegionalText.h"
#include "shell/uApplication.h"
#include "shell/uCallIndicator.h"
#include "shell/uCallRunner.h"
#include "shell/uConnectionBadge.h"
#include "shell/uDialogs.h"
#include "shell/uFixedPlace.h"
#include "shell/uLoadModels.h"
#include "shell/uMemo.h"
#include "shell/uProfilesDialog.h"
#include "tools/uFile.h"
#include "tools/uStringLiteral.h"

#include <QCloseEvent>
#include <QFile>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTabBar>
#include <QTextDocument>

#include <array>
#include <memory>
#include <utility>

TForm1* Form1 = nullptr;

namespace {

const QString OpenDialogFilter = QStringLiteral(
    "All "
    "(*.gif;*.cur;*.pcx;*.ani;*.png_old;*.png;*.jpg;*.jpeg;*.gif;*.tif;*.tiff;*.gif;*.png;*.jpg;*."
    "jpeg;*.bmp;*.jpg;*.jpeg;*.gif;*.png;*.tif;*.tiff;*.ico;*.emf;*.wmf;*.pdf)|*.gif;*.cur;*.pcx;*."
    "ani;*.png_old;*.png;*.jpg;*.jpeg;*.gif;*.tif;*.tiff;*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.jpg;*."
    "jpeg;*.gif;*.png;*.tif;*.tiff;*.ico;*.emf;*.wmf;*.pdf|GIF Image (*.gif)|*.gif|Portable "
    "Network "
    "Graphics (*.png)|*.png|JPEG Image File (*.jpg)|*.jpg|JPEG Image File (*.jpeg)|*.jpeg|Bitmaps "
    "(*.bmp)|*.bmp|JPEG Images (*.jpg)|*.jpg|JPEG Images (*.jpeg)|*.jpeg|GIF Images "
    "(*.gif)|*.gif|PNG Images (*.png)|*.png|Icons (*.ico)|*.ico|PDF|*.pdf");

std::string Text(const QLineEdit* Edit) {
    return Edit->text().toStdString();
}
std::string Text(const QPlainTextEdit* Memo) {
    return MemoText(Memo).toStdString();
}
std::string Text(const QComboBox* Combo) {
    return Combo->currentText().toStdString();
}

// The common connection settings, read when a click is accepted.
struct TCommon {
    std::string Key, Line, Port;
};
TCommon Common(const Ui::TForm1& Form) {
    return {Text(Form.edtService_AccessKey), Text(Form.edtService_Line),
            Text(Form.edtService_Port)};
}

bool IsCancel(const std::exception_ptr& Failure) {
    try {
        std::rethrow_exception(Failure);
    } catch (const ETorvaneCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The last resort's box may quote the answer, and so what it repeats of the
// call's secrets: masked as the history and the call's failures are.
void MaskLastResort(TPresentation& Presentation, const std::string& Key) {
    if (Presentation.Outcome != TAnswerOutcome::Neither)
        return;
    const TEchoMask Echo(CallSecrets(Key, TConnectionSettings::FromEnvironment()));
    Presentation.LastResort =
        QString::fromStdString(Echo.Scrubbed(Presentation.LastResort.toStdString()));
}

// From this many lines on, the reading memo's document is built on the
// call's worker; shorter readings are quicker set in place.
constexpr qsizetype LargeReadingLines = 2000;

// What a call's worker hands the window: the presentation and, for a long
// reading, the reading memo's document.
struct TShownCall {
    TPresentation Presentation;
    std::unique_ptr<QTextDocument> Reading;
};

// The window's colours: headings and notes in red, the memos' captions in navy,
// the sample links in the highlight colour, the method fields light grey, the
// memos light blue. Set as palette roles: a style sheet would put each widget
// under a style of its own, slow to build and to polish at start.
void SetColour(QWidget* Widget, QPalette::ColorRole Role, const QColor& Colour) {
    QPalette Palette = Widget->palette();
    Palette.setColor(Role, Colour);
    Widget->setPalette(Palette);
}

void SetColours(const Ui::TForm1& Form) {
    for (QWidget* Label :
         {Form.Label_CommonHeading, Form.Label_SpecificHeading, Form.Label75, Form.Label76})
        SetColour(Label, QPalette::WindowText, QColor(255, 0, 0));
    for (QWidget* Label : {Form.Label_memService, Form.Label_memService_TratamentoSimples})
        SetColour(Label, QPalette::WindowText, QColor(0, 0, 128));
    for (QWidget* Link : {Form.Label11, Form.Label13, Form.Label20})
        SetColour(Link, QPalette::WindowText, Link->palette().color(QPalette::Highlight));
    for (QWidget* Method :
         {Form.edtMethod, Form.edtService2_Method, Form.edtService3_Method, Form.edtService4_Method,
          Form.edtService5_Method, Form.edtService6_Method, Form.edtService7_Method,
          Form.edtService8_Method, Form.edtService9_Method})
        SetColour(Method, QPalette::Base, QColor(220, 220, 220));
    for (QWidget* Memo : {Form.memService, Form.memService_TratamentoSimples})
        SetColour(Memo, QPalette::Base, QColor(215, 228, 242));
}

// The service tabs' captions, and the tips that repeat them, are the
// catalog's; the form names the tabs TabSheet1 to TabSheet9, as the services
// are numbered.
void SetServiceCaptions(Ui::TForm1& Form) {
    const std::array<QWidget*, 9> Pages = {Form.TabSheet1, Form.TabSheet2, Form.TabSheet3,
                                           Form.TabSheet4, Form.TabSheet5, Form.TabSheet6,
                                           Form.TabSheet7, Form.TabSheet8, Form.TabSheet9};
    for (const TServiceInfo& Info : Services()) {
        const int Index =
            Form.PageControl1->indexOf(Pages.at(static_cast<std::size_t>(Info.service) - 1));
        const QString Caption =
            QString::fromUtf8(Info.tab.data(), static_cast<qsizetype>(Info.tab.size()));
        Form.PageControl1->setTabText(Index, Caption);
        Form.PageControl1->setTabToolTip(Index, Caption);
    }
}

} // namespace

// What one service tab adds to the common presentation sequence: its service
// and the texts of its own fields, read at the click (the worker that sends
// them reads no widget).
struct TForm1::TServiceTab {
    TService Service;
    std::array<std::string, kServiceValueCount> Texts{};

    // Moves the text in: a file's Base64 may be megabytes.
    TServiceTab&& With(TServiceValue Value, std::string Text) && {
        Texts[static_cast<std::size_t>(Value)] = std::move(Text);
        return std::move(*this);
    }
};

TForm1::TForm1(QWidget* Parent)
    : QWidget(Parent), ui(std::make_unique<Ui::TForm1>()),
      FOpenDialog1(std::make_unique<TOpenDialog>(this)), FRunner(std::make_unique<TCallRunner>()) {
    ui->setupUi(this);
    SetServiceCaptions(*ui);
    SetColours(*ui);
    ui->memService = TAnswerMemo::Replace(ui->memService);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(1067, 556);
    if (const QScreen* Screen = QGuiApplication::primaryScreen())
        move(Screen->availableGeometry().center() - rect().center());

    FOpenDialog1->SetFilter(OpenDialogFilter);
    FOpenDialog1->SetFilterIndex(1);

    // The access key is a secret: shown only while it is being edited.
    ui->edtService_AccessKey->setEchoMode(QLineEdit::Password);
    ui->edtService_AccessKey->installEventFilter(this);

    // The sample of tab 4 stands below its note, out of sight until the window
    // is made taller.
    new TFixedPlace(ui->lblService4_Message, ui->memService4_Message, ui->TabSheet4, 407);

    // The wait indication stands over the free right side of the common panel.
    FCallIndicator =
        new TCallIndicator(ui->Panel10, {ui->edtService_Port, ui->lblPort, ui->edtService_Line,
                                         ui->lblLine, ui->edtService_AccessKey, ui->lblAccessKey});
    connect(FCallIndicator, &TCallIndicator::CancelRequested, this, &TForm1::CancelCall);
    connect(FRunner.get(), &TCallRunner::Progress, FCallIndicator, &TCallIndicator::ShowProgress);
    // Whether calls go over HTTPS, below it.
    FConnectionBadge = new TConnectionBadge(ui->Panel10);

    ConnectHandlers();
    InstallConnectionProfiles(this, ui->Panel10, ui->edtService_Port, ui->edtService_Line,
                              ui->edtService_AccessKey);
}

TForm1::~TForm1() = default;

bool TForm1::CallRunning() const {
    return FRunner->Busy();
}

void TForm1::SetExchangeObserver(TExchangeObserver Observer) {
    FRunner->SetExchangeObserver(std::move(Observer));
}

void TForm1::CancelCall() {
    FRunner->Cancel();
}

// While a call runs nothing may start a second one or change the file fields
// it may be sending: the clicks on these controls are dropped, not queued.
void TForm1::SetCallRunning(bool Running) {
    for (QWidget* Widget : std::initializer_list<QWidget*>{
             ui->btnExecute, ui->btnExecuteService2, ui->btnExecuteService3, ui->btnExecuteService4,
             ui->btnExecuteService5, ui->btnExecuteService6, ui->btnExecuteService7,
             ui->btnExecuteService8, ui->btnExecuteService9, ui->Label11, ui->Label13, ui->Label20,
             ui->btnOpenFileMD5})
        Widget->setEnabled(!Running);
}

// The caption of the service tab that holds Button.
QString TForm1::ServiceName(QObject* Button) const {
    for (QObject* Object = Button; Object; Object = Object->parent())
        if (auto* Page = qobject_cast<QWidget*>(Object)) {
            const int Index = ui->PageControl1->indexOf(Page);
            if (Index >= 0)
                return ui->PageControl1->tabText(Index);
        }
    return {};
}

void TForm1::closeEvent(QCloseEvent* Event) {
    // The worker is joined when the window goes; cancelling now lets it end at once.
    CancelCall();
    QWidget::closeEvent(Event);
}

void TForm1::ConnectHandlers() {
    const auto Click = [this](TClickLabel* Label, void (TForm1::*Handler)()) {
        connect(Label, &TClickLabel::clicked, this, Handler);
    };
    Click(ui->lblPort, &TForm1::lblPortClick);
    Click(ui->lblLine, &TForm1::lblLineClick);
    Click(ui->lblAccessKey, &TForm1::lblAccessKeyClick);
    Click(ui->lblDestiny, &TForm1::lblDestinyClick);
    Click(ui->lblMessage, &TForm1::lblMessageClick);
    Click(ui->lblService4_Destiny, &TForm1::lblService4_DestinyClick);
    Click(ui->lblService4_Message, &TForm1::lblService4_MessageClick);
    Click(ui->lblService5_Destiny, &TForm1::lblService5_DestinyClick);
    Click(ui->lblService5_Message, &TForm1::lblService5_MessageClick);
    Click(ui->lblService5_Question, &TForm1::lblService5_QuestionClick);
    Click(ui->Label11, &TForm1::Label11Click);
    Click(ui->Label13, &TForm1::Label13Click);
    Click(ui->Label20, &TForm1::Label20Click);

    const auto Press = [this](QPushButton* Button, void (TForm1::*Handler)()) {
        connect(Button, &QPushButton::clicked, this, Handler);
    };
    Press(ui->btnExecute, &TForm1::btnExecuteClick);
    Press(ui->btnExecuteService2, &TForm1::btnExecuteService2Click);
    Press(ui->btnExecuteService3, &TForm1::btnExecuteService3Click);
    Press(ui->btnExecuteService4, &TForm1::btnExecuteService4Click);
    Press(ui->btnExecuteService5, &TForm1::btnExecuteService5Click);
    Press(ui->btnExecuteService6, &TForm1::btnExecuteService6Click);
    Press(ui->btnExecuteService7, &TForm1::btnExecuteService7Click);
    Press(ui->btnExecuteService8, &TForm1::btnExecuteService8Click);
    Press(ui->btnExecuteService9, &TForm1::btnExecuteService9Click);
    Press(ui->btnOpenFileMD5, &TForm1::btnOpenFileMD5Click);
    Press(ui->Button1, &TForm1::Button1Click);
    Press(ui->Button2, &TForm1::Button2Click);
}

void TForm1::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    if (!Event->spontaneous())
        RunGuarded([this] { FormShow(); });
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == ui->edtService_AccessKey) {
        if (Event->type() == QEvent::FocusIn)
            ui->edtService_AccessKey->setEchoMode(QLineEdit::Normal);
        else if (Event->type() == QEvent::FocusOut)
            ui->edtService_AccessKey->setEchoMode(QLineEdit::Password);
    }
    return QWidget::eventFilter(Watched, Event);
}

void TForm1::FormShow() {
    ui->PageControl1->setCurrentWidget(ui->TabSheet1);
    ui->PageControl1->setTabVisible(ui->PageControl1->indexOf(ui->tbsStreamToVar), false);
    ui->PageControl1->setTabVisible(ui->PageControl1->indexOf(ui->tbsDetectMD5), false);
    // Hidden is not enough: Ctrl+Tab, the arrow keys and the wheel over the
    // strip still walk onto hidden tabs. Only the tab is disabled, not its
    // page, so the tools keep working for whoever calls them.
    ui->PageControl1->tabBar()->setTabEnabled(ui->PageControl1->indexOf(ui->tbsStreamToVar), false);
    ui->PageControl1->tabBar()->setTabEnabled(ui->PageControl1->indexOf(ui->tbsDetectMD5), false);
}

// Sample labels: the caption, unchanged, becomes the field's whole content.

void TForm1::lblPortClick() {
    RunGuarded([this] { ui->edtService_Port->setText(ui->lblPort->text()); });
}
void TForm1::lblLineClick() {
    RunGuarded([this] { ui->edtService_Line->setText(ui->lblLine->text()); });
}
void TForm1::lblAccessKeyClick() {
    RunGuarded([this] { ui->edtService_AccessKey->setText(ui->lblAccessKey->text()); });
}
void TForm1::lblDestinyClick() {
    RunGuarded([this] { ui->edtDestiny->setText(ui->lblDestiny->text()); });
}
void TForm1::lblMessageClick() {
    RunGuarded([this] { SetMemoText(ui->memMessage, ui->lblMessage->text()); });
}
void TForm1::lblService4_DestinyClick() {
    RunGuarded([this] { ui->edtService4_Destiny->setText(ui->lblService4_Destiny->text()); });
}
void TForm1::lblService4_MessageClick() {
    RunGuarded([this] { SetMemoText(ui->memService4_Message, ui->lblService4_Message->text()); });
}
void TForm1::lblService5_DestinyClick() {
    RunGuarded([this] { ui->edtService5_Destiny->setText(ui->lblService5_Destiny->text()); });
}
void TForm1::lblService5_MessageClick() {
    RunGuarded([this] { SetMemoText(ui->memService5_Message, ui->lblService5_Message->text()); });
}
void TForm1::lblService5_QuestionClick() {
    RunGuarded([this] { ui->edtService5_Question->setText(ui->lblService5_Question->text()); });
}

// The result-presentation sequence that every Execute button runs: the memos
// emptied and the call started at the click; the answer presented, or the
// failure reported, on the window's thread once the call has ended.
void TForm1::Execute(TServiceTab Tab) {
    if (FRunner->Busy())
        return;
    TCommon C = Common(*ui);
    SetMemoText(ui->memService, QString());
    SetMemoText(ui->memService_TratamentoSimples, QString());
    FCallIndicator->CallStarted(ServiceName(sender()));
    FConnectionBadge->Refresh();
    SetCallRunning(true);
    // The reading needs no widget, so the worker makes it too, with the
    // regional forms of the click; the window only puts it in place.
    auto Shown = std::make_shared<TShownCall>();
    TCallRunner::TCall Call = [C = std::move(C), Texts = std::move(Tab.Texts),
                               Service = Tab.Service, Forms = TRegionalText(),
                               Looks = MemoLooks(ui->memService_TratamentoSimples),
                               Shown](const TCallContext& Context) {
        TServiceValues Values;
        for (std::size_t I = 0; I < Texts.size(); ++I)
            Values.set(static_cast<TServiceValue>(I), Texts[I]);
        Values.set(TServiceValue::App, NomeApp)
            .set(TServiceValue::AccessKey, C.Key)
            .set(TServiceValue::Line, C.Line);
        Shown->Presentation = Present(Service, TTorvane::Call(Service, Values, C.Port, Context), Forms);
        MaskLastResort(Shown->Presentation, C.Key);
        // A long reading's document is built here too: its blocks would
        // otherwise hold the window's thread while they are made.
        const TReadingLines Reading = Shown->Presentation.Shown();
        if (Reading.Count() >= LargeReadingLines)
            Shown->Reading = MemoDocument(Reading.Text(), Looks);
        return TSharedText();
    };
    FRunner->Start(std::move(Call), [this, Shown](TCallOutcome Outcome) {
        const bool Cancelled = Outcome.Cancelled || (Outcome.Failure && IsCancel(Outcome.Failure));
        SetCallRunning(false);
        FCallIndicator->CallEnded(Cancelled);
        // A cancelled call leaves the memos empty and every field as it was.
        if (!Cancelled)
            RunGuarded([&] {
                // The call's failures (no connection, time-out, HTTP status)
                // go to the window-wide report, as if the click had thrown them.
                if (Outcome.Failure)
                    std::rethrow_exception(Outcome.Failure);
                ShowPresentation(std::move(Shown->Presentation), std::move(Shown->Reading));
            });
        emit CallEnded();
    });
}

void TForm1::ShowPresentation(TPresentation Presentation, std::unique_ptr<QTextDocument> Reading) {
    SetMemoText(ui->memService, std::move(Presentation.Answer));
    if (Reading)
        SetMemoDocument(ui->memService_TratamentoSimples, std::move(Reading));
    else
        SetMemoText(ui->memService_TratamentoSimples, Presentation.Shown().Text());
    switch (Presentation.ProtocolField) {
    case TProtocolField::MessageSearch:
        ui->edtService2_Protocol->setText(Presentation.Protocol);
        break;
    case TProtocolField::QuestionSearch:
        ui->edtService6_Protocol->setText(Presentation.Protocol);
        break;
    case TProtocolField::None:
        break;
    }
    if (Presentation.Outcome == TAnswerOutcome::Neither)
        TMessageBox::Show(TMessageBox::TIcon::None, TApplication::Title(), Presentation.LastResort);
}

namespace {
using V = TServiceValue;
} // namespace

void TForm1::btnExecuteClick() {
    RunGuarded([this] {
        Execute(TServiceTab{TService::MessageSend}
                    .With(V::Destiny, Text(ui->edtDestiny))
                    .With(V::Reference, Text(ui->edtReference))
                    .With(V::Text, Text(ui->memMessage)));
    });
}

void TForm1::btnExecuteService2Click() {
    RunGuarded([this] {
        Execute(
            TServiceTab{TService::MessageSearch}.With(V::Protocol, Text(ui->edtService2_Protocol)));
    });
}

void TForm1::btnExecuteService3Click() {
    RunGuarded([this] { Execute(TServiceTab{TService::CheckCredits}); });
}

void TForm1::btnExecuteService4Click() {
    RunGuarded([this] {
        Execute(TServiceTab{TService::FileSend}
                    .With(V::Destiny, Text(ui->edtService4_Destiny))
                    .With(V::Reference, Text(ui->edtService4_Reference))
                    .With(V::FileType, Text(ui->edtService4_Tipo))
                    .With(V::FileBase64, Text(ui->memService4_FileBase64))
                    .With(V::FileTitle, Text(ui->edtService4_FileTitle))
                    .With(V::Text, Text(ui->memService4_Message)));
    });
}

void TForm1::btnExecuteService5Click() {
    RunGuarded([this] {
        Execute(TServiceTab{TService::QuestionSend}
                    .With(V::Destiny, Text(ui->edtService5_Destiny))
                    .With(V::Reference, Text(ui->edtService5_Reference))
                    .With(V::Text, Text(ui->memService5_Message))
                    .With(V::Question, Text(ui->edtService5_Question)));
    });
}

void TForm1::btnExecuteService6Click() {
    RunGuarded([this] {
        Execute(TServiceTab{TService::QuestionSearch}.With(V::Protocol,
                                                           Text(ui->edtService6_Protocol)));
    });
}

void TForm1::btnExecuteService7Click() {
    RunGuarded([this] { Execute(TServiceTab{TService::RequestsStart}); });
}

void TForm1::btnExecuteService8Click() {
    RunGuarded([this] { Execute(TServiceTab{TService::GroupSearch}); });
}

void TForm1::btnExecuteService9Click() {
    RunGuarded([this] { Execute(TServiceTab{TService::BroadcastSearch}); });
}

// Tool tabs and the sample-document labels.

void TForm1::Label11Click() {
    RunGuarded([] { LoadModel(1); });
}
void TForm1::Label13Click() {
    RunGuarded([] { LoadModel(2); });
}
void TForm1::Label20Click() {
    RunGuarded([] { LoadModel(4); });
}

void TForm1::btnOpenFileMD5Click() {
    RunGuarded([this] {
        // The name the dialog holds is taken whether the operator confirmed or
        // cancelled: after a cancel it is the earlier choice, or empty.
        FOpenDialog1->Execute();
        const std::string Digest =
            TFile::MD5(QFile::encodeName(FOpenDialog1->FileName()).toStdString());
        SetMemoText(ui->memMD5FileResult, QString::fromStdString(Digest));
    });
}

void TForm1::Button1Click() {
    RunGuarded([this] {
        const QString Input = MemoText(ui->memStreamToVar_Input);
        const std::u16string Literal =
            BuildStringLiteral(std::u16string_view(reinterpret_cast<const char16_t*>(Input.utf16()),
                                                   static_cast<std::size_t>(Input.size())));
        SetMemoText(ui->memStreamToVar_Result, QString::fromStdU16String(Literal));
    });
}

void TForm1::Button2Click() {}
