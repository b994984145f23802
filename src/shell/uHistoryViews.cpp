/*
 * Implements TAnswerViews, which shows one answer body in three tabs (raw text, formatted JSON and
 * a JSON tree), with a find bar over all of them. SetAnswer() receives the raw text as a function
 * that is called only when the Raw tab is shown. Any other tab starts StartReading(), which
 * indexes the body on a thread and posts the result through TakeReading() into Read(). A
 * generation counter makes Read() drop the results of readings that were stopped or replaced.
 * Find() searches whichever view is current, so it runs again when the view changes or the index
 * arrives.
 */
#include "shell/uHistoryViews.h"

#include "shell/uHistoryPretty.h"
#include "shell/uHistoryTree.h"
#include "tools/uAsciiCase.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTextCursor>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Whether a body is worth reading as JSON: it opens an object or an array.
bool LooksLikeJson(std::string_view Body) {
    // Only the first non-blank character is checked, so an empty or blank body, or a bare scalar
    // such as 42, is not offered the JSON views.
    const std::size_t First = Body.find_first_not_of(" \t\r\n");
    return First != std::string_view::npos && (Body[First] == '{' || Body[First] == '[');
}

QToolButton* ToolButton(QWidget* Parent, const char* Name, const QString& Text) {
    auto* Button = new QToolButton(Parent);
    Button->setObjectName(QLatin1String(Name));
    Button->setText(Text);
    return Button;
}

} // namespace

// The caller's editor becomes the first tab, and the order of the addTab calls gives the indices
// that View() casts to EView.
TAnswerViews::TAnswerViews(QPlainTextEdit* Raw, QWidget* Parent)
    : QWidget(Parent), FRaw(Raw), FTabs(new QTabWidget(this)), FPretty(new TJsonPrettyView),
      FTree(new QTreeView), FTreeModel(new TJsonTreeModel(this)), FState(new QLabel(this)) {
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    BuildFindBar();
    Layout->addWidget(FFindBar);
    FState->setObjectName(QStringLiteral("lblJsonState"));
    FState->setTextFormat(Qt::PlainText);
    FState->setWordWrap(true);
    FState->hide();
    Layout->addWidget(FState);
    FTabs->setObjectName(QStringLiteral("tabAnswerViews"));
    FPretty->setObjectName(QStringLiteral("viewAnswerPretty"));
    FTabs->addTab(FRaw, QStringLiteral("Bruto"));
    FTabs->addTab(FPretty, QStringLiteral("Formatado"));
    BuildTree();
    FTabs->addTab(FTree, QStringLiteral("Árvore"));
    Layout->addWidget(FTabs);
    connect(FTabs, &QTabWidget::currentChanged, this, &TAnswerViews::ViewChanged);
    // An empty answer disables the JSON tabs and fills the Raw tab with nothing.
    SetAnswer({}, {});
}

TAnswerViews::~TAnswerViews() {
    // The builder thread captures this, so it must be stopped and joined before the members are
    // destroyed.
    StopReading();
}

