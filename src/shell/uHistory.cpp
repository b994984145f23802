/*
 * Records every observed call through a THistoryStore and shows the stored calls in a table
 * window. THistory and its observers share one TState: the store, the clear secret values of this
 * run's calls keyed by sequence number, and the owner pointer that the store's thread uses to
 * queue TakeNews, which emits Changed. TfrmHistory lists the store's entries through
 * THistoryModel. It shows the current one, reading large records on a TCallRunner, and offers
 * copying as code, HAR export, resend, open in tab and compare. InstallHistory wires all of this
 * into the main window.
 */
#include "shell/uHistory.h"

#include "ui_uHistory.h"

#include "client/uRender.h"
#include "client/uTorvane.h"
#include "readings/uRegionalText.h"
#include "shell/uApplication.h"
#include "shell/uCallRunner.h"
#include "shell/uDialogs.h"
#include "shell/uHistoryCompare.h"
#include "shell/uHistoryViews.h"
#include "shell/uHistoryWaterfall.h"
#include "shell/uMain.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSaveFile>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace {

// Column order of the history table; ColCount is both the column count and the size of the header
// title table.
enum EColumn {
    ColTime,
    ColService,
    ColMethod,
    ColPath,
    ColStatus,
    ColDuration,
    ColSize,
    ColProtocol,
    ColScheme,
    ColCount
};

