/*
 * Turns one recorded call into a row of the calls table and back. Encode masks the call's parts
 * into the row's reused strings, Bind hands them to kHistoryInsert by parameter number, and
 * ExchangeFromRow rebuilds a TExchange from a row read with kHistoryLoadColumns, fetching bodies
 * kept in files through readBody. Strings are framed as "<size>:<bytes>", secret spans as
 * "<offset>,<length>,<kind>;" and timings as seven comma-separated numbers; decoding drops
 * whatever does not parse or fit. PrepareHistorySchema runs first, so that the later columns the
 * insert names exist.
 */
#include "shell/uHistoryRows.h"

#include "storage/uSqlite.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace {

// On a file that already has the table this changes nothing, so columns added later must come from
// kLaterColumns and not from here.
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
    {"timings", "TEXT NOT NULL DEFAULT ''"},         // see TimingsColumn(); '': not kept
};

// The phases of TExchangeTimings in their order, as the timings column lists them.
constexpr double TExchangeTimings::*kPhases[] = {
    &TExchangeTimings::dnsMs,  &TExchangeTimings::connectMs, &TExchangeTimings::tlsMs,
    &TExchangeTimings::sendMs, &TExchangeTimings::waitMs,    &TExchangeTimings::receiveMs,
    &TExchangeTimings::totalMs};

// "dns,connect,tls,send,wait,receive,total" in milliseconds; empty when no
// transfer started.
std::string TimingsColumn(const TExchangeTimings& timings) {
    // A negative total stores an empty column, which TimingsFrom reads back as default timings.
    if (timings.totalMs < 0)
        return {};
    std::string out;
    for (const auto phase : kPhases) {
        char digits[32];
        // Three decimals in fixed form, so 12.5 ms is stored as "12.500".
        const auto end = std::to_chars(digits, digits + sizeof digits, timings.*phase,
                                       std::chars_format::fixed, 3);
        // A comma goes before every phase but the first, so the column has none at its end.
        if (!out.empty())
            out += ',';
        out.append(digits, end.ptr);
    }
    return out;
}

// A column that does not hold seven numbers of -1 or more, each at most a
// day, is not trusted: the record then has no timings.
TExchangeTimings TimingsFrom(std::string_view stored) {
    TExchangeTimings timings;
    // Long input is refused before any parsing.
    if (stored.empty() || stored.size() > 256)
        return {};
    std::size_t index = 0;
    for (const auto phase : kPhases) {
        const std::size_t comma = stored.find(',');
        // With no comma left, substr takes the rest of the column as the last item.
        const std::string_view item = stored.substr(0, comma);
        double value = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        // The whole item must be consumed, so "" or "1.5x" fails; !(value >= -1) also rejects NaN.
        if (error != std::errc{} || end != item.data() + item.size() || !(value >= -1) ||
            value > 86400000.0)
            return {};
        timings.*phase = value;
        ++index;
        stored.remove_prefix(comma == std::string_view::npos ? stored.size() : comma + 1);
        // Only the seventh item may end the column: six numbers hit npos early, and eight leave a
        // comma after the seventh, and either way the record gets default timings.
        if ((comma == std::string_view::npos) != (index == std::size(kPhases)))
            return {};
    }
    return timings;
}

// 24 characters hold every decimal a 64-bit size can have.
void AppendNumber(std::string& out, std::size_t n) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, end.ptr);
}

// A string as "<size>:<bytes>".
void PutString(std::string& out, std::string_view s) {
    // "abc" becomes "3:abc"; the leading size lets the bytes hold colons or any other byte.
    AppendNumber(out, s.size());
    out += ':';
    out.append(s);
}

// Reads one framed string into s and moves in past it; on false, neither in nor s is changed.
bool GetString(std::string_view& in, std::string& s) {
    const std::size_t colon = in.find(':');
    // An empty size field, as in ":abc", is refused.
    if (colon == std::string_view::npos || colon == 0)
        return false;
    std::size_t size = 0;
    for (char c : in.substr(0, colon)) {
        if (c < '0' || c > '9')
            return false;
        size = size * 10 + static_cast<std::size_t>(c - '0');
    }
    // Written as a subtraction so that a huge size cannot wrap the sum; "5:abc" has three bytes
    // after the colon, fewer than five, and fails.
    if (in.size() - colon - 1 < size)
        return false;
    s.assign(in.substr(colon + 1, size));
    in.remove_prefix(colon + 1 + size);
    return true;
}

// Spans as "<offset>,<length>,<kind>;" each.
void AppendSpans(std::string& out, const std::vector<TSecretSpan>& spans) {
    // A span at offset 10 of length 4 with kind 1 becomes "10,4,1;".
    for (const TSecretSpan& span : spans) {
        AppendNumber(out, span.offset);
        out += ',';
        AppendNumber(out, span.length);
        out += ',';
        AppendNumber(out, static_cast<std::size_t>(span.kind));
        out += ';';
    }
}