void TAnswerViews::BuildFindBar() {
    FFindBar = new QWidget(this);
    FFindBar->setObjectName(QStringLiteral("pnlFind"));
    auto* Bar = new QHBoxLayout(FFindBar);
    Bar->setContentsMargins(0, 0, 0, 0);
    FFindText = new QLineEdit(FFindBar);
    FFindText->setObjectName(QStringLiteral("edtFind"));
    FFindText->setPlaceholderText(QStringLiteral("Localizar na resposta"));
    FFindText->setClearButtonEnabled(true);
    FFindCount = new QLabel(FFindBar);
    FFindCount->setObjectName(QStringLiteral("lblFindCount"));
    QToolButton* Previous = ToolButton(FFindBar, "btnFindPrevious", QStringLiteral("Anterior"));
    QToolButton* Next = ToolButton(FFindBar, "btnFindNext", QStringLiteral("Próxima"));
    QToolButton* Close = ToolButton(FFindBar, "btnFindClose", QStringLiteral("Fechar"));
    Bar->addWidget(FFindText, 1);
    Bar->addWidget(FFindCount);
    Bar->addWidget(Previous);
    Bar->addWidget(Next);
    Bar->addWidget(Close);
    FFindBar->hide();
    // Typing searches at once, and Enter moves to the next match.
    connect(FFindText, &QLineEdit::textChanged, this, &TAnswerViews::Find);
    connect(FFindText, &QLineEdit::returnPressed, this, &TAnswerViews::FindNext);
    connect(Next, &QToolButton::clicked, this, &TAnswerViews::FindNext);
    connect(Previous, &QToolButton::clicked, this, &TAnswerViews::FindPrevious);
    connect(Close, &QToolButton::clicked, FFindBar, &QWidget::hide);

    auto* Show = new QAction(QStringLiteral("Localizar"), this);
    Show->setObjectName(QStringLiteral("actFind"));
    // The standard Find key works anywhere in the window: it opens the bar, selects the old text
    // for replacing and searches the current view again.
    Show->setShortcut(QKeySequence::Find);
    Show->setShortcutContext(Qt::WindowShortcut);
    addAction(Show);
    connect(Show, &QAction::triggered, this, [this] {
        FFindBar->show();
        FFindText->setFocus();
        FFindText->selectAll();
        Find(FFindText->text());
    });
    // As a widget shortcut, Shift+Return goes back one match only while the find field has focus.
    auto* Previous2 = new QAction(FFindText);
    Previous2->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Return));
    Previous2->setShortcutContext(Qt::WidgetShortcut);
    FFindText->addAction(Previous2);
    connect(Previous2, &QAction::triggered, this, &TAnswerViews::FindPrevious);
}

void TAnswerViews::BuildTree() {
    FTree->setObjectName(QStringLiteral("treeAnswer"));
    FTree->setModel(FTreeModel);
    FTree->setUniformRowHeights(true);
    FTree->setAlternatingRowColors(true);
    FTree->header()->setStretchLastSection(false);
    // The context menu shows the tree's own actions, which are the two copy actions added below.
    FTree->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Each copy action reads the current row's line in the index and copies nothing when no row is
    // current.
    const auto Add = [this](const char* Name, const QString& Text,
                            std::function<QString(std::size_t)> Copied) {
        auto* Action = new QAction(Text, FTree);
        Action->setObjectName(QLatin1String(Name));
        FTree->addAction(Action);
        connect(Action, &QAction::triggered, this, [this, Copied] {
            const QModelIndex Current = FTree->currentIndex();
            if (Current.isValid())
                QGuiApplication::clipboard()->setText(Copied(FTreeModel->LineOf(Current)));
        });
    };
    Add("actCopyJsonValue", QStringLiteral("Copiar valor"),
        [this](std::size_t Line) { return FTreeModel->ValueText(Line); });
    Add("actCopyJsonPath", QStringLiteral("Copiar caminho JSON"), [this](std::size_t Line) {
        return QString::fromStdString(FTreeModel->Index()->Path(Line));
    });
}

void TAnswerViews::SetAnswer(std::function<QString()> RawText, TSharedText Body) {
    // The previous body's reading is stopped first, so its result cannot land on this answer.
    StopReading();
    FRawText = std::move(RawText);
    FRawShown = false;
    FBody = std::move(Body);
    FLooksJson = LooksLikeJson(FBody.view());
    FIndex.reset();
    FJsonError.clear();
    FPretty->SetIndex(nullptr);
    FTreeModel->SetIndex(nullptr);
    FState->hide();
    // The JSON tabs are offered only for a body that opens an object or array. Switching to Raw
    // fires currentChanged and so ViewChanged(); otherwise ViewChanged() is called directly.
    FTabs->setTabEnabled(ViewPretty, FLooksJson);
    FTabs->setTabEnabled(ViewTree, FLooksJson);
    if (!FLooksJson && FTabs->currentIndex() != ViewRaw)
        FTabs->setCurrentIndex(ViewRaw); // calls ViewChanged()
    else
        ViewChanged();
}

void TAnswerViews::SetLoading() {
    StopReading();
    // FRawShown is set so that ViewChanged() does not refill the cleared editor while the call
    // loads.
    FRawText = nullptr;
    FRawShown = true;
    FRaw->clear();
    FBody = TSharedText();
    FIndex.reset();
    FJsonError.clear();
    FPretty->SetIndex(nullptr);
    FTreeModel->SetIndex(nullptr);
    FState->setText(QStringLiteral("Lendo a chamada…"));
    FState->show();
}

TAnswerViews::EView TAnswerViews::View() const {
    return static_cast<EView>(FTabs->currentIndex());
}

