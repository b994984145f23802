#pragma once
// The persisted request history: every exchange the client reports goes into a
// SQLite file, newest kept, oldest dropped beyond a fixed number of calls.
//
// Secrets never reach the file. A record is masked before it is written: each
// marked secret becomes its placeholder ("{{TORVANE_ACCESS_KEY}}"), and the
// placeholder keeps its mark, so that a record read back renders exactly like
// the original with its secrets left out. Wherever the answer or the failure
// repeats them, in any form (see TEchoMask), they are replaced too, and stay
// placeholders for good.
//
// The folder, the bodies' folder and the files are this user's alone (0700
// and 0600); a folder that is a link or another user's keeps the history in
// memory with the warning.
//
// Recording never fails and never waits on the disk: the record is queued, and
// the store's own thread masks and writes it, several records to a transaction
// when they come fast. When the file cannot be opened or written (read-only,
// not a database, a folder that cannot be made), the store goes on in memory
// for the rest of the run and Warning() says why.
//
// Bodies of kExternalBody bytes or more (a file send's Base64, a long listing)
// are written, masked, to files of their own in "history-bodies" beside the
// database, which names them: a database keeps large values in chains of
// pages that it must read back page by page to drop them, where a file is
// written once, in one go, and dropped whole.
#include "client/uExchange.h"
#include "client/uMasking.h"
#include "shell/uHistoryBodies.h"
#include "shell/uHistoryRows.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TSqliteConnection;

// One line of the history list.
struct THistoryEntry {
    std::int64_t id = 0;
    std::uint64_t run = 0;      // the process that recorded it (THistoryStore::Run())
    std::int64_t seq = 0;       // its number within that run, as Record() returned it
    std::int64_t startedMs = 0; // since the epoch, UTC
    std::int64_t durationUs = 0;
    std::string operation; // "Consultar_Creditos"
    std::string service;   // "/services/check_credits"
    std::string method;
    std::string target; // masked request target, "/services/...?..."
    long status = 0;    // 0 when no status line arrived
    EExchangeOutcome outcome = EExchangeOutcome::Failed;
    std::int64_t answerSize = -1; // body bytes; -1 when nothing came back
    std::string protocol;         // the protocol a send returned, when there is one
    std::string scheme;           // "http" or "https", from the call's address
};

class THistoryStore {
public:
    static constexpr std::size_t kKeep = 10000;
    static constexpr std::size_t kExternalBody = 64 * 1024;

    // `path` empty keeps the history in memory only. Never throws for a file
    // that cannot be used: see Warning().
    explicit THistoryStore(std::string path, std::size_t keep = kKeep);
    ~THistoryStore(); // writes what is still queued
    THistoryStore(const THistoryStore&) = delete;
    THistoryStore& operator=(const THistoryStore&) = delete;

    // $XDG_DATA_HOME/torvane-demo/history.db (~/.local/share/... when unset),
    // or the platform's own data folder elsewhere.
    static std::string DefaultPath();

    // Safe from any thread; returns at once with the record's number in this
    // run. The answer is searched for every form of the call's secrets,
    // the password and "user:password" read from its Authorization token.
    std::int64_t Record(TExchange&& exchange);
    std::int64_t Record(const TExchange& exchange) { return Record(TExchange(exchange)); }

    // Called on the store's thread after records were written (or kept in
    // memory); set it before the first Record().
    void SetOnWritten(std::function<void()> callback);

    // Waits until every record handed in so far is written. Without it, a
    // record is written within a few tens of milliseconds.
    void Flush();

    // Newest first. `filter` empty lists everything; otherwise a call is listed
    // when the text occurs (ASCII letters matched in either case) in its
    // operation, service, method, target, status, status line, request body,
    // answer body or failure.
    std::vector<THistoryEntry> List(const std::string& filter = {});
    // The masked record; nullopt when the id is gone.
    std::optional<TExchange> Load(std::int64_t id);
    // The masked record this run recorded as `seq` (after a Flush()).
    std::optional<TExchange> LoadRecorded(std::int64_t seq);
    void Clear();

    const std::string& Path() const { return FPath; }
    // The folder of the large bodies; empty when they are kept in the database.
    const std::string& BodiesFolder() const { return FBodies.Folder(); }
    std::uint64_t Run() const { return FRun; }
    // Empty while the file is in use; otherwise why the history lives in memory.
    std::string Warning() const;

private:
    using TQueued = THistoryQueued;
    struct TStatements; // prepared once per connection

    // Opens the file, or falls back to memory: the one place the file is opened.
    void Open();
    void OpenFile();
    void UseConnection(std::unique_ptr<TSqliteConnection> db);
    void FallBackToMemory(const std::string& reason);
    // Appends the body files the calls up to `key` name.
    void AddBodyFilesUpTo(std::int64_t key, std::vector<std::string>& names);
    void WriterLoop();
    void WriteBodies(TQueued& item);
    void WriteQueued(std::unique_lock<std::mutex>& lock);
    void WriteBatch(std::vector<TQueued>& batch);
    bool TryWrite(std::vector<TQueued>& batch, std::vector<std::string>& doomed,
                  std::string& error);
    void InsertCall(TQueued& item);
    void DropOldest(std::vector<std::string>& doomed);

    const std::string FPath;
    const std::size_t FKeep;
    const std::uint64_t FRun;

    // Where the large bodies go, its folder set once by Open(); empty when
    // they stay in the database. New ones stop going there when the file fails.
    THistoryBodies FBodies;
    std::atomic<bool> FWritingBodies{false};

    mutable std::mutex FDbLock; // the connection, its statements, FWarning
    std::unique_ptr<TSqliteConnection> FDb;
    std::unique_ptr<TStatements> FStatements; // destroyed before their connection
    THistoryRow FRow;                         // the writer's, reused from call to call
    std::int64_t FTrimmedTo = 0;              // the calls up to this key were dropped
    std::string FWarning;

    // Held from taking a batch off the queue until it is written, so that
    // batches reach the file in the order they were taken (the newest call
    // last, whichever thread writes it). Taken before FQueueLock.
    std::mutex FBatchLock;

    std::mutex FQueueLock;
    std::condition_variable FWork;     // the writer waits for records
    std::condition_variable FProgress; // Record() and Flush() wait for the writer
    std::deque<TQueued> FQueue;
    std::size_t FQueuedBytes = 0;
    std::int64_t FNextSeq = 1;
    std::int64_t FWritten = 0;   // records written; they can arrive out of order
    std::int64_t FFlushTo = 0;   // Flush() waits until this many are written
    bool FWriterResting = false; // the writer waits for a first record
    bool FStopping = false;
    std::function<void()> FOnWritten;

    std::thread FWriter;
};