std::int64_t Milliseconds(std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

} // namespace

const char* const kHistoryInsert =
    "INSERT INTO calls(run, seq, started_ms, duration_us, operation, service, basic_user, "
    "method, url, url_secrets, target, request_headers, request_body, body_secrets, outcome, "
    "failure, answered, status, status_line, answer_headers, answer_body, protocol, "
    "request_body_file, answer_body_file, answer_bytes, timings) "
    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

const char* const kHistoryLoadColumns =
    "started_ms, duration_us, operation, service, basic_user, method, url, url_secrets, target, "
    "request_headers, request_body, body_secrets, outcome, failure, answered, status, "
    "status_line, answer_headers, answer_body, request_body_file, answer_body_file, timings";

// The table is made first so that has_column can see it; each later column is added only when
// missing, so a second run does nothing, and rows already there get the declared default.
void PrepareHistorySchema(TSqliteConnection& db) {
    db.exec(kSchema);
    for (const auto& [name, declaration] : kLaterColumns) {
        if (!db.has_column("calls", name))
            db.exec(std::string("ALTER TABLE calls ADD COLUMN ") + name + ' ' + declaration);
    }
}

void THistoryRow::Encode(const THistoryQueued& item) {
    const TExchange& x = item.exchange;
    const TEchoMask& mask = item.mask;
    // The URL is masked where its secrets are marked, and the spans that marking produced are
    // written to FUrlSecrets.
    FUrl.clear();
    FSpanList.clear();
    AppendMasked(FUrl, FSpanList, x.request.url);
    FUrlSecrets.clear();
    AppendSpans(FUrlSecrets, FSpanList);
    // When the masked URL yields no target, the request's own target is scrubbed instead.
    FTargetView = TargetView(FUrl);
    if (FTargetView.empty())
        FTargetView = mask.ScrubbedView(x.request.target, FTarget);
    FHeaders.clear();
    // Each header is three framed strings, its name, its masked value and that value's spans, the
    // triple RequestHeadersFrom reads back.
    for (const TMarkedHeader& header : x.request.headers) {
        PutString(FHeaders, header.name);
        FValue.clear();
        FSpanList.clear();
        AppendMasked(FValue, FSpanList, header.value);
        PutString(FHeaders, FValue);
        FSpans.clear();
        AppendSpans(FSpans, FSpanList);
        PutString(FHeaders, FSpans);
    }
    // A body already in its file has left the record.
    FBody.clear();
    FBodySecrets.clear();
    // With a body file, FBody stays empty and body_secrets takes the spans recorded when the file
    // was written, so that decoding checks them against the body read from it.
    if (item.requestFile.empty()) {
        FSpanList.clear();
        AppendMasked(FBody, FSpanList, x.request.body);
        AppendSpans(FBodySecrets, FSpanList);
    } else {
        AppendSpans(FBodySecrets, item.requestSpans);
    }
    FFailureView = mask.ScrubbedView(x.failure, FFailure);
    // Reset so that a call without an answer keeps no views left from the previous call.
    FStatusLineView = {};
    FAnswerBodyView = {};
    // Holds the file's size when the answer body went to a file; an inline body replaces it with
    // its masked length.
    FAnswerBytes = item.answerBytes;
    FAnswerHeaders.clear();
    if (x.answer) {
        FStatusLineView = mask.ScrubbedView(x.answer->statusLine, FStatusLine);
        for (const auto& [name, value] : x.answer->headers) {
            // Name and value share FValue, so the name is appended before the value's scrubbing
            // overwrites it.
            PutString(FAnswerHeaders, mask.ScrubbedView(name, FValue));
            PutString(FAnswerHeaders, mask.ScrubbedView(value, FValue));
        }
        if (item.answerFile.empty()) {
            FAnswerBodyView = mask.ScrubbedView(x.answer->body.view(), FAnswerBody);
            FAnswerBytes = static_cast<std::int64_t>(FAnswerBodyView.size());
        }
    }
    FProtocol.clear();
    // Copied out of FValue, which is reused for every call.
    FProtocol.append(mask.ScrubbedView(item.protocol, FValue));
    FTimings = TimingsColumn(x.timings);
}