void TAnswerViews::SetView(EView View) {
    FTabs->setCurrentIndex(View);
}

bool TAnswerViews::JsonOffered() const {
    // The tab is disabled both for a body that does not look like JSON and by Read() after a
    // failed parse.
    return FTabs->isTabEnabled(ViewPretty);
}

void TAnswerViews::ViewChanged() {
    // The raw text is built at most once per answer.
    if (View() == ViewRaw && !FRawShown) {
        FRaw->setPlainText(FRawText ? FRawText() : QString());
        FRawShown = true;
    }
    if (View() != ViewRaw)
        StartReading();
    // Either JSON tab needs the index. An open search runs again because matches depend on the
    // view: character offsets into the raw text, or byte offsets into the body.
    if (!FFindBar->isHidden())
        Find(FFindText->text());
}

void TAnswerViews::StartReading() {
    // A body whose parse failed is not read again until SetAnswer() clears FJsonError.
    if (!FLooksJson || FIndex || FBuilding || !FJsonError.empty())
        return;
    // The earlier builder is joined before FBuilder is reassigned, because assigning over a
    // joinable std::thread terminates the program.
    StopReading();
    FBuilding = true;
    FStop = std::make_shared<std::atomic<bool>>(false);
    FState->setText(QStringLiteral("Lendo o JSON da resposta…"));
    FState->show();
    const std::uint64_t Generation = ++FGeneration;
    // The thread holds its own TSharedText, its shared stop flag and its generation, so replacing
    // FBody or FStop does not touch them.
    FBuilder = std::thread([this, Body = FBody, Stop = FStop, Generation] {
        std::string Error;
        std::shared_ptr<const TJsonIndex> Index = TJsonIndex::Build(Body, Error, Stop.get());
        {
            // The result is handed over under FReadLock and picked up on the widget's thread by a
            // queued call.
            std::lock_guard Lock(FReadLock);
            FReading = TReading{Generation, std::move(Index), std::move(Error)};
        }
        // Dropped with the window if it goes first (it waits for this thread).
        QMetaObject::invokeMethod(this, "TakeReading", Qt::QueuedConnection);
    });
}

void TAnswerViews::TakeReading() {
    std::optional<TReading> Reading;
    {
        std::lock_guard Lock(FReadLock);
        // The swap leaves FReading empty, so a second queued call finds nothing.
        Reading.swap(FReading);
    }
    if (Reading)
        Read(Reading->generation, std::move(Reading->index), Reading->error);
}

void TAnswerViews::StopReading() {
    // The flag asks Build() to give up, and the join waits for the thread. Raising the generation
    // makes Read() ignore any result already posted.
    if (FStop)
        FStop->store(true);
    if (FBuilder.joinable())
        FBuilder.join();
    FBuilding = false;
    ++FGeneration;
}

void TAnswerViews::Read(std::uint64_t Generation, std::shared_ptr<const TJsonIndex> Index,
                        const std::string& Error) {
    // A stale result is dropped, because StopReading() has already joined its thread.
    if (Generation != FGeneration)
        return;
    // The thread stores its result before posting the call, so this join waits at most for the
    // thread to return.
    FBuilder.join();
    FBuilding = false;
    FState->hide();
    // On failure the error is kept so StartReading() does not retry, both JSON tabs are disabled,
    // and the view falls back to Raw.
    if (!Index) {
        FJsonError = Error;
        FState->setText(QStringLiteral("A resposta não é JSON válido (%1); só o texto bruto.")
                            .arg(QString::fromStdString(Error)));
        FState->show();
        FTabs->setTabEnabled(ViewPretty, false);
        FTabs->setTabEnabled(ViewTree, false);
        FTabs->setCurrentIndex(ViewRaw);
    } else {
        FIndex = std::move(Index);
        FPretty->SetIndex(FIndex);
        FTreeModel->SetIndex(FIndex);
        FTree->header()->resizeSection(TJsonTreeModel::ColKey, 200);
        FTree->header()->resizeSection(TJsonTreeModel::ColValue, 320);
        if (!FFindBar->isHidden())
            Find(FFindText->text());
    }
    // The signal is emitted after success and after failure alike.
    emit JsonSettledChanged();
}

