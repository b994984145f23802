/*
 * Builds a table of lines for a JSON body by running rapidjson's SAX reader with a handler that
 * records byte offsets into the body, never copies of it. Build sizes the table with LinesAtMost,
 * lets the handler fill it, and drops the index on any parse failure or stop. The queries then use
 * only the table and the body: an open container's match points to its Close line, whose match
 * holds the member count, and depth alone gives parents and paths.
 */
#include "shell/uHistoryJson.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>

namespace {

// The cursor steps over these, so the ':' after a key and the ',' between values are passed like
// whitespace.
bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ':';
}

bool IsNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Decides whether a decoded key may follow a dot in a path: "id" gives .id, while "a b" or "1x" do
// not.
bool IsIdentifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '$';
    });
}

// An upper bound of the lines a body makes: every value but the first of its
// container follows a comma, and every container may add its Close.
std::size_t LinesAtMost(std::string_view body) {
    // Commas and brackets inside strings count too, so the bound only errs high; "[1,2]" gives 1 +
    // 2 + 1 = 4, for the lines "[", "1", "2" and "]".
    std::size_t count = 1;
    for (const char c : body)
        count += c == ',' ? 1 : (c == '{' || c == '[') ? 2 : 0;
    return count;
}

} // namespace

// Follows the reader's events with a cursor of its own over the body: the
// reader has read each token whole before it tells of it, so the cursor only
// steps over what is already known to be well formed.
class TJsonIndexHandler
    : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TJsonIndexHandler> {
public:
    TJsonIndexHandler(std::string_view body, std::vector<TJsonLine>& lines,
                      const std::atomic<bool>* stop)
        : FBody(body), FLines(lines), FStop(stop) {}

    // Set when Open refuses a container past kMaxDepth, so Build can tell this apart from a stop,
    // which the reader reports the same way.
    bool TooDeep = false;

    bool Null() { return Scalar(EJsonKind::Null, 4); }
    bool Bool(bool value) { return Scalar(EJsonKind::Bool, value ? 4 : 5); }
    // Numbers arrive as strings because of kParseNumbersAsStringsFlag; the length is measured in
    // the body so the line keeps the bytes as written.
    bool RawNumber(const char*, rapidjson::SizeType, bool) {
        const std::size_t start = Skip();
        std::size_t end = start;
        while (end < FBody.size() && IsNumberChar(FBody[end]))
            ++end;
        return Scalar(EJsonKind::Number, end - start);
    }
    // The reader's copy is unescaped, so the length is taken between the quotes in the body
    // instead.
    bool String(const char*, rapidjson::SizeType, bool) {
        const std::size_t start = Skip();
        return Scalar(EJsonKind::String, StringEnd(start) - start);
    }
    // A key makes no line: its quote offset waits in FKey for the value that follows.
    bool Key(const char*, rapidjson::SizeType, bool) {
        FKey = static_cast<std::uint32_t>(Skip());
        FCursor = StringEnd(FKey);
        return true;
    }
    bool StartObject() { return Open(EJsonKind::Object); }
    bool StartArray() { return Open(EJsonKind::Array); }
    bool EndObject(rapidjson::SizeType count) { return Close(count); }
    bool EndArray(rapidjson::SizeType count) { return Close(count); }

private:
    std::size_t Skip() {
        while (FCursor < FBody.size() && IsSeparator(FBody[FCursor]))
            ++FCursor;
        return FCursor;
    }
    // From an opening quote to just past the closing one; a backslash skips the next byte, so an
    // escaped quote does not end the string.
    std::size_t StringEnd(std::size_t quote) const {
        std::size_t at = quote + 1;
        while (at < FBody.size() && FBody[at] != '"')
            at += FBody[at] == '\\' ? 2 : 1;
        return at + 1;
    }
    // The stop flag is read only once every 4096 lines; returning false makes the reader end with
    // kParseErrorTermination.
    bool Push(EJsonKind kind, std::size_t start, std::size_t end) {
        TJsonLine line;
        line.keyStart = FKey;
        line.start = static_cast<std::uint32_t>(start);
        line.end = static_cast<std::uint32_t>(end);
        line.depth = static_cast<std::uint16_t>(FOpen.size());
        line.kind = kind;
        FLines.push_back(line);
        FKey = TJsonLine::kNoKey;
        FCursor = end;
        return (FLines.size() % 4096 != 0) || FStop == nullptr || !FStop->load();
    }
    bool Scalar(EJsonKind kind, std::size_t length) {
        const std::size_t start = Skip();
        return Push(kind, start, start + length);
    }
    // The line is pushed before it joins FOpen, so its depth counts the containers around it and
    // its members are one deeper.
    bool Open(EJsonKind kind) {
        if (FOpen.size() >= TJsonIndex::kMaxDepth) {
            TooDeep = true;
            return false;
        }
        const std::size_t start = Skip();
        const std::uint32_t line = static_cast<std::uint32_t>(FLines.size());
        const bool going = Push(kind, start, start + 1);
        FOpen.push_back(line);
        return going;
    }
    bool Close(rapidjson::SizeType count) {
        const std::size_t at = Skip();
        const std::uint32_t open = FOpen.back();
        FOpen.pop_back();
        if (FLines.size() == open + 1u) {
            // Empty: one line, "{}" as written.
            FLines[open].match = open;
            // With no Close line, the open line's end is widened past the closing bracket, so
            // Token gives the whole "{}" or "[]".
            FLines[open].end = static_cast<std::uint32_t>(at + 1);
            FCursor = at + 1;
            return true;
        }
        // FOpen was popped first, so the Close line keeps its container's depth.
        FLines[open].match = static_cast<std::uint32_t>(FLines.size());
        const bool going = Push(EJsonKind::Close, at, at + 1);
        FLines.back().match = count;
        return going;
    }

    std::string_view FBody;
    std::vector<TJsonLine>& FLines;
    const std::atomic<bool>* FStop;
    std::vector<std::uint32_t> FOpen;
    std::size_t FCursor = 0;
    std::uint32_t FKey = TJsonLine::kNoKey;
};