void THistoryRow::Bind(TSqliteStatement& s, std::uint64_t run, const THistoryQueued& item) const {
    const TExchange& x = item.exchange;
    // Parameters follow kHistoryInsert's column list; byte columns are bound as blobs, and a call
    // without an answer stores answered 0, status 0 and answer_bytes -1.
    s.bind(1, static_cast<std::int64_t>(run))
        .bind(2, item.seq)
        .bind(3, Milliseconds(x.started))
        .bind(4, std::chrono::duration_cast<std::chrono::microseconds>(x.duration).count())
        .bind(5, std::string_view(x.operation))
        .bind(6, std::string_view(x.service))
        .bind(7, std::string_view(x.basicUser))
        .bind(8, std::string_view(x.request.method))
        .bind_blob(9, FUrl)
        .bind(10, std::string_view(FUrlSecrets))
        .bind_blob(11, FTargetView)
        .bind_blob(12, FHeaders)
        .bind_blob(13, FBody)
        .bind(14, std::string_view(FBodySecrets))
        .bind(15, static_cast<std::int64_t>(x.outcome))
        .bind_blob(16, FFailureView)
        .bind(17, std::int64_t{x.answer ? 1 : 0})
        .bind(18, std::int64_t{x.answer ? x.answer->status : 0})
        .bind_blob(19, FStatusLineView)
        .bind_blob(20, FAnswerHeaders)
        .bind_blob(21, FAnswerBodyView)
        .bind(22, std::string_view(FProtocol))
        .bind(23, std::string_view(item.requestFile))
        .bind(24, std::string_view(item.answerFile))
        .bind(25, x.answer ? FAnswerBytes : -1)
        .bind(26, std::string_view(FTimings));
}

// Spans that do not fit the text are dropped rather than trusted.
std::vector<TSecretSpan> SpansFrom(const std::string& text, std::string_view stored) {
    std::vector<TSecretSpan> spans;
    // End of the last accepted span: spans must come in order and not overlap.
    std::size_t end = 0;
    while (!stored.empty()) {
        const std::size_t semi = stored.find(';');
        const std::string item(stored.substr(0, semi));
        // The column is advanced before the checks, so a skipped item cannot stop the loop.
        stored.remove_prefix(semi == std::string_view::npos ? stored.size() : semi + 1);
        unsigned long long offset = 0, length = 0;
        int kind = 0;
        // An item that does not scan as three numbers is skipped, not fatal.
        if (std::sscanf(item.c_str(), "%llu,%llu,%d", &offset, &length, &kind) != 3)
            continue;
        // For a 10-byte text, "8,4,0" fails because 4 exceeds the 2 bytes left; comparing against
        // size minus offset avoids overflowing offset plus length.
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
    // Decoding stops at the first incomplete triple, and each value's spans are checked against
    // that value alone.
    while (GetString(in, name) && GetString(in, value) && GetString(in, spans))
        headers.push_back({name, {value, SpansFrom(value, spans)}});
    return headers;
}

std::vector<std::pair<std::string, std::string>> AnswerHeadersFrom(std::string_view in) {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string name, value;
    // Answer headers are name and value pairs with no spans.
    while (GetString(in, name) && GetString(in, value))
        headers.emplace_back(name, value);
    return headers;
}

TExchange ExchangeFromRow(const TSqliteStatement& s,
                          const std::function<std::string(const std::string&)>& readBody) {
    // Indices follow kHistoryLoadColumns; the body file names come first because both bodies
    // depend on them.
    const std::string requestFile = s.column_text(19);
    const std::string answerFile = s.column_text(20);
    TExchange x;
    // Stored milliseconds since the epoch become a time point again at millisecond precision.
    x.started = std::chrono::system_clock::time_point(std::chrono::milliseconds(s.column_int(0)));
    x.duration = std::chrono::microseconds(s.column_int(1));
    x.timings = TimingsFrom(s.column_text(21));
    x.operation = s.column_text(2);
    x.service = s.column_text(3);
    x.basicUser = s.column_text(4);
    x.request.method = s.column_text(5);
    x.request.url.text = s.column_text(6);
    x.request.url.secrets = SpansFrom(x.request.url.text, s.column_text(7));
    x.request.target = s.column_text(8);
    x.request.headers = RequestHeadersFrom(s.column_text(9));
    // A body in a file is read through readBody, and its spans are checked against the text read
    // back.
    x.request.body.text = requestFile.empty() ? s.column_text(10) : readBody(requestFile);
    x.request.body.secrets = SpansFrom(x.request.body.text, s.column_text(11));
    x.outcome = static_cast<EExchangeOutcome>(s.column_int(12));
    x.failure = s.column_text(13);
    // The status, status line, headers and answer body are read only for a row marked answered.
    if (s.column_int(14) != 0) {
        TExchangeAnswer& answer = x.answer.emplace();
        answer.status = static_cast<long>(s.column_int(15));
        answer.statusLine = s.column_text(16);
        answer.headers = AnswerHeadersFrom(s.column_text(17));
        answer.body = TSharedText(answerFile.empty() ? s.column_text(18) : readBody(answerFile));
    }
    return x;
}
