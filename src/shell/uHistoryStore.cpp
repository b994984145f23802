#include "shell/uHistoryStore.h"

#include "client/uServices.h"
#include "records/uTorvane_Class_JSON_Default.h"

#include <QByteArray>
#include <QStandardPaths>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string_view>

namespace {

// Above this many bytes waiting for the disk, Record() waits for the writer.
constexpr std::size_t kMaxQueuedBytes = 64u << 20;
// How long the writer gathers calls after the first before it writes them,
// unless somebody waits for them (Flush()) or they hold this many bytes.
constexpr auto kGathering = std::chrono::milliseconds(25);
constexpr std::size_t kWriteAtOnceBytes = 4u << 20;
// Secret values shorter than this are too likely to occur by chance in other
// text to be searched for outside the places the client marked.
constexpr std::size_t kMinSearchedSecret = 4;

const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS calls(
  id INTEGER PRIMARY KEY,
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

// Added since the first files were made; a file without them gets them.
const char* const kLaterColumns[][2] = {
    {"request_body_file", "TEXT NOT NULL DEFAULT ''"}, // a name in the bodies' folder
    {"answer_body_file", "TEXT NOT NULL DEFAULT ''"},
    {"answer_bytes", "INTEGER NOT NULL DEFAULT -1"}, // -1: length(answer_body)
};

const char* const kInsert =
    "INSERT INTO calls(run, seq, started_ms, duration_us, operation, service, basic_user, "
    "method, url, url_secrets, target, request_headers, request_body, body_secrets, outcome, "
    "failure, answered, status, status_line, answer_headers, answer_body, protocol, "
    "request_body_file, answer_body_file, answer_bytes) "
    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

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

void AppendNumber(std::string& out, std::size_t n) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, end.ptr);
}