// The length is passed explicitly, so the bytes need no terminating zero and embedded zero bytes
// are kept.
QString FromUtf8(const std::string& Bytes) {
    return QString::fromUtf8(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

// A cancelled call reads "cancelada". A failure with a status (say 502) shows the number, and one
// with status 0 shows "falha". Every other outcome shows the number as is, 0 included.
QString StatusText(const THistoryEntry& Entry) {
    switch (Entry.outcome) {
    case EExchangeOutcome::Cancelled:
        return QStringLiteral("cancelada");
    case EExchangeOutcome::Failed:
        return Entry.status != 0 ? QString::number(Entry.status) : QStringLiteral("falha");
    default:
        return QString::number(Entry.status);
    }
}

// Milliseconds since the epoch, shown in local time: the date in the locale's short form, the time
// in the long format TRegionalText gives for that locale.
QString TimeText(std::int64_t Ms) {
    const QDateTime When = QDateTime::fromMSecsSinceEpoch(Ms).toLocalTime();
    const QLocale Locale;
    return Locale.toString(When.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           Locale.toString(When.time(), TRegionalText::LongTimeFormat(Locale));
}

void CopyText(const QString& Text) {
    QGuiApplication::clipboard()->setText(Text);
}

// The entries of a "Copiar como" menu: every language, then .http. Each is
// named Prefix + the language's name with a capital ("actCopyAsCodePython").
void AddCopyEntries(QMenu& Menu, const QString& Prefix,
                    const std::function<void(std::optional<ECodeLanguage>)>& Copy) {
    const auto Add = [&](const QString& Title, const QString& Name,
                         std::optional<ECodeLanguage> Language) {
        QAction* Entry = Menu.addAction(Title);
        Entry->setObjectName(Prefix + Name);
        // Copy and Language are captured by value, and the action belongs to the menu, so the slot
        // stays valid after this function returns.
        QObject::connect(Entry, &QAction::triggered, &Menu, [Copy, Language] { Copy(Language); });
    };
    for (const TCodeLanguageInfo& Info : CodeLanguages()) {
        QString Name = QString::fromUtf8(Info.name.data(), static_cast<int>(Info.name.size()));
        Name[0] = Name[0].toUpper();
        Add(QString::fromUtf8(Info.title.data(), static_cast<int>(Info.title.size())), Name,
            Info.language);
    }
    // The .http entry comes last and carries no language, which RenderAs turns into a .http file.
    Add(QStringLiteral(".http"), QStringLiteral("Http"), std::nullopt);
}

// Render options shared by every copy and export; only the secret flag differs between callers.
TRenderOptions Options(bool RevealSecrets) {
    TRenderOptions Result;
    Result.revealSecrets = RevealSecrets;
    Result.creatorName = "torvane-demo";
    return Result;
}

// A call as the program of a language (curl among them), or as a .http file
// when no language is given: what every "Copiar como" entry copies.
std::string RenderAs(std::optional<ECodeLanguage> Language, const TExchange& Exchange,
                     const TRenderOptions& RenderOptions) {
    return Language ? RenderCode(*Language, Exchange, RenderOptions)
                    : RenderHttpFile(Exchange, RenderOptions);
}

} // namespace

// ---- THistory -------------------------------------------------------------------

THistory::THistory(QObject* Parent, const std::string& Path, std::size_t Keep)
    : QObject(Parent), FState(std::make_shared<TState>()) {
    // The store is made first, then the callback is set. Keep is copied into the state, so Observe
    // trims the secrets map to the same count.
    FState->store = std::make_unique<THistoryStore>(Path, Keep);
    FState->owner = this;
    FState->keep = Keep;
    // The callback holds only a weak pointer, so the store's thread never keeps the state alive.
    // Once every shared owner is gone, lock() fails and the news is dropped.
    std::weak_ptr<TState> Weak = FState;
    FState->store->SetOnWritten([Weak] {
        // On the store's thread: tell the owner on its own thread.
        const std::shared_ptr<TState> State = Weak.lock();
        if (!State)
            return;
        // This lock pairs with the destructor's. Once owner is cleared, no further TakeNews is
        // queued. The atomic exchange lets only the first write after a TakeNews queue a call.
        std::lock_guard<std::mutex> Guard(State->lock);
        // One piece of news waiting for the owner's thread is enough: it
        // reads whatever has been written by then.
        if (State->owner != nullptr && !State->newsPending.exchange(true))
            QMetaObject::invokeMethod(State->owner, "TakeNews", Qt::QueuedConnection);
    });
}

// Runs on the owner's thread. The flag is cleared before Changed is emitted, so a write that lands
// while listeners reload queues another round instead of being lost.
void THistory::TakeNews() {
    FState->newsPending = false;
    emit Changed();
}

THistory::~THistory() {
    // The window reads through this object; it goes first.
    delete FWindow;
    // After this, the store's thread queues nothing to this object. The state itself may live on
    // in observer closures handed out earlier.
    std::lock_guard<std::mutex> Guard(FState->lock);
    FState->owner = nullptr;
}

// The closure owns a share of the state, so it stays usable even after THistory is destroyed.
TExchangeObserver THistory::Observer() const {
    std::shared_ptr<TState> State = FState;
    return [State](TExchange&& Exchange) noexcept {
        try {
            Observe(State, std::move(Exchange));
        } catch (...) {
            // The history is never a reason for a call to fail.
        }
    };
}

// The secret values are taken before the exchange is moved into the store. They are kept only in
// memory, keyed by the sequence number that Record returns.
void THistory::Observe(const std::shared_ptr<TState>& State, TExchange&& Exchange) {
    TSecretValues Values = SecretValuesOf(Exchange);
    // Not under the lock: Record() may wait for the store's thread, which
    // takes the lock to pass its news on.
    const std::int64_t Seq = State->store->Record(std::move(Exchange));
    std::lock_guard<std::mutex> Guard(State->lock);
    State->secrets[Seq] = std::move(Values);
    State->lastSeq = std::max(State->lastSeq, Seq);
    // std::map orders by seq, so the oldest go first: with keep 3 and seqs 1 to 4 held, seq 1 is
    // erased.
    while (State->secrets.size() > State->keep)
        State->secrets.erase(State->secrets.begin());
}

// Only calls of the current run can have secrets. An entry with another run id gets false even if
// its seq matches a key held here.
bool THistory::HasSecretsOf(const THistoryEntry& Entry) const {
    if (Entry.run != FState->store->Run())
        return false;
    std::lock_guard<std::mutex> Guard(FState->lock);
    return FState->secrets.count(Entry.seq) != 0;
}

// Returns the stored exchange unchanged unless Clear is asked, the entry is of this run and its
// secrets are still held. In that case RestoredExchange puts the values back. Loading happens
// before the lock is taken.
std::optional<TExchange> THistory::Exchange(const THistoryEntry& Entry, bool Clear) const {
    std::optional<TExchange> Masked = FState->store->Load(Entry.id);
    if (!Masked || !Clear || Entry.run != FState->store->Run())
        return Masked;
    std::lock_guard<std::mutex> Guard(FState->lock);
    const auto Found = FState->secrets.find(Entry.seq);
    if (Found == FState->secrets.end())
        return Masked;
    return RestoredExchange(*Masked, Found->second);
}

// lastSeq stays 0 until the first Observe, so 0 means no call yet in this run. The store is read
// after the lock is released.
std::optional<TExchange> THistory::LastExchange() const {
    std::int64_t Seq = 0;
    {
        std::lock_guard<std::mutex> Guard(FState->lock);
        Seq = FState->lastSeq;
    }
    if (Seq == 0)
        return std::nullopt;
    return FState->store->LoadRecorded(Seq);
}

// Made once and then reused; Parent only matters at creation. The destroyed connection resets the
// pointer, so a window deleted elsewhere is rebuilt on the next request.
TfrmHistory* THistory::Window(QWidget* Parent) {
    if (FWindow == nullptr) {
        FWindow = new TfrmHistory(*this, Parent);
        connect(FWindow, &QObject::destroyed, this, [this] { FWindow = nullptr; });
    }
    return FWindow;
}

// ---- THistoryModel ---------------------------------------------------------------

void THistoryModel::SetEntries(std::vector<THistoryEntry> Entries) {
    // A full reset, so views lose their current index and selection; Reload puts the current row
    // back by id.
    beginResetModel();
    FEntries = std::move(Entries);
    endResetModel();
}

// Linear search by id; -1 when that entry is not in the current list.
int THistoryModel::RowOf(std::int64_t Id) const {
    for (size_t I = 0; I < FEntries.size(); ++I)
        if (FEntries[I].id == Id)
            return static_cast<int>(I);
    return -1;
}

// A flat table: any valid parent has no rows and no columns.
int THistoryModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : static_cast<int>(FEntries.size());
}

int THistoryModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : ColCount;
}