void TAnswerViews::Find(const QString& Text) {
    // When the text comes from elsewhere, the field is set with its signals blocked, so
    // textChanged does not call Find() again.
    if (FFindText->text() != Text) {
        const QSignalBlocker Quiet(FFindText);
        FFindText->setText(Text);
    }
    FMatches.clear();
    FCurrent = -1;
    FMoreMatches = false;
    // The shown raw text is searched ignoring case, and matches do not overlap: "aa" in "aaaa" is
    // found at 0 and 2.
    if (!Text.isEmpty() && View() == ViewRaw) {
        const QString Shown = FRaw->toPlainText();
        FMatchLength = static_cast<std::size_t>(Text.size());
        for (qsizetype At = Shown.indexOf(Text, 0, Qt::CaseInsensitive); At >= 0;
             At = Shown.indexOf(Text, At + Text.size(), Qt::CaseInsensitive)) {
            // At most kMaxMatches are kept. Finding one more sets FMoreMatches, which adds the "+"
            // to the count.
            if (FMatches.size() == kMaxMatches) {
                FMoreMatches = true;
                break;
            }
            FMatches.push_back(static_cast<std::size_t>(At));
        }
    } else if (!Text.isEmpty() && FIndex) {
        // The body's bytes are searched with ASCII letters in either case, so positions and
        // FMatchLength are in bytes. Before the index exists there is nothing to search, and
        // Read() runs Find() again once it arrives.
        const std::string Needle = Text.toStdString();
        FMatchLength = Needle.size();
        const std::string_view Body = FIndex->Body();
        for (std::size_t At = AsciiCaseFind(Body, Needle); At != std::string_view::npos;
             At = AsciiCaseFind(Body, Needle, At + Needle.size())) {
            if (FMatches.size() == kMaxMatches) {
                FMoreMatches = true;
                break;
            }
            FMatches.push_back(At);
        }
    }
    if (!FMatches.empty())
        FCurrent = 0;
    ShowMatch();
}

void TAnswerViews::FindNext() {
    if (FMatches.empty())
        return;
    // The search wraps around: with 3 matches, next after the third is the first.
    FCurrent = (FCurrent + 1) % static_cast<long>(FMatches.size());
    ShowMatch();
}

void TAnswerViews::FindPrevious() {
    if (FMatches.empty())
        return;
    const long Count = static_cast<long>(FMatches.size());
    // Adding Count keeps the remainder from going negative: from the first of 3 matches, (0 + 3 -
    // 1) % 3 = 2, the last.
    FCurrent = (FCurrent + Count - 1) % Count;
    ShowMatch();
}

void TAnswerViews::ShowMatch() {
    UpdateCount();
    if (FCurrent < 0)
        return;
    const std::size_t At = FMatches[static_cast<std::size_t>(FCurrent)];
    if (View() == ViewRaw) {
        QTextCursor Cursor(FRaw->document());
        Cursor.setPosition(static_cast<int>(At));
        Cursor.setPosition(static_cast<int>(At + FMatchLength), QTextCursor::KeepAnchor);
        FRaw->setTextCursor(Cursor);
        FRaw->ensureCursorVisible();
    } else if (View() == ViewPretty) {
        // The pretty view is given the line holding the match's first byte, plus the match's byte
        // range.
        FPretty->ShowLine(FIndex->LineAt(At), At, FMatchLength);
    } else {
        // IndexOfLine() inserts any rows not yet fetched, and each ancestor is then expanded so
        // the row is visible.
        const QModelIndex Found = FTreeModel->IndexOfLine(FIndex->LineAt(At));
        for (QModelIndex Up = Found.parent(); Up.isValid(); Up = Up.parent())
            FTree->expand(Up);
        FTree->setCurrentIndex(Found);
        FTree->scrollTo(Found);
    }
}

// The count shows, for example, "3 de 500+" when the search stopped at kMaxMatches, with FCurrent
// counted from 1.
void TAnswerViews::UpdateCount() {
    if (FFindText->text().isEmpty())
        FFindCount->clear();
    else if (FMatches.empty())
        FFindCount->setText(QStringLiteral("nenhuma ocorrência"));
    else
        FFindCount->setText(QStringLiteral("%1 de %2%3")
                                .arg(FCurrent + 1)
                                .arg(FMatches.size())
                                .arg(FMoreMatches ? QStringLiteral("+") : QString()));
}