void PutString(std::string& out, std::string_view s) {
    AppendNumber(out, s.size());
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

void AppendSpans(std::string& out, const std::vector<TSecretSpan>& spans) {
    for (const TSecretSpan& span : spans) {
        AppendNumber(out, span.offset);
        out += ',';
        AppendNumber(out, span.length);
        out += ',';
        AppendNumber(out, static_cast<std::size_t>(span.kind));
        out += ';';
    }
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

std::vector<TMarkedHeader> RequestHeadersFrom(std::string_view in) {
    std::vector<TMarkedHeader> headers;
    std::string name, value, spans;
    while (GetString(in, name) && GetString(in, value) && GetString(in, spans))
        headers.push_back({name, {value, SpansFrom(value, spans)}});
    return headers;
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
    std::string_view value; // kept alive by whoever made the needles
    const char* placeholder;
};

// A text as the pieces it is written from: views into the record's bytes and
// placeholders, so that a body of megabytes is masked without being copied.
class TPieces {
public:
    void Add(std::string_view piece) {
        if (piece.empty())
            return;
        FParts.push_back(piece);
        FSize += piece.size();
    }
    std::size_t Size() const { return FSize; }
    const std::vector<std::string_view>& Parts() const { return FParts; }
    std::string Joined() const {
        std::string out;
        out.reserve(FSize);
        for (std::string_view part : FParts)
            out.append(part);
        return out;
    }

private:
    std::vector<std::string_view> FParts;
    std::size_t FSize = 0;
};

// Finds the needles in one text. A file's Base64 is megabytes of the letters
// a key is made of: a plain search would stop at nearly every byte, so a long
// text gets skip tables; for a short one (a header, a status line) setting
// them up would cost more than searching.
class TNeedleSearch {
public:
    TNeedleSearch(std::string_view text, const std::vector<TNeedle>& needles)
        : FText(text), FNeedles(needles) {
        constexpr std::size_t kPlainSearchBelow = 4096;
        if (text.size() >= kPlainSearchBelow) {
            FSearchers.reserve(needles.size());
            for (const TNeedle& needle : needles)
                FSearchers.emplace_back(needle.value.begin(), needle.value.end());
        }
    }

    // Where needle `n` next occurs from `at`, or npos.
    std::size_t Find(std::size_t n, std::size_t at) const {
        if (FSearchers.empty())
            return FText.find(FNeedles[n].value, at);
        const auto hit = std::search(FText.begin() + at, FText.end(), FSearchers[n]);
        return hit == FText.end() ? std::string_view::npos
                                  : static_cast<std::size_t>(hit - FText.begin());
    }

private:
    using TSearcher = std::boyer_moore_horspool_searcher<std::string_view::const_iterator>;
    std::string_view FText;
    const std::vector<TNeedle>& FNeedles;
    std::vector<TSearcher> FSearchers;
};

// Adds `text` with every occurrence of a needle replaced by its placeholder.
void AddScrubbed(TPieces& out, std::string_view text, const std::vector<TNeedle>& needles) {
    const TNeedleSearch search(text, needles);
    // Where each needle occurs next; searched again only once a hit has
    // passed it, so a text is read once per needle however many hits it has.
    std::vector<std::size_t> next(needles.size());
    for (std::size_t n = 0; n < needles.size(); ++n)
        next[n] = search.Find(n, 0);
    std::size_t at = 0;
    for (;;) {
        std::size_t best = std::string_view::npos;
        const TNeedle* found = nullptr;
        for (std::size_t n = 0; n < needles.size(); ++n) {
            const TNeedle& needle = needles[n];
            if (next[n] < best || (next[n] == best && found != nullptr &&
                                   needle.value.size() > found->value.size())) {
                best = next[n];
                found = &needle;
            }
        }
        if (found == nullptr)
            break;
        out.Add(text.substr(at, best - at));
        out.Add(found->placeholder);
        at = best + found->value.size();
        for (std::size_t n = 0; n < needles.size(); ++n) {
            if (next[n] != std::string_view::npos && next[n] < at)
                next[n] = at < text.size() ? search.Find(n, at) : std::string_view::npos;
        }
    }
    out.Add(text.substr(at));
}

std::string Scrubbed(std::string_view text, const std::vector<TNeedle>& needles) {
    TPieces pieces;
    AddScrubbed(pieces, text, needles);
    return pieces.Joined();
}

// Whether a needle occurs in `text`.
bool Mentions(std::string_view text, const std::vector<TNeedle>& needles) {
    const TNeedleSearch search(text, needles);
    for (std::size_t n = 0; n < needles.size(); ++n) {
        if (search.Find(n, 0) != std::string_view::npos)
            return true;
    }
    return false;
}

// `text` when no needle occurs in it, else its scrubbed copy kept in `scratch`.
std::string_view ScrubbedView(std::string_view text, const std::vector<TNeedle>& needles,
                              std::string& scratch) {
    if (!Mentions(text, needles))
        return text;
    scratch = Scrubbed(text, needles);
    return scratch;
}

// Hands `add` the text with its marked secrets as placeholders, piece by
// piece, and adds the spans of those placeholders (from where the text
// starts) to `spans`.
template <class TAdd>
void ForEachMaskedPiece(const TMarkedText& in, std::vector<TSecretSpan>& spans, TAdd&& add) {
    const std::string_view text = in.text;
    std::size_t at = 0;
    std::size_t size = 0;
    for (const TSecretSpan& span : in.secrets) {
        add(text.substr(at, span.offset - at));
        size += span.offset - at;
        const std::string_view placeholder = SecretPlaceholder(span.kind);
        spans.push_back({size, placeholder.size(), span.kind});
        add(placeholder);
        size += placeholder.size();
        at = span.offset + span.length;
    }
    add(text.substr(at));
}

void AddMasked(TPieces& out, std::vector<TSecretSpan>& spans, const TMarkedText& in) {
    ForEachMaskedPiece(in, spans, [&out](std::string_view piece) { out.Add(piece); });
}

void AppendMasked(std::string& out, std::vector<TSecretSpan>& spans, const TMarkedText& in) {
    ForEachMaskedPiece(in, spans, [&out](std::string_view piece) { out.append(piece); });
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
std::string_view TargetView(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    const std::size_t slash = url.find('/', scheme + 3);
    return slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
}

std::string TargetOf(const std::string& url) {
    return std::string(TargetView(url));
}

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

namespace {

// The values searched for in the other side's words: the call's secrets as
// they went out, and the password itself.
// The needles point into `values` and `password`, which must outlive them.
std::vector<TNeedle> NeedlesOf(const TSecretValues& values, const std::string& password) {
    std::vector<TNeedle> needles;
    const auto add = [&needles](std::string_view value, ESecret kind) {
        if (value.size() >= kMinSearchedSecret)
            needles.push_back({value, SecretPlaceholder(kind)});
    };
    if (values.accessKey)
        add(*values.accessKey, ESecret::AccessKey);
    if (values.basicToken)
        add(*values.basicToken, ESecret::BasicAuthorization);
    add(password, ESecret::BasicAuthorization);
    return needles;
}

// The password the call sent, from its Authorization token ("user:password");
// a call that sent none has none to be echoed.
std::string PasswordOf(const TSecretValues& values) {
    if (!values.basicToken)
        return {};
    const QByteArray credentials = QByteArray::fromBase64(QByteArray::fromRawData(
        values.basicToken->data(), static_cast<qsizetype>(values.basicToken->size())));
    const qsizetype colon = credentials.indexOf(':');
    return colon < 0 ? std::string() : credentials.mid(colon + 1).toStdString();
}

} // namespace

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

namespace {

constexpr const char* kBodiesFolder = "history-bodies";
// Body files of dropped calls wait under this prefix to be written over.
constexpr std::string_view kSparePrefix = "spare-";
constexpr std::size_t kMaxSpares = 32;
// A body file that no call names is left over from a run that stopped between
// writing it and committing its call; one this old is no other run's call in
// the making.
constexpr auto kOrphanAge = std::chrono::minutes(1);
// A key past every call's.
constexpr std::int64_t kEveryCall = std::numeric_limits<std::int64_t>::max();

// "<run in hex>-<seq>.request" or ".answer". A name read back from the database
// is used only when it has this shape, so that a damaged or made-up file cannot
// point the store anywhere else.
std::string BodyFileName(std::uint64_t run, std::int64_t seq, const char* kind) {
    char name[64];
    std::snprintf(name, sizeof name, "%016llx-%lld.%s", static_cast<unsigned long long>(run),
                  static_cast<long long>(seq), kind);
    return name;
}

struct TBodyFileName {
    std::uint64_t run = 0;
    std::int64_t seq = 0;
};

std::optional<TBodyFileName> ParseBodyFileName(std::string_view name) {
    const std::size_t dash = name.find('-');
    const std::size_t dot = name.find('.');
    if (dash != 16 || dot == std::string_view::npos || dot < dash + 2 || dot - dash > 19)
        return std::nullopt;
    const std::string_view kind = name.substr(dot + 1);
    if (kind != "request" && kind != "answer")
        return std::nullopt;
    TBodyFileName parsed;
    for (char c : name.substr(0, dash)) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        parsed.run = parsed.run * 16 + static_cast<unsigned>(digit);
    }
    for (char c : name.substr(dash + 1, dot - dash - 1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        parsed.seq = parsed.seq * 10 + (c - '0');
    }
    return parsed;
}

// The path of body file `name` in `folder`, or empty when there is no folder
// or the name does not have a body file's shape.
std::string BodyPath(const std::string& folder, std::string_view name) {
    if (folder.empty() || !ParseBodyFileName(name))
        return {};
    std::string path = folder;
    path += '/';
    path.append(name);
    return path;
}

// Writes the pieces to a new file, or over `reused`, a file of the store's that
// has just been given this path.
void WriteBodyFile(const std::string& path, const std::vector<std::string_view>& parts,
                   bool reused) {
    // "x": never through a file or a link that is already there.
    std::FILE* file = std::fopen(path.c_str(), reused ? "r+b" : "wbx");
    if (file == nullptr) {
        const int error = errno;
        if (reused)
            std::remove(path.c_str());
        throw ESqlite(path + ": " + std::strerror(error));
    }
    bool ok = true;
    std::size_t size = 0;
    for (std::string_view part : parts) {
        size += part.size();
        if (std::fwrite(part.data(), 1, part.size(), file) != part.size()) {
            ok = false;
            break;
        }
    }
    const int error = errno;
    if (std::fclose(file) != 0 || !ok) {
        std::remove(path.c_str());
        throw ESqlite(path + ": " + std::strerror(ok ? errno : error));
    }
    if (reused) {
        std::error_code cut;
        std::filesystem::resize_file(path, size, cut);
        if (cut) {
            std::remove(path.c_str());
            throw ESqlite(path + ": " + cut.message());
        }
    }
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return std::nullopt;
    std::string bytes;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (!error)
        bytes.reserve(size);
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return std::nullopt;
    return bytes;
}

char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// torvane_body_has(name, text): whether the body file `name` holds `text`,
// ASCII letters matched in either case, as LIKE matches the bodies kept inline.
void BodyFileHas(sqlite3_context* context, int, sqlite3_value** args) {
    const auto* folder = static_cast<const std::string*>(sqlite3_user_data(context));
    const auto* name = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[1]));
    std::optional<std::string> bytes;
    const std::string path = name != nullptr ? BodyPath(*folder, name) : std::string();
    if (text != nullptr && !path.empty())
        bytes = ReadWholeFile(path);
    const std::string_view needle = text != nullptr ? text : "";
    const bool found = bytes && std::search(bytes->begin(), bytes->end(), needle.begin(),
                                            needle.end(), [](char a, char b) {
                                                return FoldAscii(a) == FoldAscii(b);
                                            }) != bytes->end();
    sqlite3_result_int(context, found ? 1 : 0);
}

void PrepareSchema(sqlite3* db) {
    sqlite3_busy_timeout(db, 2000);
    Exec(db, kSchema);
    for (const auto& [name, declaration] : kLaterColumns) {
        sqlite3_stmt* probe = nullptr;
        const std::string select = std::string("SELECT ") + name + " FROM calls LIMIT 0";
        const int rc = sqlite3_prepare_v2(db, select.c_str(), -1, &probe, nullptr);
        sqlite3_finalize(probe);
        if (rc != SQLITE_OK)
            Exec(db,
                 (std::string("ALTER TABLE calls ADD COLUMN ") + name + ' ' + declaration).c_str());
    }
}

// Steps a statement that returns no rows and makes it ready for the next use.
void StepOnce(sqlite3* db, sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    Check(db, rc);
}

// Readies a statement for the next use when the scope ends, rows read or not,
// so that it holds no read transaction open.
class TStmtUse {
public:
    explicit TStmtUse(sqlite3_stmt* stmt) : FStmt(stmt) {}
    ~TStmtUse() {
        sqlite3_reset(FStmt);
        sqlite3_clear_bindings(FStmt);
    }
    TStmtUse(const TStmtUse&) = delete;
    TStmtUse& operator=(const TStmtUse&) = delete;

private:
    sqlite3_stmt* FStmt;
};

} // namespace

struct THistoryStore::TStatements {
    explicit TStatements(sqlite3* db)
        : begin(Prepare(db, "BEGIN IMMEDIATE")), commit(Prepare(db, "COMMIT")),
          insert(Prepare(db, kInsert)),
          // The calls are numbered without gaps (each one past the newest, rows
          // dropped only from the oldest end or all at once), so the oldest to
          // drop are a range of the key.
          bodyFiles(Prepare(db, "SELECT request_body_file, answer_body_file FROM calls "
                                "WHERE id <= ?1 AND (request_body_file != '' OR "
                                "answer_body_file != '')")),
          trim(Prepare(db, "DELETE FROM calls WHERE id <= ?1")) {}
    TStmt begin, commit, insert, bodyFiles, trim;
};

void THistoryStore::TDbCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

void THistoryStore::AddBodyFilesUpTo(std::int64_t key, std::vector<std::string>& names) {
    // Called with FDbLock held.
    sqlite3_stmt* s = FStatements->bodyFiles.get();
    const TStmtUse use(s);
    sqlite3_bind_int64(s, 1, key);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        for (int column : {0, 1}) {
            std::string name = ColumnBytes(s, column);
            if (!name.empty())
                names.push_back(std::move(name));
        }
    }
    Check(FDb.get(), rc);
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
    FWork.notify_all();
    FProgress.notify_all();
    FWriter.join();
    RemoveSpares();
}