QVariant THistoryModel::data(const QModelIndex& Index, int Role) const {
    // An index past the end of the list yields an empty value rather than reading out of range.
    if (!Index.isValid() || Index.row() >= rowCount())
        return {};
    const THistoryEntry& E = Entry(Index.row());
    // Status, duration and size are right-aligned; other columns use the view's default.
    if (Role == Qt::TextAlignmentRole) {
        const int Column = Index.column();
        if (Column == ColStatus || Column == ColDuration || Column == ColSize)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    // The tooltip gives the same text as the cell, so a cut-off path can be read in full.
    if (Role != Qt::DisplayRole && Role != Qt::ToolTipRole)
        return {};
    const QLocale Locale;
    switch (Index.column()) {
    case ColTime:
        return TimeText(E.startedMs);
    case ColService:
        return FromUtf8(E.operation);
    case ColMethod:
        return FromUtf8(E.method);
    case ColPath:
        return FromUtf8(E.target);
    case ColStatus:
        return StatusText(E);
    // Microseconds shown as milliseconds with one decimal: 12345 becomes 12.3 ms, with the
    // locale's decimal sign.
    case ColDuration:
        return Locale.toString(static_cast<double>(E.durationUs) / 1000.0, 'f', 1) +
               QStringLiteral(" ms");
    case ColSize:
        // A negative answer size leaves the cell empty.
        return E.answerSize < 0 ? QString() : Locale.toString(static_cast<qlonglong>(E.answerSize));
    case ColProtocol:
        return FromUtf8(E.protocol);
    case ColScheme:
        return FromUtf8(E.scheme);
    default:
        return {};
    }
}

QVariant THistoryModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(Section, Orientation, Role);
    // Titles follow EColumn order; a section outside 0 to ColCount-1 gets no title.
    static const char* const Titles[ColCount] = {"Hora",    "Serviço",   "Método",
                                                 "Caminho", "Status",    "Duração",
                                                 "Tamanho", "Protocolo", "Esquema"};
    return Section >= 0 && Section < ColCount ? QString::fromUtf8(Titles[Section]) : QVariant();
}

// ---- TfrmHistory -----------------------------------------------------------------

