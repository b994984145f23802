#include "shell/uHistoryStore.h"

#include "records/uTorvane_Class_JSON_Default.h"

#include <QStandardPaths>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string_view>

namespace {

// Above this many bytes waiting for the disk, Record() waits for the writer.
constexpr std::size_t kMaxQueuedBytes = 64u << 20;
// Secret values shorter than this are too likely to occur by chance in other
// text to be searched for outside the places the client marked.
constexpr std::size_t kMinSearchedSecret = 4;

const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS calls(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  run INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  started_ms INTEGER NOT NULL,
  duration_us INTEGER NOT NULL,
  operation TEXT NOT NULL,
  service TEXT NOT NULL,
  basic_user TEXT NOT NULL,
  method TEXT NOT NULL,
  url BLOB NOT NULL,
  url_secrets TEXT NOT NULL,
  target BLOB NOT NULL,
  request_headers BLOB NOT NULL,
  request_body BLOB NOT NULL,
  body_secrets TEXT NOT NULL,
  outcome INTEGER NOT NULL,
  failure BLOB NOT NULL,
  answered INTEGER NOT NULL,
  status INTEGER NOT NULL,
  status_line BLOB NOT NULL,
  answer_headers BLOB NOT NULL,
  answer_body BLOB NOT NULL,
  protocol TEXT NOT NULL
);
)sql";

struct TStmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using TStmt = std::unique_ptr<sqlite3_stmt, TStmtFinalizer>;

class ESqlite : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void Check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw ESqlite(sqlite3_errmsg(db));
}

TStmt Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    Check(db, sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr));
    return TStmt(stmt);
}

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string message = error != nullptr ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw ESqlite(message);
    }
}

// The bytes must stay in place until the statement has run: SQLite does not
// copy them (a file's Base64 would otherwise be copied once more).
void BindBlob(sqlite3_stmt* stmt, int index, std::string_view bytes) {
    // A zero-length blob, not NULL, for an empty value.
    sqlite3_bind_blob64(stmt, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                        SQLITE_STATIC);
}
void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

std::string ColumnBytes(sqlite3_stmt* stmt, int index) {
    const void* data = sqlite3_column_blob(stmt, index);
    const int size = sqlite3_column_bytes(stmt, index);
    return data != nullptr ? std::string(static_cast<const char*>(data), size) : std::string();
}

// ---- the record's parts as stored -------------------------------------------

void PutString(std::string& out, std::string_view s) {
    out += std::to_string(s.size());
    out += ':';
    out.append(s);
}

bool GetString(std::string_view& in, std::string& s) {
    const std::size_t colon = in.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    std::size_t size = 0;
    for (char c : in.substr(0, colon)) {
        if (c < '0' || c > '9')
            return false;
        size = size * 10 + static_cast<std::size_t>(c - '0');
    }
    if (in.size() - colon - 1 < size)
        return false;
    s.assign(in.substr(colon + 1, size));
    in.remove_prefix(colon + 1 + size);
    return true;
}

std::string SpansText(const std::vector<TSecretSpan>& spans) {
    std::string out;
    for (const TSecretSpan& span : spans) {
        out += std::to_string(span.offset) + ',' + std::to_string(span.length) + ',' +
               std::to_string(static_cast<int>(span.kind)) + ';';
    }
    return out;
}

// Spans that do not fit the text are dropped rather than trusted.
std::vector<TSecretSpan> SpansFrom(const std::string& text, std::string_view stored) {
    std::vector<TSecretSpan> spans;
    std::size_t end = 0;
    while (!stored.empty()) {
        const std::size_t semi = stored.find(';');
        const std::string item(stored.substr(0, semi));
        stored.remove_prefix(semi == std::string_view::npos ? stored.size() : semi + 1);
        unsigned long long offset = 0, length = 0;
        int kind = 0;
        if (std::sscanf(item.c_str(), "%llu,%llu,%d", &offset, &length, &kind) != 3)
            continue;
        if (offset < end || offset > text.size() || length > text.size() - offset ||
            (kind != static_cast<int>(ESecret::AccessKey) &&
             kind != static_cast<int>(ESecret::BasicAuthorization)))
            continue;
        spans.push_back({offset, length, static_cast<ESecret>(kind)});
        end = offset + length;
    }
    return spans;
}