std::string THistoryStore::DefaultPath() {
    // Qt follows the XDG rules here ($XDG_DATA_HOME, else ~/.local/share).
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return (base + QStringLiteral("/torvane-demo/history.db")).toStdString();
}

void THistoryStore::UseConnection(sqlite3* db) {
    // Called with FDbLock held, on a connection whose schema is in place.
    FStatements.reset();
    FDb.reset(db);
    sqlite3_create_function_v2(db, "torvane_body_has", 2, SQLITE_UTF8, new std::string(FBodies),
                               &BodyFileHas, nullptr, nullptr,
                               [](void* folder) { delete static_cast<std::string*>(folder); });
    FStatements = std::make_unique<TStatements>(db);
}

void THistoryStore::Open() {
    std::lock_guard<std::mutex> guard(FDbLock);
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
            // The history is written off the calls' path but still competes
            // with them for the machine, so a commit does not wait for the
            // disk: a crash of the program cannot damage the file, a crash of
            // the system might, and a damaged file only turns the history to
            // memory with a warning.
            Exec(db.get(), "PRAGMA journal_mode=WAL");
            Exec(db.get(), "PRAGMA synchronous=OFF");
            PrepareSchema(db.get());
            // Without a folder of their own the large bodies stay in the database.
            const std::filesystem::path bodies = file.parent_path() / kBodiesFolder;
            std::filesystem::create_directories(bodies, error);
            FBodies = error ? std::string() : bodies.string();
            FWritingBodies = !FBodies.empty();
            UseConnection(db.release());
            return;
        } catch (const std::exception& e) {
            FBodies.clear();
            FallBackToMemory(e.what());
            return;
        }
    }
    FallBackToMemory({});
}

