/*
 * Writes an OpenAPI 3.1 description of the service catalog as pretty-printed JSON. OpenApiJson
 * drives a single rapidjson writer through info, one server, Basic security, and one path per
 * service built by Operation with RequestBody and Responses. It then writes components: the
 * security scheme, shared Error and Busy responses, one answer schema per distinct title, and
 * ErrorEnvelope. Every helper writes into the open writer, so each Key must come before its value
 * and each Start must meet its End in the same call order. ServedUrl screens host text for use as
 * the server URL.
 */
#include "client/uApiDescription.h"

#include "client/uApiDescriptionTables.h"
#include "client/uServices.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace api_description;

using TJson = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Passing the length means the text needs no terminating null, and any embedded nulls are kept.
void Str(TJson& w, std::string_view text) {
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void Member(TJson& w, const char* key, std::string_view text) {
    w.Key(key);
    Str(w, text);
}

// Maps a catalog kind to a JSON schema and falls back to a plain string for any other kind. Three
// kinds get a fixed sentence added to the description. For example, "day" gives type integer,
// format "day-count" and the day-count note.
void FieldSchema(TJson& w, const TField& f) {
    w.StartObject();
    const std::string_view kind = f.kind;
    if (kind == "flag") {
        Member(w, "type", "string");
        w.Key("enum");
        w.StartArray();
        Str(w, "true");
        Str(w, "false");
        w.EndArray();
    } else if (kind == "count") {
        Member(w, "type", "integer");
    } else if (kind == "day") {
        Member(w, "type", "integer");
        Member(w, "format", "day-count");
    } else if (kind == "datetime-or-null") {
        // The type array ["string","null"] is how OpenAPI 3.1 marks a nullable value.
        w.Key("type");
        w.StartArray();
        Str(w, "string");
        Str(w, "null");
        w.EndArray();
        Member(w, "format", "date-time-without-zone");
    } else {
        Member(w, "type", "string");
    }
    std::string description = f.description;
    if (kind == "flag")
        description += " Sent as the text \"true\" or \"false\".";
    else if (kind == "day")
        description += " A day count (days since 1899-12-30).";
    else if (kind == "datetime-or-null")
        description += " A date and time without a zone: \"2026-03-01T14:05:09\".";
    Member(w, "description", description);
    w.EndObject();
}

// Every field is listed under properties and again under required, in catalog order.
void ObjectSchema(TJson& w, const std::vector<TField>& fields) {
    w.StartObject();
    Member(w, "type", "object");
    w.Key("properties");
    w.StartObject();
    for (const TField& f : fields) {
        w.Key(f.name);
        FieldSchema(w, f);
    }
    w.EndObject();
    w.Key("required");
    w.StartArray();
    for (const TField& f : fields)
        Str(w, f.name);
    w.EndArray();
    w.EndObject();
}

// An answer that is not rooted is a plain object of its fields. A rooted one is an object whose
// required "root" is an array. For conversations, the items have a fixed shape (phone, first and
// last date-times, a messages array and messages_count) whatever a.fields holds. Other rooted
// answers use a.fields as the item shape.
void AnswerSchema(TJson& w, const TAnswer& a) {
    if (!a.rooted) {
        ObjectSchema(w, a.fields);
        return;
    }
    w.StartObject();
    Member(w, "type", "object");
    w.Key("properties");
    w.StartObject();
    w.Key("root");
    w.StartObject();
    Member(w, "type", "array");
    w.Key("items");
    if (a.conversations) {
        w.StartObject();
        Member(w, "type", "object");
        w.Key("properties");
        w.StartObject();
        for (const TField& f : {TField{"phone", "text", "The number that wrote."},
                                TField{"message_datehour_first", "text",
                                       "The first message's date and time, without a zone."},
                                TField{"message_datehour_last", "text",
                                       "The last message's date and time, without a zone."}}) {
            w.Key(f.name);
            FieldSchema(w, f);
        }
        w.Key("messages");
        w.StartObject();
        Member(w, "type", "array");
        w.Key("items");
        ObjectSchema(w, {{"id", "text", "The message's identifier."},
                         {"datehour", "text", "When it arrived, without a zone."},
                         {"message", "text", "The text."}});
        w.EndObject();
        w.Key("messages_count");
        FieldSchema(w, {"messages_count", "count", "How many messages."});
        w.EndObject();
        w.EndObject();
    } else {
        ObjectSchema(w, a.fields);
    }
    w.EndObject();
    w.EndObject();
    w.Key("required");
    w.StartArray();
    Str(w, "root");
    w.EndArray();
    w.EndObject();
}

void Ref(TJson& w, std::string_view target) {
    w.StartObject();
    Member(w, "$ref", target);
    w.EndObject();
}

// Writes nothing when the service has no body parameters. Otherwise it writes a required
// form-urlencoded body whose keys are all required strings. An encoding map appears only when at
// least one parameter is raw, and it marks each raw parameter with allowReserved.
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

// A 200 answer is either the service's answer schema or the error envelope, since refusals come
// back with status 200. Each listed error status refers to the shared Error response, and 503
// refers to Busy.
void Responses(TJson& w, const TServiceInfo& s) {
    w.Key("responses");
    w.StartObject();
    w.Key("200");
    w.StartObject();
    Member(w, "description",
           std::string("The answer, or the error envelope when the service refuses the call "
                       "(codes 100 to 401).") +
               (s.service == TService::RequestsStart ? " An empty body when nobody wrote." : ""));
    w.Key("content");
    w.StartObject();
    w.Key("application/json");
    w.StartObject();
    w.Key("schema");
    w.StartObject();
    w.Key("oneOf");
    w.StartArray();
    Ref(w, std::string("#/components/schemas/") + AnswerOf(s.service).title);
    Ref(w, "#/components/schemas/ErrorEnvelope");
    w.EndArray();
    w.EndObject();
    w.EndObject();
    w.EndObject();
    w.EndObject();
    for (const char* status :
         {"400", "401", "405", "408", "413", "414", "415", "421", "431", "500"}) {
        w.Key(status);
        Ref(w, "#/components/responses/Error");
    }
    w.Key("503");
    Ref(w, "#/components/responses/Busy");
    w.EndObject();
}

// The description and the x-torvane-access-key extension both come from accessKeyInBody() and
// accessKey(), so they always agree on where the key travels. Each query parameter is required,
// and allowEmptyValue is added only where MayBeEmpty holds.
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
    w.Key("parameters");
    w.StartArray();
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

// Also compared against the server URL in OpenApiJson to choose the server's description.
constexpr std::string_view kDefaultServer = "http://127.0.0.1:13005";

// Writes two top-level members, info and tags, so it must be called while the root object is open
// and before servers.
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

// The error envelope, with every code the services and the sandbox give.
void ErrorEnvelopeSchema(TJson& w) {
    w.Key("ErrorEnvelope");
    w.StartObject();
    Member(w, "type", "object");
    w.Key("properties");
    w.StartObject();
    w.Key("errors");
    w.StartObject();
    Member(w, "type", "array");
    w.Key("items");
    w.StartObject();
    Member(w, "type", "object");
    w.Key("properties");
    w.StartObject();
    w.Key("code");
    w.StartObject();
    Member(w, "type", "string");
    w.Key("enum");
    w.StartArray();
    for (const TErrorCode& e : kErrors)
        Str(w, e.code);
    w.EndArray();
    std::string codes;
    // Testing codes.empty() puts the separator only between entries, never before the first.
    for (const TErrorCode& e : kErrors)
        codes += std::string(codes.empty() ? "" : "; ") + e.code + " " + e.meaning + " (HTTP " +
                 std::to_string(e.status) + ")";
    Member(w, "description", codes);
    w.EndObject();
    w.Key("message");
    w.StartObject();
    Member(w, "type", "string");
    Member(w, "description", "A Portuguese text for people.");
    w.EndObject();
    w.Key("type");
    w.StartObject();
    Member(w, "type", "string");
    Member(w, "description", "The kind of error.");
    w.EndObject();
    w.EndObject();
    w.Key("required");
    w.StartArray();
    for (const char* k : {"code", "message", "type"})
        Str(w, k);
    w.EndArray();
    w.EndObject();
    w.EndObject();
    w.EndObject();
    w.Key("required");
    w.StartArray();
    Str(w, "errors");
    w.EndArray();
    w.EndObject();
    w.EndObject();
}

} // namespace

// Returns an empty string for an empty host, a host over 263 characters, or any character other
// than letters, digits, '.', '-', ':', '[' and ']'. Only the length and the characters are
// checked, not how they are arranged.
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
    // With the default URL, the server's description reads as the sandbox on its default port.
    return OpenApiJson(kDefaultServer);
}

// The security array holds one object naming basic with an empty scope list, which applies Basic
// to every operation. Each path gets one method key taken from Method(s).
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
    Member(w, "description", ServerUrl == kDefaultServer ? "torvane-sandbox on its default port"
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
    // Answers are deduplicated by title with a linear search. The first service seen for a title
    // writes its schema, and later services sharing that title only refer to it.
    std::vector<std::string> done;
    for (const TServiceInfo& s : Services()) {
        const TAnswer a = AnswerOf(s.service);
        if (std::find(done.begin(), done.end(), a.title) != done.end())
            continue;
        done.push_back(a.title);
        w.Key(a.title);
        AnswerSchema(w, a);
    }
    ErrorEnvelopeSchema(w);
    w.EndObject();
    w.EndObject();
    // The length comes from GetSize rather than a null terminator, and a final newline ends the
    // text.
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