std::shared_ptr<const TJsonIndex> TJsonIndex::Build(TSharedText body, std::string& error,
                                                    const std::atomic<bool>* stop) {
    // This keeps every offset within TJsonLine's 32-bit fields.
    if (body.size() > kMaxBody) {
        error = "corpo grande demais para ler como JSON";
        return nullptr;
    }
    auto index = std::make_shared<TJsonIndex>();
    index->FBody = std::move(body);
    const std::string_view text = index->FBody.view();
    // The bound is never below the real count, so the vector does not reallocate while the handler
    // appends.
    index->FLines.reserve(LinesAtMost(text));
    TJsonIndexHandler handler(text, index->FLines, stop);
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::Reader reader;
    // Iterative parsing uses no recursion, so the handler's kMaxDepth is the depth limit;
    // validation makes every string valid UTF-8.
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag |
                                rapidjson::kParseNumbersAsStringsFlag |
                                rapidjson::kParseValidateEncodingFlag;
    const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
    // TooDeep is tested first because a depth refusal and a stop both end as
    // kParseErrorTermination.
    if (!result) {
        if (handler.TooDeep)
            error = "JSON aninhado fundo demais";
        else if (result.Code() == rapidjson::kParseErrorTermination)
            error = "leitura interrompida";
        else
            error = std::string("não é JSON: ") + rapidjson::GetParseError_En(result.Code()) +
                    " (byte " + std::to_string(result.Offset()) + ")";
        return nullptr;
    }
    return index;
}

// Only the key's start is stored, so its end is found again with StringEnd's escape stepping.
std::string_view TJsonIndex::Key(std::size_t line) const {
    const TJsonLine& l = FLines[line];
    if (l.keyStart == TJsonLine::kNoKey)
        return {};
    const std::string_view body = Body();
    std::size_t at = l.keyStart + 1;
    while (at < body.size() && body[at] != '"')
        at += body[at] == '\\' ? 2 : 1;
    return body.substr(l.keyStart, at + 1 - l.keyStart);
}

std::string_view TJsonIndex::Token(std::size_t line) const {
    const TJsonLine& l = FLines[line];
    return Body().substr(l.start, l.end - l.start);
}

// An empty container's match is its own line, so it is not open.
bool TJsonIndex::IsOpen(std::size_t line) const {
    const TJsonLine& l = FLines[line];
    return (l.kind == EJsonKind::Object || l.kind == EJsonKind::Array) && l.match != line;
}

std::string_view TJsonIndex::Text(std::size_t line) const {
    if (!IsOpen(line))
        return Token(line);
    const TJsonLine& l = FLines[line];
    return Body().substr(l.start, FLines[l.match].end - l.start);
}

std::size_t TJsonIndex::ChildCount(std::size_t line) const {
    return IsOpen(line) ? FLines[FLines[line].match].match : 0;
}

std::size_t TJsonIndex::Next(std::size_t line) const {
    return (IsOpen(line) ? FLines[line].match : line) + 1;
}

std::size_t TJsonIndex::LineAt(std::size_t offset) const {
    const auto begin = [](const TJsonLine& l) {
        return l.kind != EJsonKind::Close && l.keyStart != TJsonLine::kNoKey ? l.keyStart : l.start;
    };
    const auto after =
        std::upper_bound(FLines.begin(), FLines.end(), offset,
                         [&](std::size_t value, const TJsonLine& l) { return value < begin(l); });
    return after == FLines.begin() ? 0 : static_cast<std::size_t>(after - FLines.begin()) - 1;
}

std::size_t TJsonIndex::Parent(std::size_t line) const {
    const std::uint16_t depth = FLines[line].depth;
    if (depth == 0)
        return std::string::npos;
    // Every line between a container and its member is deeper than the member.
    for (std::size_t at = line; at-- > 0;)
        if (FLines[at].depth < depth)
            return at;
    return std::string::npos;
}

// Climbs to the top one step per level, then reverses the steps. An array step counts siblings
// from the first element through Next; an object step puts an identifier key after a dot and any
// other key in brackets as written, as $["a b"].
std::string TJsonIndex::Path(std::size_t line) const {
    std::vector<std::string> steps;
    for (std::size_t at = line, parent = Parent(at); parent != std::string::npos;
         at = parent, parent = Parent(at)) {
        if (FLines[parent].kind == EJsonKind::Array) {
            std::size_t position = 0;
            for (std::size_t child = parent + 1; child < at; child = Next(child))
                ++position;
            steps.push_back("[" + std::to_string(position) + "]");
            continue;
        }
        const std::string name = DecodeJsonString(Key(at));
        steps.push_back(IsIdentifier(name) ? "." + name : "[" + std::string(Key(at)) + "]");
    }
    std::string path = "$";
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        path += *step;
    return path;
}

// Anything that does not parse as a single string is returned unchanged.
std::string DecodeJsonString(std::string_view token) {
    rapidjson::Document document;
    document.Parse(token.data(), token.size());
    if (document.HasParseError() || !document.IsString())
        return std::string(token);
    return std::string(document.GetString(), document.GetStringLength());
}