void THistoryStore::FallBackToMemory(const std::string& reason) {
    // Called with FDbLock held: at the start without a file (`reason` empty)
    // or with one that cannot be used, or after a write to it failed. The
    // calls kept in memory may still name body files written before; those
    // stay readable, new ones stay in memory.
    FWritingBodies = false;
    sqlite3* raw = nullptr;
    sqlite3_open(":memory:", &raw);
    std::unique_ptr<sqlite3, TDbCloser> db(raw);
    PrepareSchema(db.get());
    UseConnection(db.release());
    if (!reason.empty())
        FWarning = "O histórico não pode ser gravado em " + FPath + " (" + reason +
                   "). As chamadas desta execução ficam só na memória.";
}

void THistoryStore::DropOrphanBodies() {
    // On the store's thread, first thing.
    std::error_code error;
    std::filesystem::directory_iterator entries(FBodies, error);
    if (error)
        return;
    const auto old = std::filesystem::file_time_type::clock::now() - kOrphanAge;
    std::vector<std::filesystem::path> candidates;
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Spares outlive no run (another run's, if any, makes new files instead).
        if (name.compare(0, kSparePrefix.size(), kSparePrefix) == 0) {
            std::filesystem::remove(entry.path(), error);
            continue;
        }
        if (ParseBodyFileName(name) && entry.is_regular_file(error) &&
            entry.last_write_time(error) < old && !error)
            candidates.push_back(entry.path());
    }
    if (candidates.empty())
        return;
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> guard(FDbLock);
        try {
            AddBodyFilesUpTo(kEveryCall, names);
        } catch (const std::exception&) {
            return; // a file that cannot say which bodies it names keeps them all
        }
    }
    const std::set<std::string> named(names.begin(), names.end());
    for (const std::filesystem::path& path : candidates) {
        if (named.count(path.filename().string()) == 0)
            std::filesystem::remove(path, error);
    }
}

