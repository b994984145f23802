#pragma once
// The request history of the running program and its window, frmHistory.
//
// THistory receives the record of every call (Observer(), from whatever thread
// runs the call), hands it to the store on disk with its secrets masked, and
// remembers in memory, for the calls of this run only, which secret values
// each one carried. That memory is where "Mostrar segredos" takes its clear
// values from: calls of earlier runs, read back from the disk, show their
// placeholders even when it is ticked.
#include "client/uExchange.h"
#include "client/uRenderCode.h"
#include "shell/uHistoryResend.h"
#include "shell/uHistoryStore.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Ui {
class TfrmHistory;
}
class QAction;
class QMenu;
class QPlainTextEdit;
class TForm1;
class TfrmHistory;
class TAnswerViews;
class TCallRunner;
class TWaterfall;
class TfrmHistoryCompare;

class THistory : public QObject {
    Q_OBJECT

public:
    // `path` empty keeps the history in memory only.
    explicit THistory(QObject* Parent, const std::string& Path = THistoryStore::DefaultPath(),
                      std::size_t Keep = THistoryStore::kKeep);
    ~THistory() override;

    // For the calls' context; safe from any thread and after this object
    // is gone (the record is then dropped).
    TExchangeObserver Observer() const;

    THistoryStore& Store() { return *FState->store; }

    // The record of a listed call: masked, or with its secrets in clear when
    // `Clear` is set and this run made the call.
    std::optional<TExchange> Exchange(const THistoryEntry& Entry, bool Clear) const;
    // The last call of this run (masked), if any.
    std::optional<TExchange> LastExchange() const;
    // Whether this run still knows the secrets of a call.
    bool HasSecretsOf(const THistoryEntry& Entry) const;

    // The window, made on first use.
    TfrmHistory* Window(QWidget* Parent = nullptr);

    // The main window whose calls this history keeps: "Reenviar" takes its
    // access key and "Abrir na aba" fills its fields. None: both are off.
    void SetForm(QWidget* Form) { FForm = Form; }
    QWidget* Form() const { return FForm; }

signals:
    // A record was stored (on this object's thread).
    void Changed();

private:
    // On this object's thread, after the store's thread wrote: by name, so that
    // nothing the store's thread made is handed over behind Qt's own queue.
    Q_INVOKABLE void TakeNews();

    struct TState {
        std::unique_ptr<THistoryStore> store;
        std::mutex lock;
        std::map<std::int64_t, TSecretValues> secrets; // by seq, this run's calls
        std::int64_t lastSeq = 0;
        std::atomic<bool> newsPending{false}; // a Changed() is on its way
        std::size_t keep = THistoryStore::kKeep;
        THistory* owner = nullptr; // reset when the owner goes
    };
    static void Observe(const std::shared_ptr<TState>& State, TExchange&& Exchange);

    std::shared_ptr<TState> FState;
    TfrmHistory* FWindow = nullptr;
    QWidget* FForm = nullptr;
};

// The table of tblHistory: one row per call, newest first.
class THistoryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;
    void SetEntries(std::vector<THistoryEntry> Entries);
    const THistoryEntry& Entry(int Row) const { return FEntries.at(static_cast<size_t>(Row)); }
    int RowOf(std::int64_t Id) const;

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

private:
    std::vector<THistoryEntry> FEntries;
};

class TfrmHistory : public QWidget {
    Q_OBJECT

public:
    TfrmHistory(THistory& History, QWidget* Parent = nullptr);
    ~TfrmHistory() override;

    // Reads the list again, keeping the selected call selected.
    void Reload();

    // What the request and answer panes show for a record.
    static QString RequestText(const TExchange& Exchange);
    static QString AnswerText(const TExchange& Exchange);

    TAnswerViews* AnswerViews() const { return FViews; }
    TWaterfall* Waterfall() const { return FWaterfall; }
    TfrmHistoryCompare* CompareWindow() const { return FCompare; }

signals:
    // A call made again by "Reenviar" has ended and is in the list.
    void ResendEnded();

private slots:
    void actCopyAnswerBodyClick();
    void actExportSelectionHarClick();
    void actExportAllHarClick();
    void actClearHistoryClick();
    void actResendClick();
    void actOpenInTabClick();
    void actCompareClick();
    void ShowSelected();

private:
    // Records whose answer is this large are read off the window's thread.
    static constexpr std::int64_t kReadAside = 1 << 20;
    void ShowExchange(std::optional<TExchange> X);
    void LoadPending();
    // The selected call; *Revealed tells whether its secrets are in clear.
    std::optional<TExchange> Current(bool* Revealed = nullptr) const;
    std::vector<TExchange> Selected() const;
    // The selected call's values; throws when it cannot be made again.
    std::optional<TRecordedCall> CurrentCall() const;
    bool ShowSecrets() const;
    void ExportHar(const std::vector<TExchange>& Exchanges);
    // Copies the selected call as curl or a program in a language, or as a
    // .http file when no language is given.
    void CopyCurrentAs(std::optional<ECodeLanguage> Language);

    std::unique_ptr<Ui::TfrmHistory> ui;
    THistory& FHistory;
    THistoryModel FModel;
    TAnswerViews* FViews = nullptr;
    TWaterfall* FWaterfall = nullptr;
    TfrmHistoryCompare* FCompare = nullptr;
    // Calls made again, one at a time, off the window's thread.
    std::unique_ptr<TCallRunner> FRunner;
    // Reads large records, one at a time; the latest selection waits its turn.
    std::unique_ptr<TCallRunner> FLoader;
    std::optional<THistoryEntry> FPendingLoad;
    std::uint64_t FLoadTicket = 0;
    bool FColumnsFitted = false;
};

// Adds the history's entry points to the main window without touching its
// specified controls: F12 and Ctrl+H open frmHistory, and the context menu of
// memService gains "Ver histórico de requisições" and "Copiar última requisição
// como curl" (actCopyLastAsCurl). Returns the history, owned by the window.
THistory* InstallHistory(TForm1& Form, const std::string& Path = THistoryStore::DefaultPath());

// The context menu of memService as InstallHistory builds it; the caller owns it.
QMenu* HistoryContextMenu(QPlainTextEdit& Memo, const QPoint& Position);