TfrmHistory::TfrmHistory(THistory& History, QWidget* Parent)
    : QWidget(Parent, Qt::Window), ui(std::make_unique<Ui::TfrmHistory>()), FHistory(History) {
    ui->setupUi(this);
    FLoader = std::make_unique<TCallRunner>();
    // The answer memo is taken out of its layout and handed to TAnswerViews, which takes its place
    // there under its own object name.
    ui->layAnswer->removeWidget(ui->memAnswer);
    FViews = new TAnswerViews(ui->memAnswer, ui->pnlAnswer);
    FViews->setObjectName(QStringLiteral("pnlAnswerViews"));
    ui->layAnswer->addWidget(FViews);
    FWaterfall = new TWaterfall(ui->pnlRequest);
    ui->layRequest->addWidget(new QLabel(QStringLiteral("Tempo:"), ui->pnlRequest));
    ui->layRequest->addWidget(FWaterfall);
    ui->tblHistory->setModel(&FModel);
    ui->tblHistory->verticalHeader()->hide();
    ui->tblHistory->horizontalHeader()->setStretchLastSection(true);

    // Each tool button mirrors one action, and the same actions are also added to the table, so
    // their shortcuts work from it.
    const std::pair<QToolButton*, QAction*> Buttons[] = {
        {ui->btnCopyAsCurl, ui->actCopyAsCurl},
        {ui->btnCopyAsHttp, ui->actCopyAsHttp},
        {ui->btnCopyAnswerBody, ui->actCopyAnswerBody},
        {ui->btnExportSelectionHar, ui->actExportSelectionHar},
        {ui->btnExportAllHar, ui->actExportAllHar},
        {ui->btnClearHistory, ui->actClearHistory},
        {ui->btnResend, ui->actResend},
        {ui->btnOpenInTab, ui->actOpenInTab},
        {ui->btnCompare, ui->actCompare},
    };
    for (const auto& [Button, Action] : Buttons) {
        Button->setDefaultAction(Action);
        ui->tblHistory->addAction(Action);
    }
    auto* CopyAs = new QMenu(this);
    CopyAs->setObjectName(QStringLiteral("mnuCopyAs"));
    AddCopyEntries(*CopyAs, QStringLiteral("actCopyAsCode"),
                   [this](std::optional<ECodeLanguage> Language) { CopyCurrentAs(Language); });
    ui->actCopyAs->setMenu(CopyAs);
    ui->btnCopyAs->setDefaultAction(ui->actCopyAs);
    // Puts "Copiar como", with its language submenu, ahead of the curl entry in the table's action
    // list.
    ui->tblHistory->insertAction(ui->actCopyAsCurl, ui->actCopyAs);
    connect(ui->actCopyAsCurl, &QAction::triggered, this,
            [this] { CopyCurrentAs(ECodeLanguage::Curl); });
    connect(ui->actCopyAsHttp, &QAction::triggered, this, [this] { CopyCurrentAs(std::nullopt); });
    connect(ui->actCopyAnswerBody, &QAction::triggered, this, &TfrmHistory::actCopyAnswerBodyClick);
    connect(ui->actExportSelectionHar, &QAction::triggered, this,
            &TfrmHistory::actExportSelectionHarClick);
    connect(ui->actExportAllHar, &QAction::triggered, this, &TfrmHistory::actExportAllHarClick);
    connect(ui->actClearHistory, &QAction::triggered, this, &TfrmHistory::actClearHistoryClick);
    connect(ui->actResend, &QAction::triggered, this, &TfrmHistory::actResendClick);
    connect(ui->actOpenInTab, &QAction::triggered, this, &TfrmHistory::actOpenInTabClick);
    connect(ui->actCompare, &QAction::triggered, this, &TfrmHistory::actCompareClick);
    // Compare needs exactly two selected rows. This follows selection changes, and ShowExchange
    // sets the same state after each display.
    connect(ui->tblHistory->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        ui->actCompare->setEnabled(ui->tblHistory->selectionModel()->selectedRows().size() == 2);
    });

    connect(ui->edtFilter, &QLineEdit::textChanged, this, [this] { Reload(); });
    connect(ui->chkShowSecrets, &QCheckBox::toggled, this, &TfrmHistory::ShowSelected);
    connect(ui->tblHistory->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TfrmHistory::ShowSelected);
    // A closed window is read again when it opens (InstallHistory's entry
    // points reload it), not after every call.
    connect(&FHistory, &THistory::Changed, this, [this] {
        if (isVisible())
            Reload();
    });
    Reload();
}

TfrmHistory::~TfrmHistory() = default;