std::string THistoryStore::ReadBody(const std::string& name) const {
    const std::string path = BodyPath(FBodies, name);
    return path.empty() ? std::string() : ReadWholeFile(path).value_or(std::string());
}

void THistoryStore::WriteBody(const std::string& name, const std::vector<std::string_view>& parts) {
    const std::string path = FBodies + "/" + name;
    // A file dropped with its call is written over rather than a new one made:
    // the system has its pages at hand, where a new file needs them found.
    std::string spare;
    {
        std::lock_guard<std::mutex> guard(FSpareLock);
        if (!FSpares.empty()) {
            spare = std::move(FSpares.back());
            FSpares.pop_back();
        }
    }
    if (!spare.empty()) {
        if (std::rename(spare.c_str(), path.c_str()) == 0) {
            try {
                WriteBodyFile(path, parts, true);
                return;
            } catch (const std::exception&) {
                // Gone; a new file is made below.
            }
        } else {
            std::remove(spare.c_str());
        }
    }
    WriteBodyFile(path, parts, false);
}

void THistoryStore::RetireBodies(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const std::string path = BodyPath(FBodies, name);
        if (path.empty())
            continue;
        std::lock_guard<std::mutex> guard(FSpareLock);
        if (FSpares.size() < kMaxSpares) {
            const std::string spare = FBodies + "/" + std::string(kSparePrefix) +
                                      BodyFileName(FRun, ++FSpareCount, "spare");
            if (std::rename(path.c_str(), spare.c_str()) == 0) {
                FSpares.push_back(spare);
                continue;
            }
        }
        std::remove(path.c_str());
    }
}

