#include "shell/uHistoryStore.h"

#include "api/uServices.h"
#include "records/uTorvane_Class_JSON_Default.h"
#include "storage/uSqlite.h"
#include "tools/uPrivateFiles.h"

#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <random>

namespace {

// Above this many bytes waiting for the disk, Record() waits for the writer.
constexpr std::size_t kMaxQueuedBytes = 64u << 20;
// How long the writer gathers calls after the first before it writes them,
// unless somebody waits for them (Flush()) or they hold this many bytes.
constexpr auto kGathering = std::chrono::milliseconds(25);
constexpr std::size_t kWriteAtOnceBytes = 4u << 20;
constexpr const char* kBodiesFolder = "history-bodies";
// A key past every call's.
constexpr std::int64_t kEveryCall = std::numeric_limits<std::int64_t>::max();

bool IsSend(const std::string& operation) {
    const TServiceInfo* service = FindServiceByOperation(operation);
    return service != nullptr && service->send;
}

std::string ProtocolOf(const TExchange& exchange) {
    if (exchange.outcome != EExchangeOutcome::Answered || !exchange.answer ||
        !IsSend(exchange.operation))
        return {};
    try {
        const std::unique_ptr<TRootDefault> record =
            TRootDefault::FromJsonString(exchange.answer->body);
        return record ? record->result() : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

std::uint64_t NewRunId() {
    std::random_device device;
    const std::uint64_t high = device();
    const std::uint64_t low = device();
    // Kept positive so that it fits SQLite's signed integers unchanged.
    return ((high << 32) | low) & 0x7fffffffffffffffULL;
}

void RunOnce(TSqliteStatement& statement) {
    const TSqliteUse use(statement);
    statement.run();
}

// The history's folders and files: this user's alone, never through a link.
void MakePrivate(EPrivate made, const std::string& why) {
    if (made != EPrivate::Ready)
        throw ESqliteError(why);
}

} // namespace

struct THistoryStore::TStatements {
    explicit TStatements(TSqliteConnection& db)
        : begin(db.prepare("BEGIN IMMEDIATE")), commit(db.prepare("COMMIT")),
          rollback(db.prepare("ROLLBACK")), insert(db.prepare(kHistoryInsert)),
          // The calls are numbered without gaps (each one past the newest, rows
          // dropped only from the oldest end or all at once), so the oldest to
          // drop are a range of the key.
          bodyFiles(db.prepare("SELECT request_body_file, answer_body_file FROM calls "
                               "WHERE id <= ?1 AND (request_body_file != '' OR "
                               "answer_body_file != '')")),
          trim(db.prepare("DELETE FROM calls WHERE id <= ?1")),
          list(db.prepare(
              "SELECT id, run, seq, started_ms, duration_us, operation, service, method, target, "
              "status, outcome, answered, "
              "CASE WHEN answer_bytes >= 0 THEN answer_bytes ELSE length(answer_body) END, "
              "protocol, CASE WHEN lower(substr(CAST(url AS TEXT), 1, 6)) = 'https:' "
              "THEN 'https' ELSE 'http' END FROM calls "
              // Blobs take part in LIKE only as text.
              "WHERE ?1 = '' OR operation LIKE ?1 ESCAPE '\\' OR service LIKE ?1 ESCAPE '\\' "
              "OR method LIKE ?1 ESCAPE '\\' OR CAST(target AS TEXT) LIKE ?1 ESCAPE '\\' "
              "OR CAST(status AS TEXT) LIKE ?1 ESCAPE '\\' "
              "OR CAST(status_line AS TEXT) LIKE ?1 ESCAPE '\\' "
              "OR CAST(request_body AS TEXT) LIKE ?1 ESCAPE '\\' "
              "OR CAST(answer_body AS TEXT) LIKE ?1 ESCAPE '\\' "
              "OR CAST(failure AS TEXT) LIKE ?1 ESCAPE '\\' "
              "OR (request_body_file != '' AND torvane_body_has(request_body_file, ?3)) "
              "OR (answer_body_file != '' AND torvane_body_has(answer_body_file, ?3)) "
              "ORDER BY id DESC LIMIT ?2")),
          load(db.prepare(std::string("SELECT ") + kHistoryLoadColumns +
                          " FROM calls WHERE id = ?")),
          // From the newest back: the calls asked for are this run's.
          recorded(db.prepare("SELECT id FROM calls WHERE run = ? AND seq = ? "
                              "ORDER BY id DESC LIMIT 1")) {}
    TSqliteStatement begin, commit, rollback, insert, bodyFiles, trim, list, load, recorded;
};

void THistoryStore::AddBodyFilesUpTo(std::int64_t key, std::vector<std::string>& names) {
    // Called with FDbLock held.
    TSqliteStatement& s = FStatements->bodyFiles;
    const TSqliteUse use(s);
    s.bind(1, key);
    while (s.step()) {
        for (int column : {0, 1}) {
            std::string name = s.column_text(column);
            if (!name.empty())
                names.push_back(std::move(name));
        }
    }
}

THistoryStore::THistoryStore(std::string path, std::size_t keep)
    : FPath(std::move(path)), FKeep(keep), FRun(NewRunId()), FBodies(FRun) {
    Open();
    FWriter = std::thread([this] { WriterLoop(); });
}

THistoryStore::~THistoryStore() {
    {
        std::lock_guard<std::mutex> guard(FQueueLock);
        FStopping = true;
    }
    FWork.notify_all();
    FProgress.notify_all();
    FWriter.join();
    FBodies.RemoveSpares();
}

std::string THistoryStore::DefaultPath() {
    // Qt follows the XDG rules here ($XDG_DATA_HOME, else ~/.local/share).
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return (base + QStringLiteral("/torvane-demo/history.db")).toStdString();
}

void THistoryStore::UseConnection(std::unique_ptr<TSqliteConnection> db) {
    // Called with FDbLock held, on a connection whose schema is in place.
    FStatements.reset();
    FDb = std::move(db);
    FDb->define_test("torvane_body_has", [this](std::string_view name, std::string_view text) {
        return FBodies.Has(name, text);
    });
    FStatements = std::make_unique<TStatements>(*FDb);
}

void THistoryStore::Open() {
    std::lock_guard<std::mutex> guard(FDbLock);
    if (FPath.empty()) {
        FallBackToMemory({});
        return;
    }
    try {
        OpenFile();
    } catch (const std::exception& e) {
        FBodies.SetFolder({});
        FallBackToMemory(e.what());
    }
}

void THistoryStore::OpenFile() {
    std::string why;
    const std::filesystem::path file(FPath);
    if (file.has_parent_path())
        MakePrivate(MakePrivateFolder(file.parent_path().string(), why), why);
    MakePrivate(MakePrivateFile(FPath, true, why), why);
    // SQLite gives these the database's mode; one left by an older run may not have it.
    for (const char* companion : {"-wal", "-shm", "-journal"})
        MakePrivate(MakePrivateFile(FPath + companion, false, why), why);
    auto db = std::make_unique<TSqliteConnection>(FPath, TSqliteOpen{2000, false});
    if (db->read_only())
        throw ESqliteError("attempt to write a readonly database");
    // The history is written off the calls' path but still competes with them
    // for the machine, so a commit does not wait for the disk: a crash of the
    // program cannot damage the file, a crash of the system might, and a
    // damaged file only turns the history to memory with a warning.
    db->exec("PRAGMA journal_mode=WAL");
    db->exec("PRAGMA synchronous=OFF");
    PrepareHistorySchema(*db);
    // Without a folder of their own the large bodies stay in the database;
    // one that is a link or another user's is refused with the history.
    const std::string bodies = (file.parent_path() / kBodiesFolder).string();
    const EPrivate made = MakePrivateFolder(bodies, why);
    MakePrivate(made == EPrivate::Failed ? EPrivate::Ready : made, why);
    FBodies.SetFolder(made == EPrivate::Ready ? bodies : std::string());
    FWritingBodies = made == EPrivate::Ready;
    UseConnection(std::move(db));
}

void THistoryStore::FallBackToMemory(const std::string& reason) {
    // Called with FDbLock held: at the start without a file (`reason` empty)
    // or with one that cannot be used, or after a write to it failed. The
    // calls kept in memory may still name body files written before; those
    // stay readable, new ones stay in memory.
    FWritingBodies = false;
    auto db = std::make_unique<TSqliteConnection>(":memory:", TSqliteOpen{2000, false});
    PrepareHistorySchema(*db);
    UseConnection(std::move(db));
    if (!reason.empty())
        FWarning = "O histórico não pode ser gravado em " + FPath + " (" + reason +
                   "). As chamadas desta execução ficam só na memória.";
}

std::string THistoryStore::Warning() const {
    std::lock_guard<std::mutex> guard(FDbLock);
    return FWarning;
}

void THistoryStore::SetOnWritten(std::function<void()> callback) {
    std::lock_guard<std::mutex> guard(FQueueLock);
    FOnWritten = std::move(callback);
}

std::int64_t THistoryStore::Record(TExchange&& exchange) {
    TQueued item;
    item.exchange = std::move(exchange);
    item.mask = TEchoMask(item.exchange);
    {
        std::unique_lock<std::mutex> lock(FQueueLock);
        FProgress.wait(
            lock, [this] { return FStopping || FQueue.empty() || FQueuedBytes < kMaxQueuedBytes; });
        item.seq = FNextSeq++;
    }
    // The rest is the store thread's work, and the clear record lives in
    // memory until then; only large bodies are written here.
    WriteBodies(item);
    item.bytes = item.exchange.request.body.text.size() + item.exchange.request.url.text.size() +
                 (item.exchange.answer ? item.exchange.answer->body.size() : 0) + 1024;
    const std::int64_t seq = item.seq;
    std::unique_lock<std::mutex> lock(FQueueLock);
    FQueuedBytes += item.bytes;
    FQueue.push_back(std::move(item));
    // Only a writer at rest needs waking; one gathering calls will see this,
    // unless somebody waits for it.
    const bool wake = FWriterResting || FQueuedBytes >= kWriteAtOnceBytes || FFlushTo > FWritten;
    FWriterResting = false;
    lock.unlock();
    if (wake)
        FWork.notify_one();
    return seq;
}

void THistoryStore::WriteBodies(TQueued& item) {
    // On the caller's thread, so that a body of megabytes goes with its call
    // and is not left waiting for the disk (many of them would be, in a quick
    // run of file sends, all held in memory at once).
    if (!FWritingBodies)
        return;
    TExchange& x = item.exchange;
    try {
        if (x.request.body.text.size() >= kExternalBody) {
            TPieces pieces;
            std::vector<TSecretSpan> spans;
            AddMasked(pieces, spans, x.request.body);
            const std::string name = FBodies.FileName(item.seq, "request");
            FBodies.Write(name, pieces.Parts());
            item.requestFile = name;
            item.requestSpans = std::move(spans);
            std::string().swap(x.request.body.text);
            x.request.body.secrets.clear();
        }
        if (x.answer && x.answer->body.size() >= kExternalBody) {
            TPieces pieces;
            item.mask.AddScrubbed(pieces, x.answer->body.view());
            const std::string name = FBodies.FileName(item.seq, "answer");
            FBodies.Write(name, pieces.Parts());
            item.answerFile = name;
            item.answerBytes = static_cast<std::int64_t>(pieces.Size());
            item.protocol = ProtocolOf(x);
            // Freed here unless the call's result still holds it.
            x.answer->body = TSharedText();
        }
    } catch (const std::exception&) {
        // The store thread keeps what is left in the database, and finds out
        // whether the folder failed alone or the whole history.
    }
}

void THistoryStore::Flush() {
    std::unique_lock<std::mutex> lock(FQueueLock);
    const std::int64_t last = FNextSeq - 1;
    if (FWritten >= last)
        return;
    FFlushTo = std::max(FFlushTo, last);
    // What is queued is written here, by the thread that waits for it:
    // handing it to the store's thread would only add two wake-ups to the wait.
    WriteQueued(lock);
    if (FWritten >= last)
        return;
    // The rest is being written by the store's thread, or not queued yet.
    FWork.notify_one();
    FProgress.wait(lock, [&] { return FWritten >= last; });
}

void THistoryStore::WriterLoop() {
    FBodies.DropOrphans([this]() -> std::optional<std::vector<std::string>> {
        std::vector<std::string> names;
        std::lock_guard<std::mutex> guard(FDbLock);
        try {
            AddBodyFilesUpTo(kEveryCall, names);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        return names;
    });
    std::unique_lock<std::mutex> lock(FQueueLock);
    for (;;) {
        FWriterResting = true;
        FWork.wait(lock, [this] { return FStopping || !FQueue.empty(); });
        FWriterResting = false;
        if (FQueue.empty())
            return; // stopping, nothing left
        // Calls that come in quick succession share one transaction, and
        // the calls themselves go on without waking this thread each time.
        FWork.wait_for(lock, kGathering, [this] {
            return FStopping || FFlushTo > FWritten || FQueuedBytes >= kWriteAtOnceBytes;
        });
        WriteQueued(lock); // nothing when a Flush() took it meanwhile
    }
}

void THistoryStore::WriteQueued(std::unique_lock<std::mutex>& lock) {
    // Called and left with FQueueLock held through `lock`.
    if (FQueue.empty())
        return;
    // Wait for a batch another thread took before this one to be written
    // (the store's thread and a Flush() may both be writing).
    lock.unlock();
    std::unique_lock<std::mutex> turn(FBatchLock);
    lock.lock();
    if (FQueue.empty())
        return; // the other thread took this batch too
    std::vector<TQueued> batch;
    batch.reserve(FQueue.size());
    for (TQueued& item : FQueue)
        batch.push_back(std::move(item));
    FQueue.clear();
    lock.unlock();
    // Calls recorded on several threads may have queued out of turn.
    std::stable_sort(batch.begin(), batch.end(),
                     [](const TQueued& a, const TQueued& b) { return a.seq < b.seq; });
    WriteBatch(batch);
    lock.lock();
    for (const TQueued& item : batch)
        FQueuedBytes -= item.bytes;
    FWritten += static_cast<std::int64_t>(batch.size());
    const std::function<void()> onWritten = FOnWritten;
    lock.unlock();
    turn.unlock();
    FProgress.notify_all();
    if (onWritten)
        onWritten();
    // The clear records go here, off the lock.
    batch.clear();
    lock.lock();
}

void THistoryStore::WriteBatch(std::vector<TQueued>& batch) {
    std::lock_guard<std::mutex> guard(FDbLock);
    std::vector<std::string> doomed; // body files of the calls the batch drops
    std::string error;
    bool stored = TryWrite(batch, doomed, error);
    if (!stored) {
        try {
            FallBackToMemory(error);
            stored = TryWrite(batch, doomed, error);
        } catch (const std::exception&) {
            // Nothing is left to keep the history in; calls go on without it.
        }
    }
    FBodies.Retire(doomed);
    if (!stored) {
        std::vector<std::string> lost;
        for (const TQueued& item : batch)
            lost.insert(lost.end(), {item.requestFile, item.answerFile});
        FBodies.Remove(lost);
    }
}

bool THistoryStore::TryWrite(std::vector<TQueued>& batch, std::vector<std::string>& doomed,
                             std::string& error) {
    // Called with FDbLock held. All of the batch or none of it.
    const std::size_t doomedBefore = doomed.size();
    TStatements& st = *FStatements;
    try {
        RunOnce(st.begin);
        try {
            for (TQueued& item : batch)
                InsertCall(item);
            DropOldest(doomed);
            RunOnce(st.commit);
        } catch (...) {
            try {
                RunOnce(st.rollback);
            } catch (const std::exception&) {
                // The first failure is the one to report.
            }
            throw;
        }
    } catch (const std::exception& e) {
        doomed.resize(doomedBefore);
        error = e.what();
        return false;
    }
    return true;
}

void THistoryStore::InsertCall(TQueued& item) {
    if (item.answerFile.empty())
        item.protocol = ProtocolOf(item.exchange);
    FRow.Encode(item);
    TSqliteStatement& insert = FStatements->insert;
    const TSqliteUse use(insert);
    FRow.Bind(insert, FRun, item);
    insert.run();
}

void THistoryStore::DropOldest(std::vector<std::string>& doomed) {
    // The oldest go in groups: dropping them costs a page or two of their
    // own, and List() shows no more than the number kept.
    const std::int64_t cut = FDb->last_insert_rowid() - static_cast<std::int64_t>(FKeep);
    const std::int64_t margin = std::max<std::int64_t>(16, static_cast<std::int64_t>(FKeep / 64));
    if (cut <= 0 || cut - FTrimmedTo < margin)
        return;
    FTrimmedTo = cut;
    AddBodyFilesUpTo(cut, doomed);
    FStatements->trim.bind(1, cut);
    RunOnce(FStatements->trim);
}

std::vector<THistoryEntry> THistoryStore::List(const std::string& filter) {
    std::string pattern;
    if (!filter.empty()) {
        pattern = "%";
        for (char c : filter) {
            if (c == '%' || c == '_' || c == '\\')
                pattern += '\\';
            pattern += c;
        }
        pattern += '%';
    }
    std::vector<THistoryEntry> entries;
    std::lock_guard<std::mutex> guard(FDbLock);
    try {
        TSqliteStatement& s = FStatements->list;
        const TSqliteUse use(s);
        s.bind(1, std::string_view(pattern))
            .bind(2, static_cast<std::int64_t>(FKeep))
            .bind(3, std::string_view(filter));
        while (s.step()) {
            THistoryEntry e;
            e.id = s.column_int(0);
            e.run = static_cast<std::uint64_t>(s.column_int(1));
            e.seq = s.column_int(2);
            e.startedMs = s.column_int(3);
            e.durationUs = s.column_int(4);
            e.operation = s.column_text(5);
            e.service = s.column_text(6);
            e.method = s.column_text(7);
            e.target = s.column_text(8);
            e.status = static_cast<long>(s.column_int(9));
            e.outcome = static_cast<EExchangeOutcome>(s.column_int(10));
            e.answerSize = s.column_int(11) != 0 ? s.column_int(12) : -1;
            e.protocol = s.column_text(13);
            e.scheme = s.column_text(14);
            entries.push_back(std::move(e));
        }
    } catch (const std::exception&) {
        // A damaged file lists what it can; the warning comes with the next write.
    }
    return entries;
}

std::optional<TExchange> THistoryStore::Load(std::int64_t id) {
    std::lock_guard<std::mutex> guard(FDbLock);
    try {
        TSqliteStatement& s = FStatements->load;
        const TSqliteUse use(s);
        s.bind(1, id);
        if (!s.step())
            return std::nullopt;
        return ExchangeFromRow(s, [this](const std::string& name) { return FBodies.Read(name); });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<TExchange> THistoryStore::LoadRecorded(std::int64_t seq) {
    Flush();
    std::int64_t id = 0;
    {
        std::lock_guard<std::mutex> guard(FDbLock);
        try {
            TSqliteStatement& s = FStatements->recorded;
            const TSqliteUse use(s);
            s.bind(1, static_cast<std::int64_t>(FRun)).bind(2, seq);
            if (!s.step())
                return std::nullopt;
            id = s.column_int(0);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return Load(id);
}

void THistoryStore::Clear() {
    Flush();
    std::lock_guard<std::mutex> guard(FDbLock);
    try {
        std::vector<std::string> files;
        AddBodyFilesUpTo(kEveryCall, files);
        FDb->exec("DELETE FROM calls");
        FTrimmedTo = 0;
        FBodies.Remove(files);
        FBodies.RemoveSpares();
        // Give the space back; the file would otherwise keep its largest size.
        FDb->exec("VACUUM");
    } catch (const std::exception&) {
    }
}