// The current entry is remembered by id, not by row, because the new list may shift rows. If that
// entry is gone, row 0 (the newest) becomes current, and with an empty list nothing does.
void TfrmHistory::Reload() {
    const QModelIndex Was = ui->tblHistory->currentIndex();
    const std::int64_t WasId = Was.isValid() ? FModel.Entry(Was.row()).id : 0;
    FModel.SetEntries(FHistory.Store().List(ui->edtFilter->text().toStdString()));
    // Columns are fitted once, on the first non-empty list, so later reloads leave their widths
    // alone.
    if (!FColumnsFitted && FModel.rowCount() > 0) {
        ui->tblHistory->resizeColumnsToContents();
        // A path with its query can be very long; the columns after it stay in view.
        ui->tblHistory->setColumnWidth(ColPath,
                                       std::min(ui->tblHistory->columnWidth(ColPath), 300));
        FColumnsFitted = true;
    }

    // The store's warning text is shown only when there is one.
    const QString Warning = QString::fromStdString(FHistory.Store().Warning());
    ui->lblWarning->setText(Warning);
    ui->lblWarning->setVisible(!Warning.isEmpty());

    const int Row = WasId != 0 ? FModel.RowOf(WasId) : -1;
    const int Select = Row >= 0 ? Row : (FModel.rowCount() > 0 ? 0 : -1);
    if (Select >= 0) {
        ui->tblHistory->selectionModel()->setCurrentIndex(FModel.index(Select, 0),
                                                          QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
    }
    // Called even when the row did not change, so the panes and action states follow the reloaded
    // data.
    ShowSelected();
}

bool TfrmHistory::ShowSecrets() const {
    return ui->chkShowSecrets->isChecked();
}

// Revealed tells the caller whether the result holds clear values: only when the box is checked
// and this run still holds the entry's secrets.
std::optional<TExchange> TfrmHistory::Current(bool* Revealed) const {
    const QModelIndex Index = ui->tblHistory->currentIndex();
    if (!Index.isValid())
        return std::nullopt;
    const THistoryEntry& Entry = FModel.Entry(Index.row());
    if (Revealed != nullptr)
        *Revealed = ShowSecrets() && FHistory.HasSecretsOf(Entry);
    return FHistory.Exchange(Entry, ShowSecrets());
}

// The list is newest first, so sorting by falling row index gives oldest first. Rows whose
// exchange fails to load are skipped.
std::vector<TExchange> TfrmHistory::Selected() const {
    std::vector<TExchange> Result;
    QModelIndexList Rows = ui->tblHistory->selectionModel()->selectedRows();
    // Oldest first, as a HAR log lists its entries.
    std::sort(Rows.begin(), Rows.end(),
              [](const QModelIndex& A, const QModelIndex& B) { return A.row() > B.row(); });
    for (const QModelIndex& Index : Rows)
        if (std::optional<TExchange> X =
                FHistory.Exchange(FModel.Entry(Index.row()), ShowSecrets()))
            Result.push_back(std::move(*X));
    return Result;
}

// A readable request: the request line, one "name: value" line per header, a blank line, then the
// body.
QString TfrmHistory::RequestText(const TExchange& Exchange) {
    QString Text = FromUtf8(Exchange.request.method) + QLatin1Char(' ') +
                   FromUtf8(Exchange.request.target) + QStringLiteral(" HTTP/1.1\n");
    for (const TMarkedHeader& Header : Exchange.request.headers)
        Text += FromUtf8(Header.name) + QStringLiteral(": ") + FromUtf8(Header.value.text) +
                QLatin1Char('\n');
    Text += QLatin1Char('\n') + FromUtf8(Exchange.request.body.text);
    return Text;
}

// Empty when there is neither an answer nor a failure. A failure message follows the answer after
// a blank line.
QString TfrmHistory::AnswerText(const TExchange& Exchange) {
    QString Text;
    if (Exchange.answer) {
        Text += FromUtf8(Exchange.answer->statusLine) + QLatin1Char('\n');
        for (const auto& [Name, Value] : Exchange.answer->headers)
            Text += FromUtf8(Name) + QStringLiteral(": ") + FromUtf8(Value) + QLatin1Char('\n');
        Text += QLatin1Char('\n') + FromUtf8(Exchange.answer->body);
    }
    if (!Exchange.failure.empty()) {
        if (!Text.isEmpty())
            Text += QStringLiteral("\n\n");
        Text += QStringLiteral("Falha: ") + FromUtf8(Exchange.failure);
    }
    return Text;
}

// Each call bumps the ticket and drops any queued load, so a load still running for an earlier row
// is never shown. Entries below kReadAside, negative sizes included, are read right here; with no
// current row the panes are emptied.
void TfrmHistory::ShowSelected() {
    const QModelIndex Index = ui->tblHistory->currentIndex();
    ++FLoadTicket;
    FPendingLoad.reset();
    if (!Index.isValid() || FModel.Entry(Index.row()).answerSize < kReadAside)
        return ShowExchange(Current());
    // A large record is read on the loader's thread; meanwhile the panes say so.
    FPendingLoad = FModel.Entry(Index.row());
    ui->memRequest->setPlainText(QString());
    FWaterfall->SetTimings(std::nullopt);
    FViews->SetLoading();
    LoadPending();
}

// At most one load runs at a time. A request made while the loader is busy waits in FPendingLoad,
// and the finish callback of the running load starts it. Only the latest waiting entry survives,
// since ShowSelected replaces it.
void TfrmHistory::LoadPending() {
    if (!FPendingLoad || FLoader->Busy())
        return;
    const THistoryEntry Entry = std::move(*FPendingLoad);
    FPendingLoad.reset();
    // The work returns TSharedText, so the loaded exchange travels back through this shared slot.
    auto Slot = std::make_shared<std::optional<TExchange>>();
    FLoader->Start(
        [this, Entry, Clear = ShowSecrets(), Slot](const TCallContext&) {
            *Slot = FHistory.Exchange(Entry, Clear);
            return TSharedText();
        },
        [this, Slot, Ticket = FLoadTicket](TCallOutcome) {
            // Shown only if nothing else was selected meanwhile.
            if (Ticket == FLoadTicket)
                ShowExchange(std::move(*Slot));
            LoadPending();
        });
}

// Fills the panes and sets every action's enabled state from what is shown. Resend also needs the
// main window and an idle runner.
void TfrmHistory::ShowExchange(std::optional<TExchange> X) {
    const bool Any = X.has_value();
    const bool Answered = Any && X->answer.has_value();
    ui->memRequest->setPlainText(X ? RequestText(*X) : QString());
    FWaterfall->SetTimings(X ? std::optional(X->timings) : std::nullopt);
    if (X) {
        // Moved into a shared pointer: the views get a function that builds the full answer text
        // from it, plus the body itself.
        auto Shown = std::make_shared<TExchange>(std::move(*X));
        FViews->SetAnswer([Shown] { return AnswerText(*Shown); },
                          Shown->answer ? Shown->answer->body : TSharedText());
    } else {
        FViews->SetAnswer({}, {});
    }
    ui->actCopyAs->setEnabled(Any);
    ui->actCopyAsCurl->setEnabled(Any);
    ui->actCopyAsHttp->setEnabled(Any);
    ui->actCopyAnswerBody->setEnabled(Answered);
    ui->actExportSelectionHar->setEnabled(Any);
    ui->actExportAllHar->setEnabled(FModel.rowCount() > 0);
    ui->actResend->setEnabled(Any && FHistory.Form() != nullptr && !(FRunner && FRunner->Busy()));
    ui->actOpenInTab->setEnabled(Any && FHistory.Form() != nullptr);
    ui->actCompare->setEnabled(ui->tblHistory->selectionModel()->selectedRows().size() == 2);
}

// nullopt when nothing is selected. An exchange that RecordedCall cannot turn into a call throws
// with the reason it gives.
std::optional<TRecordedCall> TfrmHistory::CurrentCall() const {
    const std::optional<TExchange> X = Current();
    if (!X)
        return std::nullopt;
    std::string Why;
    std::optional<TRecordedCall> Call = RecordedCall(*X, Why);
    if (!Call)
        throw std::runtime_error("Não é possível refazer esta chamada: " + Why);
    return Call;
}

// Does nothing while a resend runs. The button stays off until the finish callback reloads, and
// ShowExchange keeps it off while FRunner is busy.
void TfrmHistory::actResendClick() {
    RunGuarded([this] {
        QWidget* Form = FHistory.Form();
        const std::optional<TRecordedCall> Call = CurrentCall();
        if (!Call || Form == nullptr || (FRunner && FRunner->Busy()))
            return;
        // The secrets of now: the key in the main window's field, the Basic
        // credentials of the environment the client reads at each call.
        const auto* KeyField = Form->findChild<QLineEdit*>(QStringLiteral("edtService_AccessKey"));
        // Without that field, the call goes out with an empty key.
        std::string Key = KeyField != nullptr ? KeyField->text().toStdString() : std::string();
        if (!FRunner)
            FRunner = std::make_unique<TCallRunner>();
        // Set on each start, so the resent call is recorded through the same observer as any other
        // call.
        FRunner->SetExchangeObserver(FHistory.Observer());
        ui->actResend->setEnabled(false);
        FRunner->Start(
            [Call = *Call, Key = std::move(Key)](const TCallContext& Context) {
                return TTorvane::Call(Call.service, Call.Values(Key), Call.port, Context);
            },
            [this](TCallOutcome) {
                // Whatever the outcome, the call is a new entry of the list.
                FHistory.Store().Flush();
                // With no current index, Reload selects row 0, the newest entry, which is the call
                // just made.
                ui->tblHistory->clearSelection();
                ui->tblHistory->setCurrentIndex({});
                Reload();
                emit ResendEnded();
            });
    });
}

// Opens the selected call in a tab of the main window and brings that window to the front. Nothing
// happens without a current call or a main window.
void TfrmHistory::actOpenInTabClick() {
    RunGuarded([this] {
        QWidget* Form = FHistory.Form();
        if (const std::optional<TRecordedCall> Call = CurrentCall(); Call && Form != nullptr) {
            OpenInTab(*Form, *Call);
            Form->raise();
            Form->activateWindow();
        }
    });
}

// Selected returns oldest first, so Two[0] is the older call. If either fails to load, the count
// is not 2 and nothing opens. The compare window is made once as a child and reused.
void TfrmHistory::actCompareClick() {
    RunGuarded([this] {
        const std::vector<TExchange> Two = Selected();
        if (Two.size() != 2)
            return;
        if (FCompare == nullptr)
            FCompare = new TfrmHistoryCompare(this);
        FCompare->Compare(Two[0], Two[1]);
        FCompare->show();
        FCompare->raise();
    });
}

// Secrets are rendered only when Current reports them restored, so a checked box on an entry
// without secrets still copies masked text.
void TfrmHistory::CopyCurrentAs(std::optional<ECodeLanguage> Language) {
    RunGuarded([this, Language] {
        bool Revealed = false;
        if (const std::optional<TExchange> X = Current(&Revealed))
            CopyText(FromUtf8(RenderAs(Language, *X, Options(Revealed))));
    });
}

void TfrmHistory::actCopyAnswerBodyClick() {
    RunGuarded([this] {
        if (const std::optional<TExchange> X = Current(); X && X->answer)
            CopyText(FromUtf8(X->answer->body));
    });
}

void TfrmHistory::actExportSelectionHarClick() {
    RunGuarded([this] { ExportHar(Selected()); });
}

void TfrmHistory::actExportAllHarClick() {
    RunGuarded([this] {
        std::vector<TExchange> All;
        // The list is newest first; the log goes oldest first.
        for (int Row = FModel.rowCount() - 1; Row >= 0; --Row)
            if (std::optional<TExchange> X = FHistory.Exchange(FModel.Entry(Row), ShowSecrets()))
                All.push_back(std::move(*X));
        ExportHar(All);
    });
}

// An empty list opens no dialog. QSaveFile writes to a temporary file and replaces the target only
// on commit, so a failed write leaves an existing file as it was; a failure throws with Qt's error
// text.
void TfrmHistory::ExportHar(const std::vector<TExchange>& Exchanges) {
    if (Exchanges.empty())
        return;
    TSaveDialog Dialog(this);
    Dialog.SetFilter(QStringLiteral("HAR (*.har)"));
    Dialog.SetFileName(QStringLiteral("torvane.har"));
    if (!Dialog.Execute())
        return;
    // RenderHar takes pointers into the caller's vector, which outlives this call.
    std::vector<const TExchange*> Entries;
    Entries.reserve(Exchanges.size());
    for (const TExchange& X : Exchanges)
        Entries.push_back(&X);
    // Calls of earlier runs hold placeholders where their secrets were, so
    // revealing leaves those as placeholders.
    const std::string Har = RenderHar(Entries, Options(ShowSecrets()));
    QSaveFile File(Dialog.FileName());
    if (!File.open(QIODevice::WriteOnly) ||
        File.write(Har.data(), static_cast<qint64>(Har.size())) !=
            static_cast<qint64>(Har.size()) ||
        !File.commit())
        throw std::runtime_error(
            ("Não foi possível gravar " + Dialog.FileName() + ": " + File.errorString())
                .toStdString());
}

// Empties the store and reloads, which empties the table and disables the actions that need an
// entry.
void TfrmHistory::actClearHistoryClick() {
    RunGuarded([this] {
        FHistory.Store().Clear();
        Reload();
    });
}

// ---- entry points in the main window -------------------------------------------

THistory* InstallHistory(TForm1& Form, const std::string& Path) {
    // Parented to the form, the history is deleted with it. The form's observer feeds every call
    // into the history.
    auto* History = new THistory(&Form, Path);
    History->SetForm(&Form);
    Form.SetExchangeObserver(History->Observer());

    auto* Show = new QAction(QStringLiteral("Ver histórico de requisições"), &Form);
    Show->setObjectName(QStringLiteral("actShowHistory"));
    // F12 and Ctrl+H, active while the main window is the active window.
    Show->setShortcuts({QKeySequence(Qt::Key_F12), QKeySequence(Qt::CTRL | Qt::Key_H)});
    Show->setShortcutContext(Qt::WindowShortcut);
    Form.addAction(Show);
    QObject::connect(Show, &QAction::triggered, History, [History, &Form] {
        RunGuarded([History, &Form] {
            TfrmHistory* Window = History->Window(&Form);
            Window->Reload();
            Window->show();
            Window->raise();
            Window->activateWindow();
        });
    });

    // The last call of this run, always masked.
    const auto CopyLastCall = [History](std::optional<ECodeLanguage> Language) {
        // Nothing is copied before the first call of this run.
        RunGuarded([History, Language] {
            if (const std::optional<TExchange> Last = History->LastExchange())
                CopyText(FromUtf8(RenderAs(Language, *Last, Options(false))));
        });
    };

    auto* CopyLast = new QAction(QStringLiteral("Copiar última requisição como curl"), &Form);
    CopyLast->setObjectName(QStringLiteral("actCopyLastAsCurl"));
    Form.addAction(CopyLast);
    QObject::connect(CopyLast, &QAction::triggered, History,
                     [CopyLastCall] { CopyLastCall(ECodeLanguage::Curl); });

    // Added to no menu here; HistoryContextMenu finds it by object name.
    auto* CopyLastAs = new QMenu(QStringLiteral("Copiar última requisição como"), &Form);
    CopyLastAs->setObjectName(QStringLiteral("mnuCopyLastAs"));
    AddCopyEntries(*CopyLastAs, QStringLiteral("actCopyLastAsCode"), CopyLastCall);

    // Only when the form has a memService editor. Its context menu is built on each request and
    // deleted when exec returns.
    if (auto* Memo = Form.findChild<QPlainTextEdit*>(QStringLiteral("memService"))) {
        Memo->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(Memo, &QWidget::customContextMenuRequested, Memo,
                         [Memo](const QPoint& Position) {
                             std::unique_ptr<QMenu> Menu(HistoryContextMenu(*Memo, Position));
                             Menu->exec(Memo->viewport()->mapToGlobal(Position));
                         });
    }
    return History;
}

// The caller owns the returned menu. Entries are looked up by object name in the editor's window,
// and any that are missing are skipped. The separator is added only when one of the two actions
// exists.
QMenu* HistoryContextMenu(QPlainTextEdit& Memo, const QPoint& Position) {
    QMenu* Menu = Memo.createStandardContextMenu(Position);
    QWidget* Form = Memo.window();
    QAction* Show = Form->findChild<QAction*>(QStringLiteral("actShowHistory"));
    QAction* CopyLast = Form->findChild<QAction*>(QStringLiteral("actCopyLastAsCurl"));
    if (Show != nullptr || CopyLast != nullptr)
        Menu->addSeparator();
    if (Show != nullptr)
        Menu->addAction(Show);
    if (CopyLast != nullptr)
        Menu->addAction(CopyLast);
    if (auto* CopyLastAs = Form->findChild<QMenu*>(QStringLiteral("mnuCopyLastAs")))
        Menu->addMenu(CopyLastAs);
    return Menu;
}