void THistoryStore::RemoveSpares() {
    std::lock_guard<std::mutex> guard(FSpareLock);
    for (const std::string& spare : FSpares)
        std::remove(spare.c_str());
    FSpares.clear();
}

void THistoryStore::RemoveBodies(const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
        const std::string path = BodyPath(FBodies, name);
        if (!path.empty())
            std::remove(path.c_str());
    }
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
    item.secrets = SecretValuesOf(item.exchange);
    item.password = PasswordOf(item.secrets);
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
            const std::string name = BodyFileName(FRun, item.seq, "request");
            WriteBody(name, pieces.Parts());
            item.requestFile = name;
            item.requestSpans = std::move(spans);
            std::string().swap(x.request.body.text);
            x.request.body.secrets.clear();
        }
        if (x.answer && x.answer->body.size() >= kExternalBody) {
            TPieces pieces;
            AddScrubbed(pieces, x.answer->body, NeedlesOf(item.secrets, item.password));
            const std::string name = BodyFileName(FRun, item.seq, "answer");
            WriteBody(name, pieces.Parts());
            item.answerFile = name;
            item.answerBytes = static_cast<std::int64_t>(pieces.Size());
            item.protocol = ProtocolOf(x);
            std::string().swap(x.answer->body);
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
    if (!FBodies.empty())
        DropOrphanBodies();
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
    RetireBodies(doomed);
    if (!stored) {
        std::vector<std::string> lost;
        for (const TQueued& item : batch)
            lost.insert(lost.end(), {item.requestFile, item.answerFile});
        RemoveBodies(lost);
    }
}

