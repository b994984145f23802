/*
 * Builds the OpenAPI 3.1 document by streaming it through a RapidJSON PrettyWriter in one pass, so
 * every Start call needs its End and every Key must be followed by exactly one value. OpenApiJson
 * walks Services(), writing one path item per service through Operation, which adds the query
 * parameters and then calls RequestBody and Responses. It then writes the components: the shared
 * Error and Busy responses, and one schema per distinct answer title, built by ObjectSchema and
 * FieldSchema from the answer tables. A TSpecialField hook lets a caller replace the schema of
 * chosen fields; the error envelope uses it to list every code from ErrorTable. ServedUrl screens
 * a Host header before it becomes the servers URL.
 */
#include "api/uApiDescription.h"

#include "api/uAnswers.h"
#include "api/uApiDescriptionTables.h"
#include "api/uErrorTable.h"
#include "api/uServices.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace api_description;

using TJson = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// The length is passed explicitly, so the view need not be null-terminated; it is narrowed to
// rapidjson::SizeType.
void Str(TJson& w, std::string_view text) {
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void Key(TJson& w, std::string_view key) {
    w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
}

// The key is a C string, and every caller passes a literal.
void Member(TJson& w, const char* key, std::string_view text) {
    w.Key(key);
    Str(w, text);
}

// Writes a field's schema its own way, or returns false for the usual one.
using TSpecialField = bool (*)(TJson& w, const TAnswerField& f);

void ObjectSchema(TJson& w, std::span<const TAnswerField> fields, TSpecialField special = nullptr);

// The hook is offered every field first, nested ones too, because the same pointer is passed down
// through each List's entries.
void FieldSchema(TJson& w, const TAnswerField& f, TSpecialField special) {
    if (special != nullptr && special(w, f))
        return;
    // A List becomes an array whose items are the entry's object schema, built recursively; the
    // array itself gets no description.
    if (f.type == EJsonType::List) {
        w.StartObject();
        Member(w, "type", "array");
        w.Key("items");
        ObjectSchema(w, f.entry, special);
        w.EndObject();
        return;
    }
    w.StartObject();
    // Copied so that a type's note can be appended: a Day field's "The day the line was
    // activated." gains " A day count (days since 1899-12-30).".
    std::string description(f.meaning);
    switch (f.type) {
    // Flags travel as JSON strings, so the schema is a string limited to the two texts rather than
    // a boolean.
    case EJsonType::Flag:
        Member(w, "type", "string");
        w.Key("enum");
        w.StartArray();
        Str(w, "true");
        Str(w, "false");
        w.EndArray();
        description += " Sent as the text \"true\" or \"false\".";
        break;
    case EJsonType::Count:
        Member(w, "type", "integer");
        break;
    case EJsonType::Day:
        Member(w, "type", "integer");
        Member(w, "format", "day-count");
        description += " A day count (days since 1899-12-30).";
        break;
    // The type is the array ["string", "null"], which is how OpenAPI 3.1 lets a value be null.
    case EJsonType::DateTimeOrNull:
        w.Key("type");
        w.StartArray();
        Str(w, "string");
        Str(w, "null");
        w.EndArray();
        Member(w, "format", "date-time-without-zone");
        description += " A date and time without a zone: \"2026-03-01T14:05:09\".";
        break;
    // List never reaches this point because of the early return above; naming it keeps the switch
    // covering every EJsonType.
    case EJsonType::Text:
    case EJsonType::List:
        Member(w, "type", "string");
        break;
    }
    Member(w, "description", description);
    w.EndObject();
}

// Every field of an answer is always written, null when it has no value.
void ObjectSchema(TJson& w, std::span<const TAnswerField> fields, TSpecialField special) {
    w.StartObject();
    Member(w, "type", "object");
    w.Key("properties");
    w.StartObject();
    for (const TAnswerField& f : fields) {
        Key(w, f.name);
        FieldSchema(w, f, special);
    }
    w.EndObject();
    // Every property is also listed as required, in the table's order, since each field is always
    // present.
    w.Key("required");
    w.StartArray();
    for (const TAnswerField& f : fields)
        Str(w, f.name);
    w.EndArray();
    w.EndObject();
}

void Ref(TJson& w, std::string_view target) {
    w.StartObject();
    Member(w, "$ref", target);
    w.EndObject();
}

// Writes nothing at all when the service has no body parameters, so such operations carry no
// requestBody.
void RequestBody(TJson& w, const TServiceInfo& s) {
    if (s.body.empty())
        return;
    w.Key("requestBody");
    w.StartObject();
    w.Key("required");
    w.Bool(true);
    w.Key("content");
    w.StartObject();
    w.Key("application/x-www-form-urlencoded");
    w.StartObject();
    w.Key("schema");
    w.StartObject();
    Member(w, "type", "object");
    w.Key("properties");
    w.StartObject();
    for (const TServiceParam& p : s.body) {
        w.Key(p.key.data(), static_cast<rapidjson::SizeType>(p.key.size()));
        w.StartObject();
        Member(w, "type", "string");
        Member(w, "description", TextOf(p.value).description);
        w.EndObject();
    }
    w.EndObject();
    w.Key("required");
    w.StartArray();
    for (const TServiceParam& p : s.body)
        Str(w, p.key);
    w.EndArray();
    w.EndObject();
    // The encoding object is written only if at least one body parameter is raw; each raw one gets
    // allowReserved so its reserved characters stay unescaped, as the file's Base64 is sent
    // without URL encoding.
    bool raw = false;
    for (const TServiceParam& p : s.body)
        raw = raw || p.raw;
    if (raw) {
        w.Key("encoding");
        w.StartObject();
        for (const TServiceParam& p : s.body) {
            if (!p.raw)
                continue;
            w.Key(p.key.data(), static_cast<rapidjson::SizeType>(p.key.size()));
            w.StartObject();
            w.Key("allowReserved");
            w.Bool(true);
            w.EndObject();
        }
        w.EndObject();
    }
    w.EndObject();
    w.EndObject();
    w.EndObject();
}

// Both the answer and the service's own refusals come with status 200, so the 200 content is oneOf
// the answer's schema and the error envelope.
void Responses(TJson& w, const TServiceInfo& s) {
    w.Key("responses");
    w.StartObject();
    w.Key("200");
    w.StartObject();
    const TAnswerInfo& answer = AnswerOf(s.service);
    // The codes come from ServiceCodesText, e.g. "100, 200, 202–205"; answers with emptyWhenNone,
    // such as Conversations, add the note about an empty body.
    Member(w, "description",
           "The answer, or the error envelope when the service refuses the call (codes " +
               ServiceCodesText(s.service) + ")." +
               (answer.emptyWhenNone ? " An empty body when nobody wrote." : ""));
    w.Key("content");
    w.StartObject();
    w.Key("application/json");
    w.StartObject();
    w.Key("schema");
    w.StartObject();
    w.Key("oneOf");
    w.StartArray();
    Ref(w, "#/components/schemas/" + std::string(answer.title));
    Ref(w, "#/components/schemas/ErrorEnvelope");
    w.EndArray();
    w.EndObject();
    w.EndObject();
    w.EndObject();
    w.EndObject();
    // The statuses of the request errors the call can meet, each once.
    std::vector<int> statuses;
    // Errors with status 200 are already covered by the 200 entry. The others are sorted and
    // deduplicated, so two codes that share one status give a single response key, in ascending
    // order.
    for (const TErrorInfo* e : ErrorsOf(s.service))
        if (e->status != 200)
            statuses.push_back(e->status);
    std::sort(statuses.begin(), statuses.end());
    statuses.erase(std::unique(statuses.begin(), statuses.end()), statuses.end());
    for (const int status : statuses) {
        Key(w, std::to_string(status));
        // 503 refers to the Busy response, which adds the Retry-After header; any other status
        // refers to the plain Error response.
        Ref(w, status == 503 ? "#/components/responses/Busy" : "#/components/responses/Error");
    }
    w.EndObject();
}

// Describes one operation: its summary is the tab's name, and the description names the window's
// operation, the command line and where the access key goes, which the x- extension repeats in
// machine-readable form.
void Operation(TJson& w, const TServiceInfo& s) {
    w.StartObject();
    Member(w, "operationId", s.name);
    Member(w, "summary", s.tab);
    Member(
        w, "description",
        std::string("The window's operation ") + std::string(s.operation) +
            "; on the command line `torvane " + std::string(s.command) +
            "`. The access key goes in " + (s.accessKeyInBody() ? "the form body" : "the query") +
            " as `" + std::string(s.accessKey().key) + "`." +
            (s.send ? " A send: the answer's `result` is the protocol to look the message up with."
                    : ""));
    w.Key("tags");
    w.StartArray();
    Str(w, s.send ? "Sends" : "Lookups");
    w.EndArray();
    w.Key("x-torvane-access-key");
    w.StartObject();
    Member(w, "in", s.accessKeyInBody() ? "body" : "query");
    Member(w, "name", s.accessKey().key);
    w.EndObject();
    // Every code the call can be answered with, the request errors' too.
    w.Key("x-torvane-error-codes");
    w.StartArray();
    // Unlike Responses, this list also keeps the codes answered with status 200, in ErrorsOf's
    // order.
    for (const TErrorInfo* e : ErrorsOf(s.service))
        Str(w, e->code);
    w.EndArray();
    w.Key("parameters");
    w.StartArray();
    // Every query parameter is required; allowEmptyValue is added for each one except App, as
    // MayBeEmpty decides.
    for (const TServiceParam& p : s.query) {
        w.StartObject();
        Member(w, "name", p.key);
        Member(w, "in", "query");
        w.Key("required");
        w.Bool(true);
        if (MayBeEmpty(p.value)) {
            w.Key("allowEmptyValue");
            w.Bool(true);
        }
        Member(w, "description", TextOf(p.value).description);
        w.Key("schema");
        w.StartObject();
        Member(w, "type", "string");
        w.EndObject();
        Member(w, "example", TextOf(p.value).example);
        w.EndObject();
    }
    w.EndArray();
    RequestBody(w, s);
    Responses(w, s);
    w.EndObject();
}

// OpenApiJson() uses this server, and the servers entry compares against it to pick its
// description.
constexpr std::string_view kDefaultServer = "http://127.0.0.1:13005";

void Info(TJson& w) {
    w.Key("info");
    w.StartObject();
    Member(w, "title", "Torvane messaging API");
    Member(w, "version", "1.0");
    Member(w, "description",
           "Nine services of a messaging API: sends answered with a protocol and lookups. "
           "Every value in the query and the form body is URL-encoded the client's way "
           "(letters, digits and !$'()*-._@ as they are, a space as \"+\", every other UTF-8 "
           "byte as %XX), except the file's Base64, sent as it is. Parameters go in the order "
           "listed. Generated from the service catalog; see docs/api.md.");
    w.Key("contact");
    w.StartObject();
    Member(w, "name", "Torvane demo team");
    Member(w, "email", "demo@torvane.invalid");
    w.EndObject();
    w.Key("license");
    w.StartObject();
    Member(w, "name", "All rights reserved by the Torvane demo team");
    w.EndObject();
    w.EndObject();
    w.Key("tags");
    w.StartArray();
    // The braced pairs form an initializer list that the structured binding unpacks; the names
    // match the tags Operation gives.
    for (const auto& [name, description] :
         {std::pair{"Sends", "Message, file and question sends, answered with a protocol."},
          std::pair{"Lookups", "States by protocol, credits, conversations and lists."}}) {
        w.StartObject();
        Member(w, "name", name);
        Member(w, "description", description);
        w.EndObject();
    }
    w.EndArray();
}

// The content of an answer that is the error envelope.
void EnvelopeContent(TJson& w) {
    w.Key("content");
    w.StartObject();
    w.Key("application/json");
    w.StartObject();
    w.Key("schema");
    Ref(w, "#/components/schemas/ErrorEnvelope");
    w.EndObject();
    w.EndObject();
}

// The answer of a sandbox too busy to take the request.
void BusyResponse(TJson& w) {
    w.Key("Busy");
    w.StartObject();
    Member(w, "description", "Too many connections or body bytes held at once (code 520).");
    w.Key("headers");
    w.StartObject();
    w.Key("Retry-After");
    w.StartObject();
    Member(w, "description", "Seconds to wait before calling again.");
    w.Key("schema");
    w.StartObject();
    Member(w, "type", "integer");
    w.Key("minimum");
    w.Int(0);
    w.EndObject();
    w.EndObject();
    w.EndObject();
    EnvelopeContent(w);
    w.EndObject();
}

// The envelope's code, with every code the services and the sandbox give.
bool ErrorCodeSchema(TJson& w, const TAnswerField& f) {
    if (f.name != answer_key::kCode)
        return false;
    w.StartObject();
    Member(w, "type", "string");
    w.Key("enum");
    w.StartArray();
    for (const TErrorInfo& e : ErrorTable())
        Str(w, e.code);
    w.EndArray();
    std::string codes;
    for (const TErrorInfo& e : ErrorTable())
        codes += (codes.empty() ? "" : "; ") + std::string(e.code) + " " + std::string(e.meaning) +
                 " (HTTP " + std::to_string(e.status) + ")";
    Member(w, "description", codes);
    w.EndObject();
    return true;
}

} // namespace