std::string RequestHeadersBlob(const std::vector<TMarkedHeader>& headers) {
    std::string out;
    for (const TMarkedHeader& header : headers) {
        PutString(out, header.name);
        PutString(out, header.value.text);
        PutString(out, SpansText(header.value.secrets));
    }
    return out;
}

std::vector<TMarkedHeader> RequestHeadersFrom(std::string_view in) {
    std::vector<TMarkedHeader> headers;
    std::string name, value, spans;
    while (GetString(in, name) && GetString(in, value) && GetString(in, spans))
        headers.push_back({name, {value, SpansFrom(value, spans)}});
    return headers;
}

std::string AnswerHeadersBlob(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out;
    for (const auto& [name, value] : headers) {
        PutString(out, name);
        PutString(out, value);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> AnswerHeadersFrom(std::string_view in) {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string name, value;
    while (GetString(in, name) && GetString(in, value))
        headers.emplace_back(name, value);
    return headers;
}

// ---- masking -------------------------------------------------------------------

struct TNeedle {
    std::string value;
    const char* placeholder;
};

// Appends `text` with every occurrence of a needle replaced by its placeholder.
void AppendScrubbed(std::string& out, std::string_view text, const std::vector<TNeedle>& needles) {
    // A file's Base64 is megabytes of the letters a key is made of: a plain
    // search would stop at nearly every byte.
    using TSearcher = std::boyer_moore_horspool_searcher<std::string::const_iterator>;
    std::vector<TSearcher> searchers;
    searchers.reserve(needles.size());
    for (const TNeedle& needle : needles)
        searchers.emplace_back(needle.value.begin(), needle.value.end());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t best = std::string_view::npos;
        const TNeedle* found = nullptr;
        for (std::size_t n = 0; n < needles.size(); ++n) {
            const TNeedle& needle = needles[n];
            const auto hit = std::search(text.begin() + at, text.end(), searchers[n]);
            const std::size_t pos = hit == text.end()
                                        ? std::string_view::npos
                                        : static_cast<std::size_t>(hit - text.begin());
            if (pos < best ||
                (pos == best && found != nullptr && needle.value.size() > found->value.size())) {
                best = pos;
                found = &needle;
            }
        }
        if (found == nullptr)
            break;
        out.append(text.substr(at, best - at));
        out += found->placeholder;
        at = best + found->value.size();
    }
    if (at < text.size())
        out.append(text.substr(at));
}

std::string Scrubbed(std::string_view text, const std::vector<TNeedle>& needles) {
    std::string out;
    out.reserve(text.size());
    AppendScrubbed(out, text, needles);
    return out;
}

TMarkedText MaskedText(const TMarkedText& in, const std::vector<TNeedle>& needles) {
    TMarkedText out;
    out.text.reserve(in.text.size() + 32 * in.secrets.size());
    std::size_t at = 0;
    for (const TSecretSpan& span : in.secrets) {
        AppendScrubbed(out.text, std::string_view(in.text).substr(at, span.offset - at), needles);
        const char* placeholder = SecretPlaceholder(span.kind);
        out.secrets.push_back({out.text.size(), std::strlen(placeholder), span.kind});
        out.text += placeholder;
        at = span.offset + span.length;
    }
    AppendScrubbed(out.text, std::string_view(in.text).substr(at), needles);
    return out;
}

TMarkedText RestoredText(const TMarkedText& in, const TSecretValues& values) {
    TMarkedText out;
    std::size_t at = 0;
    for (const TSecretSpan& span : in.secrets) {
        const std::optional<std::string>& value =
            span.kind == ESecret::AccessKey ? values.accessKey : values.basicToken;
        out.text.append(in.text, at, span.offset - at);
        const std::string_view clear =
            value ? std::string_view(*value)
                  : std::string_view(in.text).substr(span.offset, span.length);
        out.secrets.push_back({out.text.size(), clear.size(), span.kind});
        out.text.append(clear);
        at = span.offset + span.length;
    }
    out.text.append(in.text, at, std::string::npos);
    return out;
}

// The request target is the URL from the first '/' after the authority.
std::string TargetOf(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return {};
    const std::size_t slash = url.find('/', scheme + 3);
    return slash == std::string::npos ? std::string("/") : url.substr(slash);
}

bool IsSend(const std::string& operation) {
    return operation == "Enviar_Mensagem" || operation == "Enviar_Arquivo" ||
           operation == "Enviar_Pergunta";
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

} // namespace

TSecretValues SecretValuesOf(const TExchange& exchange) {
    TSecretValues values;
    const auto take = [&values](const TMarkedText& marked) {
        for (const TSecretSpan& span : marked.secrets) {
            std::optional<std::string>& slot =
                span.kind == ESecret::AccessKey ? values.accessKey : values.basicToken;
            if (!slot)
                slot = marked.text.substr(span.offset, span.length);
        }
    };
    take(exchange.request.url);
    take(exchange.request.body);
    for (const TMarkedHeader& header : exchange.request.headers)
        take(header.value);
    return values;
}

TExchange MaskedExchange(const TExchange& exchange, const std::string& password) {
    const TSecretValues values = SecretValuesOf(exchange);
    std::vector<TNeedle> needles;
    const auto add = [&needles](const std::optional<std::string>& value, ESecret kind) {
        if (value && value->size() >= kMinSearchedSecret)
            needles.push_back({*value, SecretPlaceholder(kind)});
    };
    add(values.accessKey, ESecret::AccessKey);
    add(values.basicToken, ESecret::BasicAuthorization);
    add(password, ESecret::BasicAuthorization);

    TExchange out;
    out.operation = exchange.operation;
    out.service = exchange.service;
    out.basicUser = exchange.basicUser;
    out.started = exchange.started;
    out.duration = exchange.duration;
    out.outcome = exchange.outcome;
    out.failure = Scrubbed(exchange.failure, needles);
    out.request.method = exchange.request.method;
    // The request holds the secrets where the client marked them and nowhere
    // else; the answer and the failure are the other side's words and are
    // searched.
    out.request.url = MaskedText(exchange.request.url, {});
    out.request.target = TargetOf(out.request.url.text);
    if (out.request.target.empty())
        out.request.target = Scrubbed(exchange.request.target, needles);
    out.request.headers.reserve(exchange.request.headers.size());
    for (const TMarkedHeader& header : exchange.request.headers)
        out.request.headers.push_back({header.name, MaskedText(header.value, {})});
    out.request.body = MaskedText(exchange.request.body, {});
    if (exchange.answer) {
        TExchangeAnswer& answer = out.answer.emplace();
        answer.status = exchange.answer->status;
        answer.statusLine = Scrubbed(exchange.answer->statusLine, needles);
        for (const auto& [name, value] : exchange.answer->headers)
            answer.headers.emplace_back(name, Scrubbed(value, needles));
        answer.body = Scrubbed(exchange.answer->body, needles);
    }
    return out;
}

TExchange RestoredExchange(const TExchange& masked, const TSecretValues& values) {
    TExchange out = masked;
    out.request.url = RestoredText(masked.request.url, values);
    const std::string target = TargetOf(out.request.url.text);
    if (!target.empty())
        out.request.target = target;
    for (TMarkedHeader& header : out.request.headers)
        header.value = RestoredText(header.value, values);
    out.request.body = RestoredText(masked.request.body, values);
    return out;
}

// ---- the store -----------------------------------------------------------------

void THistoryStore::TDbCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

THistoryStore::THistoryStore(std::string path, std::size_t keep)
    : FPath(std::move(path)), FKeep(keep), FRun(NewRunId()) {
    Open();
    FWriter = std::thread([this] { WriterLoop(); });
}

THistoryStore::~THistoryStore() {
    {
        std::lock_guard<std::mutex> guard(FQueueLock);
        FStopping = true;
    }
    FQueueChanged.notify_all();
    FWriter.join();
}

std::string THistoryStore::DefaultPath() {
    // Qt follows the XDG rules here ($XDG_DATA_HOME, else ~/.local/share).
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return (base + QStringLiteral("/torvane-demo/history.db")).toStdString();
}

void THistoryStore::Open() {
    std::lock_guard<std::mutex> guard(FDbLock);
    const auto prepare = [](sqlite3* db) {
        sqlite3_busy_timeout(db, 2000);
        Exec(db, kSchema);
        Exec(db, "CREATE INDEX IF NOT EXISTS calls_run ON calls(run, seq)");
    };
    if (!FPath.empty()) {
        try {
            std::error_code error;
            const std::filesystem::path file(FPath);
            if (file.has_parent_path())
                std::filesystem::create_directories(file.parent_path(), error);
            if (error)
                throw ESqlite(error.message());
            sqlite3* raw = nullptr;
            const int rc = sqlite3_open_v2(FPath.c_str(), &raw,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
            std::unique_ptr<sqlite3, TDbCloser> db(raw);
            Check(db.get(), rc);
            if (sqlite3_db_readonly(db.get(), "main") == 1)
                throw ESqlite("attempt to write a readonly database");
            // A commit then needs no wait for the disk; a crash can lose the
            // last calls, never the file.
            // A file's Base64 is stored in few large pages (this applies to a
            // new file only). The history is written off the call's path but
            // still competes with it for the disk, so a commit does not wait
            // for the disk, and pages are written once (a rollback journal,
            // where a write-ahead log would write them twice). A crash of the
            // program cannot damage the file; a crash of the system might, and
            // a damaged file only turns the history to memory with a warning.
            Exec(db.get(), "PRAGMA page_size=65536");
            Exec(db.get(), "PRAGMA journal_mode=TRUNCATE");
            Exec(db.get(), "PRAGMA synchronous=OFF");
            prepare(db.get());
            FDb = std::move(db);
            return;
        } catch (const std::exception& e) {
            FWarning = e.what();
        }
    }
    sqlite3* raw = nullptr;
    sqlite3_open(":memory:", &raw);
    FDb.reset(raw);
    prepare(FDb.get());
    if (!FWarning.empty())
        FWarning = "O histórico não pode ser gravado em " + FPath + " (" + FWarning +
                   "). As chamadas desta execução ficam só na memória.";
}

void THistoryStore::FallBackToMemory(const std::string& reason) {
    // Called with FDbLock held, after a write to the file failed.
    sqlite3* raw = nullptr;
    sqlite3_open(":memory:", &raw);
    FDb.reset(raw);
    sqlite3_busy_timeout(raw, 2000);
    Exec(raw, kSchema);
    Exec(raw, "CREATE INDEX IF NOT EXISTS calls_run ON calls(run, seq)");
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

std::int64_t THistoryStore::Record(const TExchange& exchange, const std::string& password) {
    // Only a copy on the caller's thread; the masking is the store thread's
    // work, and the clear record lives in memory until then.
    TQueued item;
    item.exchange = exchange;
    item.password = password;
    item.bytes = exchange.request.body.text.size() + exchange.request.url.text.size() +
                 (exchange.answer ? exchange.answer->body.size() : 0) + 1024;
    std::unique_lock<std::mutex> lock(FQueueLock);
    FQueueChanged.wait(
        lock, [this] { return FStopping || FQueue.empty() || FQueuedBytes < kMaxQueuedBytes; });
    item.seq = FNextSeq++;
    FQueuedBytes += item.bytes;
    const std::int64_t seq = item.seq;
    FQueue.push_back(std::move(item));
    lock.unlock();
    FQueueChanged.notify_all();
    return seq;
}

void THistoryStore::Flush() {
    std::unique_lock<std::mutex> lock(FQueueLock);
    const std::int64_t last = FNextSeq - 1;
    FQueueChanged.wait(lock, [&] { return FWrittenSeq >= last; });
}

void THistoryStore::WriterLoop() {
    std::unique_lock<std::mutex> lock(FQueueLock);
    for (;;) {
        FQueueChanged.wait(lock, [this] { return FStopping || !FQueue.empty(); });
        if (FQueue.empty())
            return; // stopping, nothing left
        std::vector<TQueued> batch;
        batch.reserve(FQueue.size());
        for (TQueued& item : FQueue)
            batch.push_back(std::move(item));
        FQueue.clear();
        lock.unlock();
        WriteBatch(batch);
        std::function<void()> onWritten;
        lock.lock();
        for (const TQueued& item : batch)
            FQueuedBytes -= item.bytes;
        FWrittenSeq = batch.back().seq;
        onWritten = FOnWritten;
        lock.unlock();
        FQueueChanged.notify_all();
        if (onWritten)
            onWritten();
        lock.lock();
    }
}

void THistoryStore::WriteBatch(std::vector<TQueued>& batch) {
    std::lock_guard<std::mutex> guard(FDbLock);
    std::string error;
    if (TryWrite(batch, error))
        return;
    try {
        FallBackToMemory(error);
        TryWrite(batch, error);
    } catch (const std::exception&) {
        // Nothing is left to keep the history in; calls go on without it.
    }
}

bool THistoryStore::TryWrite(const std::vector<TQueued>& batch, std::string& error) {
    sqlite3* db = FDb.get();
    try {
        Exec(db, "BEGIN IMMEDIATE");
        try {
            TStmt insert = Prepare(
                db, "INSERT INTO calls(run, seq, started_ms, duration_us, operation, service, "
                    "basic_user, method, url, url_secrets, target, request_headers, request_body, "
                    "body_secrets, outcome, failure, answered, status, status_line, "
                    "answer_headers, answer_body, protocol) "
                    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
            for (const TQueued& item : batch) {
                const TExchange x = MaskedExchange(item.exchange, item.password);
                sqlite3_stmt* s = insert.get();
                sqlite3_reset(s);
                sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(FRun));
                sqlite3_bind_int64(s, 2, item.seq);
                sqlite3_bind_int64(s, 3,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       x.started.time_since_epoch())
                                       .count());
                sqlite3_bind_int64(
                    s, 4,
                    std::chrono::duration_cast<std::chrono::microseconds>(x.duration).count());
                // Kept alive until the step: the binds do not copy.
                const std::string urlSecrets = SpansText(x.request.url.secrets);
                const std::string requestHeaders = RequestHeadersBlob(x.request.headers);
                const std::string bodySecrets = SpansText(x.request.body.secrets);
                const std::string answerHeaders =
                    x.answer ? AnswerHeadersBlob(x.answer->headers) : std::string();
                const std::string protocol = ProtocolOf(x);
                static const std::string none;
                BindText(s, 5, x.operation);
                BindText(s, 6, x.service);
                BindText(s, 7, x.basicUser);
                BindText(s, 8, x.request.method);
                BindBlob(s, 9, x.request.url.text);
                BindText(s, 10, urlSecrets);
                BindBlob(s, 11, x.request.target);
                BindBlob(s, 12, requestHeaders);
                BindBlob(s, 13, x.request.body.text);
                BindText(s, 14, bodySecrets);
                sqlite3_bind_int(s, 15, static_cast<int>(x.outcome));
                BindBlob(s, 16, x.failure);
                sqlite3_bind_int(s, 17, x.answer ? 1 : 0);
                sqlite3_bind_int64(s, 18, x.answer ? x.answer->status : 0);
                BindBlob(s, 19, x.answer ? x.answer->statusLine : none);
                BindBlob(s, 20, answerHeaders);
                BindBlob(s, 21, x.answer ? x.answer->body : none);
                BindText(s, 22, protocol);
                Check(db, sqlite3_step(s));
                sqlite3_clear_bindings(s);
            }
            TStmt trim = Prepare(db, "DELETE FROM calls WHERE id <= (SELECT id FROM calls ORDER "
                                     "BY id DESC LIMIT 1 OFFSET ?)");
            sqlite3_bind_int64(trim.get(), 1, static_cast<sqlite3_int64>(FKeep));
            Check(db, sqlite3_step(trim.get()));
            Exec(db, "COMMIT");
        } catch (...) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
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
        TStmt select = Prepare(
            FDb.get(),
            "SELECT id, run, seq, started_ms, duration_us, operation, service, method, target, "
            "status, outcome, answered, length(answer_body), protocol FROM calls "
            // Blobs take part in LIKE only as text.
            "WHERE ?1 = '' OR operation LIKE ?1 ESCAPE '\\' OR service LIKE ?1 ESCAPE '\\' "
            "OR method LIKE ?1 ESCAPE '\\' OR CAST(target AS TEXT) LIKE ?1 ESCAPE '\\' "
            "OR CAST(status AS TEXT) LIKE ?1 ESCAPE '\\' "
            "OR CAST(status_line AS TEXT) LIKE ?1 ESCAPE '\\' "
            "OR CAST(request_body AS TEXT) LIKE ?1 ESCAPE '\\' "
            "OR CAST(answer_body AS TEXT) LIKE ?1 ESCAPE '\\' "
            "OR CAST(failure AS TEXT) LIKE ?1 ESCAPE '\\' "
            "ORDER BY id DESC LIMIT ?2");
        BindText(select.get(), 1, pattern);
        sqlite3_bind_int64(select.get(), 2, static_cast<sqlite3_int64>(FKeep));
        sqlite3_stmt* s = select.get();
        while (sqlite3_step(s) == SQLITE_ROW) {
            THistoryEntry e;
            e.id = sqlite3_column_int64(s, 0);
            e.run = static_cast<std::uint64_t>(sqlite3_column_int64(s, 1));
            e.seq = sqlite3_column_int64(s, 2);
            e.startedMs = sqlite3_column_int64(s, 3);
            e.durationUs = sqlite3_column_int64(s, 4);
            e.operation = ColumnBytes(s, 5);
            e.service = ColumnBytes(s, 6);
            e.method = ColumnBytes(s, 7);
            e.target = ColumnBytes(s, 8);
            e.status = static_cast<long>(sqlite3_column_int64(s, 9));
            e.outcome = static_cast<EExchangeOutcome>(sqlite3_column_int(s, 10));
            e.answerSize = sqlite3_column_int(s, 11) != 0 ? sqlite3_column_int64(s, 12) : -1;
            e.protocol = ColumnBytes(s, 13);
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
        TStmt select = Prepare(
            FDb.get(), "SELECT started_ms, duration_us, operation, service, basic_user, method, "
                       "url, url_secrets, target, request_headers, request_body, body_secrets, "
                       "outcome, failure, answered, status, status_line, answer_headers, "
                       "answer_body FROM calls WHERE id = ?");
        sqlite3_bind_int64(select.get(), 1, id);
        sqlite3_stmt* s = select.get();
        if (sqlite3_step(s) != SQLITE_ROW)
            return std::nullopt;
        TExchange x;
        x.started = std::chrono::system_clock::time_point(
            std::chrono::milliseconds(sqlite3_column_int64(s, 0)));
        x.duration = std::chrono::microseconds(sqlite3_column_int64(s, 1));
        x.operation = ColumnBytes(s, 2);
        x.service = ColumnBytes(s, 3);
        x.basicUser = ColumnBytes(s, 4);
        x.request.method = ColumnBytes(s, 5);
        x.request.url.text = ColumnBytes(s, 6);
        x.request.url.secrets = SpansFrom(x.request.url.text, ColumnBytes(s, 7));
        x.request.target = ColumnBytes(s, 8);
        x.request.headers = RequestHeadersFrom(ColumnBytes(s, 9));
        x.request.body.text = ColumnBytes(s, 10);
        x.request.body.secrets = SpansFrom(x.request.body.text, ColumnBytes(s, 11));
        x.outcome = static_cast<EExchangeOutcome>(sqlite3_column_int(s, 12));
        x.failure = ColumnBytes(s, 13);
        if (sqlite3_column_int(s, 14) != 0) {
            TExchangeAnswer& answer = x.answer.emplace();
            answer.status = static_cast<long>(sqlite3_column_int64(s, 15));
            answer.statusLine = ColumnBytes(s, 16);
            answer.headers = AnswerHeadersFrom(ColumnBytes(s, 17));
            answer.body = ColumnBytes(s, 18);
        }
        return x;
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
            TStmt select = Prepare(FDb.get(), "SELECT id FROM calls WHERE run = ? AND seq = ?");
            sqlite3_bind_int64(select.get(), 1, static_cast<sqlite3_int64>(FRun));
            sqlite3_bind_int64(select.get(), 2, seq);
            if (sqlite3_step(select.get()) != SQLITE_ROW)
                return std::nullopt;
            id = sqlite3_column_int64(select.get(), 0);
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
        Exec(FDb.get(), "DELETE FROM calls");
        // Give the space back; the file would otherwise keep its largest size.
        Exec(FDb.get(), "VACUUM");
    } catch (const std::exception&) {
    }
}