bool THistoryStore::TryWrite(const std::vector<TQueued>& batch, std::vector<std::string>& doomed,
                             std::string& error) {
    sqlite3* db = FDb.get();
    TStatements& st = *FStatements;
    const std::size_t doomedBefore = doomed.size();
    try {
        StepOnce(db, st.begin.get());
        try {
            // Reused from call to call: the row is built without a heap
            // allocation for each of its parts. They stay alive until the step,
            // since the binds do not copy.
            std::string url, urlSecrets, target, headers, body, bodySecrets, failure, statusLine;
            std::string answerHeaders, answerBody, protocol, valueScratch, spansScratch;
            std::vector<TSecretSpan> spans;
            for (const TQueued& item : batch) {
                const TExchange& x = item.exchange;
                const std::vector<TNeedle> needles = NeedlesOf(item.secrets, item.password);
                // The request holds the secrets where the client marked them
                // and nowhere else; the answer and the failure are the other
                // side's words and are searched.
                url.clear();
                spans.clear();
                AppendMasked(url, spans, x.request.url);
                urlSecrets.clear();
                AppendSpans(urlSecrets, spans);
                std::string_view targetView = TargetView(url);
                if (targetView.empty())
                    targetView = ScrubbedView(x.request.target, needles, target);
                headers.clear();
                for (const TMarkedHeader& header : x.request.headers) {
                    PutString(headers, header.name);
                    valueScratch.clear();
                    spans.clear();
                    AppendMasked(valueScratch, spans, header.value);
                    PutString(headers, valueScratch);
                    spansScratch.clear();
                    AppendSpans(spansScratch, spans);
                    PutString(headers, spansScratch);
                }
                // A body already in its file has left the record.
                body.clear();
                bodySecrets.clear();
                if (item.requestFile.empty()) {
                    spans.clear();
                    AppendMasked(body, spans, x.request.body);
                    AppendSpans(bodySecrets, spans);
                } else {
                    AppendSpans(bodySecrets, item.requestSpans);
                }
                const std::string_view failureView = ScrubbedView(x.failure, needles, failure);
                std::string_view statusLineView;
                std::string_view answerBodyView;
                std::int64_t answerBytes = item.answerBytes;
                answerHeaders.clear();
                if (x.answer) {
                    statusLineView = ScrubbedView(x.answer->statusLine, needles, statusLine);
                    for (const auto& [name, value] : x.answer->headers) {
                        PutString(answerHeaders, name);
                        PutString(answerHeaders, ScrubbedView(value, needles, valueScratch));
                    }
                    if (item.answerFile.empty()) {
                        answerBodyView = ScrubbedView(x.answer->body, needles, answerBody);
                        answerBytes = static_cast<std::int64_t>(answerBodyView.size());
                    }
                }
                protocol = item.answerFile.empty() ? ProtocolOf(x) : item.protocol;
                if (Mentions(protocol, needles))
                    protocol = Scrubbed(protocol, needles);

                sqlite3_stmt* s = st.insert.get();
                const TStmtUse use(s);
                sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(FRun));
                sqlite3_bind_int64(s, 2, item.seq);
                sqlite3_bind_int64(s, 3,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       x.started.time_since_epoch())
                                       .count());
                sqlite3_bind_int64(
                    s, 4,
                    std::chrono::duration_cast<std::chrono::microseconds>(x.duration).count());
                BindText(s, 5, x.operation);
                BindText(s, 6, x.service);
                BindText(s, 7, x.basicUser);
                BindText(s, 8, x.request.method);
                BindBlob(s, 9, url);
                BindText(s, 10, urlSecrets);
                BindBlob(s, 11, targetView);
                BindBlob(s, 12, headers);
                BindBlob(s, 13, body);
                BindText(s, 14, bodySecrets);
                sqlite3_bind_int(s, 15, static_cast<int>(x.outcome));
                BindBlob(s, 16, failureView);
                sqlite3_bind_int(s, 17, x.answer ? 1 : 0);
                sqlite3_bind_int64(s, 18, x.answer ? x.answer->status : 0);
                BindBlob(s, 19, statusLineView);
                BindBlob(s, 20, answerHeaders);
                BindBlob(s, 21, answerBodyView);
                BindText(s, 22, protocol);
                BindText(s, 23, item.requestFile);
                BindText(s, 24, item.answerFile);
                sqlite3_bind_int64(s, 25, x.answer ? answerBytes : -1);
                Check(db, sqlite3_step(s));
            }
            // The oldest go in groups: dropping them costs a page or two of
            // their own, and List() shows no more than the number kept.
            const sqlite3_int64 cut =
                sqlite3_last_insert_rowid(db) - static_cast<sqlite3_int64>(FKeep);
            const sqlite3_int64 margin =
                std::max<sqlite3_int64>(16, static_cast<sqlite3_int64>(FKeep / 64));
            if (cut > 0 && cut - FTrimmedTo >= margin) {
                FTrimmedTo = cut;
                AddBodyFilesUpTo(cut, doomed);
                sqlite3_bind_int64(st.trim.get(), 1, cut);
                StepOnce(db, st.trim.get());
            }
            StepOnce(db, st.commit.get());
        } catch (...) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } catch (const std::exception& e) {
        doomed.resize(doomedBefore);
        error = e.what();
        return false;
    }
    return true;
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
            "status, outcome, answered, "
            "CASE WHEN answer_bytes >= 0 THEN answer_bytes ELSE length(answer_body) END, "
            "protocol FROM calls "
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
            "ORDER BY id DESC LIMIT ?2");
        BindText(select.get(), 1, pattern);
        sqlite3_bind_int64(select.get(), 2, static_cast<sqlite3_int64>(FKeep));
        BindText(select.get(), 3, filter);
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
                       "answer_body, request_body_file, answer_body_file FROM calls WHERE id = ?");
        sqlite3_bind_int64(select.get(), 1, id);
        sqlite3_stmt* s = select.get();
        if (sqlite3_step(s) != SQLITE_ROW)
            return std::nullopt;
        const std::string requestFile = ColumnBytes(s, 19);
        const std::string answerFile = ColumnBytes(s, 20);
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
        x.request.body.text = requestFile.empty() ? ColumnBytes(s, 10) : ReadBody(requestFile);
        x.request.body.secrets = SpansFrom(x.request.body.text, ColumnBytes(s, 11));
        x.outcome = static_cast<EExchangeOutcome>(sqlite3_column_int(s, 12));
        x.failure = ColumnBytes(s, 13);
        if (sqlite3_column_int(s, 14) != 0) {
            TExchangeAnswer& answer = x.answer.emplace();
            answer.status = static_cast<long>(sqlite3_column_int64(s, 15));
            answer.statusLine = ColumnBytes(s, 16);
            answer.headers = AnswerHeadersFrom(ColumnBytes(s, 17));
            answer.body = answerFile.empty() ? ColumnBytes(s, 18) : ReadBody(answerFile);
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
            // From the newest back: the calls asked for are this run's.
            TStmt select = Prepare(FDb.get(), "SELECT id FROM calls WHERE run = ? AND seq = ? "
                                              "ORDER BY id DESC LIMIT 1");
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
        std::vector<std::string> files;
        AddBodyFilesUpTo(kEveryCall, files);
        Exec(FDb.get(), "DELETE FROM calls");
        FTrimmedTo = 0;
        RemoveBodies(files);
        RemoveSpares();
        // Give the space back; the file would otherwise keep its largest size.
        Exec(FDb.get(), "VACUUM");
    } catch (const std::exception&) {
    }
}