// Only the characters are checked, not their arrangement: letters, digits, '.', '-', ':', '[' and
// ']'. Anything else, a '/', '@', '%', '?' or space, returns empty, so the Host cannot add a path,
// user part or query to the URL. The length limit is 255 plus eight, enough for example for
// brackets, a colon and a five-digit port.
std::string ServedUrl(bool Tls, std::string_view Host) {
    // A host name, an IPv4 address or a bracketed IPv6 one, with its port.
    constexpr std::size_t kLongestHost = 255 + 8;
    if (Host.empty() || Host.size() > kLongestHost)
        return {};
    for (const char c : Host) {
        const bool fit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '[' ||
                         c == ']';
        if (!fit)
            return {};
    }
    return std::string(Tls ? "https://" : "http://") + std::string(Host);
}

std::string OpenApiJson() {
    return OpenApiJson(kDefaultServer);
}

// Writes with two-space indentation and requires the basic scheme for the whole document; each
// service's path item holds only that service's method.
std::string OpenApiJson(std::string_view ServerUrl) {
    rapidjson::StringBuffer buffer;
    TJson w(buffer);
    w.SetIndent(' ', 2);
    w.StartObject();
    Member(w, "openapi", "3.1.0");
    Info(w);
    w.Key("servers");
    w.StartArray();
    w.StartObject();
    Member(w, "url", ServerUrl);
    Member(w, "description",
           ServerUrl == kDefaultServer ? "torvane-sandbox on its default port"
                                       : "the torvane-sandbox that serves this");
    w.EndObject();
    w.EndArray();
    w.Key("security");
    w.StartArray();
    w.StartObject();
    w.Key("basic");
    w.StartArray();
    w.EndArray();
    w.EndObject();
    w.EndArray();
    w.Key("paths");
    w.StartObject();
    for (const TServiceInfo& s : Services()) {
        w.Key(s.path.data(), static_cast<rapidjson::SizeType>(s.path.size()));
        w.StartObject();
        w.Key(Method(s));
        Operation(w, s);
        w.EndObject();
    }
    w.EndObject();
    w.Key("components");
    w.StartObject();
    w.Key("securitySchemes");
    w.StartObject();
    w.Key("basic");
    w.StartObject();
    Member(w, "type", "http");
    Member(w, "scheme", "basic");
    Member(w, "description", "HTTP Basic; user and password encoded as UTF-8.");
    w.EndObject();
    w.EndObject();
    w.Key("responses");
    w.StartObject();
    w.Key("Error");
    w.StartObject();
    Member(w, "description", "The error envelope.");
    EnvelopeContent(w);
    w.EndObject();
    BusyResponse(w);
    w.EndObject();
    w.Key("schemas");
    w.StartObject();
    // Titles already written: the three send services share SendResult, so its schema is written
    // once, under the first service that uses it.
    std::vector<std::string> done;
    for (const TServiceInfo& s : Services()) {
        const TAnswerInfo& a = AnswerOf(s.service);
        if (std::find(done.begin(), done.end(), a.title) != done.end())
            continue;
        done.push_back(std::string(a.title));
        Key(w, a.title);
        ObjectSchema(w, a.fields);
    }
    // The envelope comes last, with ErrorCodeSchema as the hook, so only its code field is written
    // differently.
    Key(w, ErrorEnvelope().title);
    ObjectSchema(w, ErrorEnvelope().fields, ErrorCodeSchema);
    w.EndObject(); // schemas
    w.EndObject(); // components
    w.EndObject();
    // The buffer is copied out with a newline after the closing brace.
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}
