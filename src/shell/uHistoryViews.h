#pragma once
// The answer pane of the history window: the answer Raw (status line, headers
// and body as they came), Pretty and as a Tree, and the find bar (Ctrl+F) over
// whichever is in sight. Pretty and Tree read the body through a TJsonIndex
// made on a thread of its own the first time either is shown, so a listing of
// tens of megabytes never holds the window; an answer that does not read as
// JSON has Raw only.
#include "shell/uHistoryJson.h"

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTreeView;
class TJsonPrettyView;
class TJsonTreeModel;

class TAnswerViews : public QWidget {
    Q_OBJECT

public:
    enum EView { ViewRaw, ViewPretty, ViewTree };
    static constexpr std::size_t kMaxMatches = 100000;

    // Takes `Raw` (the pane's existing text box) in as the Raw page.
    explicit TAnswerViews(QPlainTextEdit* Raw, QWidget* Parent = nullptr);
    ~TAnswerViews() override;

    // The answer to show: Raw shows RawText(), made when Raw is first in
    // sight; Pretty and Tree read Body when it looks like JSON.
    void SetAnswer(std::function<QString()> RawText, TSharedText Body);
    // Shows nothing while the answer is being read, the view kept as it is.
    void SetLoading();
    EView View() const;
    void SetView(EView View);
    // Whether Pretty and Tree are offered for the answer shown.
    bool JsonOffered() const;
    // Whether the body has been read (or found not to be JSON).
    bool JsonSettled() const { return !FBuilder.joinable() && !FBuilding; }
    const TJsonIndex* Json() const { return FIndex.get(); }

    TJsonPrettyView* Pretty() const { return FPretty; }
    QTreeView* Tree() const { return FTree; }
    TJsonTreeModel* TreeModel() const { return FTreeModel; }

    // The find bar: shown and focused by Ctrl+F (actFind).
    void Find(const QString& Text);
    void FindNext();
    void FindPrevious();
    std::size_t MatchCount() const { return FMatches.size(); }
    // The match in sight, from 0; -1 when there is none.
    long CurrentMatch() const { return FCurrent; }

signals:
    // The body has been read for Pretty and Tree, or found not to be JSON.
    void JsonSettledChanged();

private:
    void BuildFindBar();
    void BuildTree();
    void ViewChanged();
    void StartReading();
    void StopReading();
    void Read(std::uint64_t Generation, std::shared_ptr<const TJsonIndex> Index,
              const std::string& Error);
    // On the window's thread, after the reading thread left its result: by
    // name, with the result behind FReadLock, so that what the reading thread
    // built is handed over through a lock this program takes on both sides.
    Q_INVOKABLE void TakeReading();
    void ShowMatch();
    void UpdateCount();

    QPlainTextEdit* FRaw;
    QTabWidget* FTabs;
    TJsonPrettyView* FPretty;
    QTreeView* FTree;
    TJsonTreeModel* FTreeModel;
    QLabel* FState;
    QWidget* FFindBar = nullptr;
    QLineEdit* FFindText = nullptr;
    QLabel* FFindCount = nullptr;

    std::function<QString()> FRawText;
    bool FRawShown = false;
    TSharedText FBody;
    bool FLooksJson = false;
    std::shared_ptr<const TJsonIndex> FIndex;
    std::string FJsonError;

    std::vector<std::size_t> FMatches; // offsets in the body, or in Raw's text
    std::size_t FMatchLength = 0;
    long FCurrent = -1;
    bool FMoreMatches = false;

    std::thread FBuilder;
    bool FBuilding = false;
    std::shared_ptr<std::atomic<bool>> FStop;
    std::uint64_t FGeneration = 0;
    struct TReading {
        std::uint64_t generation = 0;
        std::shared_ptr<const TJsonIndex> index;
        std::string error;
    };
    std::mutex FReadLock;
    std::optional<TReading> FReading; // left by the reading thread
};
