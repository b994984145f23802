#include "client/uApiDescription.h"

#include "client/uFormPairs.h"
#include "client/uRender.h"
#include "client/uRenderCode.h"
#include "client/uServices.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using V = TServiceValue;

struct TValueText {
    V value;
    const char* description;
    const char* example;
};

const TValueText kValues[] = {
    {V::App, "Name of the integrating application.", "Brisanto 1.0"},
    {V::AccessKey, "The line's access key (a secret).", "Kq7mTz2pLw9xRb4nHc6D"},
    {V::Line, "The sending line, digits with country and area code.", "5511999990000"},
    {V::Destiny, "The destination number, digits with country and area code.", "5511988887777"},
    {V::Reference, "Your own reference for the message; may be empty.", "pedido-42"},
    {V::Text, "The message text (UTF-8).", "Olá! Seu pedido saiu para entrega."},
    {V::Question, "The accepted answers, written [option1;option2;...].", "[1;2]"},
    {V::Protocol, "The protocol a send answered with.", "100001"},
    {V::FileType, "The file's type: PDF, PNG, JPG or JPEG.", "PDF"},
    {V::FileBase64,
     "The file's bytes in Base64, in lines of 76 characters each ended by CR LF, sent "
     "without URL encoding (the service reads it so).",
     "JVBERi0xLjQK"},
    {V::FileTitle, "The file's name as the recipient sees it.", "Danfe.pdf"},
};

const TValueText& TextOf(V value) {
    for (const TValueText& t : kValues)
        if (t.value == value)
            return t;
    return kValues[0];
}

// The answer of each service, as the sandbox writes it.
struct TField {
    const char* name;
    const char* kind; // "text", "flag", "count", "day", "datetime", "datetime-or-null"
    const char* description;
};

const TField kSendFields[] = {{"result", "text", "The protocol of the new message."}};
const TField kMessageFields[] = {
    {"destiny", "text", "The destination number."},
    {"error", "flag", "Whether the message failed."},
    {"reference", "text", "The reference given at the send."},
    {"sent", "flag", "Whether the message has been delivered to the network."},
    {"sent_datehour", "datetime-or-null", "When it was sent; null until then."},
};
const TField kCreditFields[] = {
    {"activation_date", "day", "The day the line was activated."},
    {"control", "flag", "Whether the line's sends are limited by credits."},
    {"limit_reached", "flag", "Whether no credit is left."},
    {"purchased_credits", "count", "Credits bought."},
    {"remaining", "count", "Credits left."},
    {"used", "count", "Credits used."},
};
const TField kQuestionFields[] = {
    {"destiny", "text", "The destination number."},
    {"error", "flag", "Whether the message failed."},
    {"question_answer", "flag", "Whether the recipient answered."},
    {"question_answer_correct", "flag", "Whether the answer is one of the options."},
    {"question_expired", "flag", "Whether the question expired unanswered."},
    {"question_response", "text", "The recipient's answer; empty until then."},
    {"reference", "text", "The reference given at the send."},
    {"sent", "flag", "Whether the message has been delivered to the network."},
    {"sent_datehour", "datetime-or-null", "When it was sent; null until then."},
};
const TField kListFields[] = {
    {"id", "text", "The list's identifier."},
    {"descricao", "text", "The list's name."},
};

struct TAnswer {
    const char* title;
    std::vector<TField> fields;
    bool rooted; // {"root": [ ... ]}
    bool conversations;
};

TAnswer AnswerOf(TService service) {
    switch (service) {
    case TService::MessageSend:
    case TService::FileSend:
    case TService::QuestionSend:
        return {"SendResult", {std::begin(kSendFields), std::end(kSendFields)}, false, false};
    case TService::MessageSearch:
        return {
            "MessageState", {std::begin(kMessageFields), std::end(kMessageFields)}, false, false};
    case TService::CheckCredits:
        return {"Credits", {std::begin(kCreditFields), std::end(kCreditFields)}, false, false};
    case TService::QuestionSearch:
        return {"QuestionState",
                {std::begin(kQuestionFields), std::end(kQuestionFields)},
                false,
                false};
    case TService::RequestsStart:
        return {"Conversations", {}, true, true};
    case TService::GroupSearch:
        return {"Groups", {std::begin(kListFields), std::end(kListFields)}, true, false};
    case TService::BroadcastSearch:
        return {"BroadcastLists", {std::begin(kListFields), std::end(kListFields)}, true, false};
    }
    return {};
}

struct TErrorCode {
    const char* code;
    int status;
    const char* meaning;
};

const TErrorCode kErrors[] = {
    {"100", 200, "invalid line or access key"},
    {"200", 200, "invalid destination"},
    {"201", 200, "the message text is missing"},
    {"202", 200, "invalid file type"},
    {"203", 200, "the file content is not valid Base64"},
    {"204", 200, "the file content does not match its type"},
    {"205", 200, "the file name is missing"},
    {"206", 200, "invalid question options"},
    {"207", 200, "the file content is missing"},
    {"300", 200, "not enough credits"},
    {"400", 200, "protocol not found"},
    {"401", 200, "the protocol is not a question's"},
    {"500", 400, "a required parameter is missing"},
    {"501", 400, "bad percent-encoding in a parameter"},
    {"502", 400, "a parameter is not valid UTF-8"},
    {"503", 400, "a parameter is repeated"},
    {"504", 415, "unsupported content type"},
    {"505", 413, "request too large"},
    {"506", 400, "a parameter is too long (at most 65536 bytes)"},
    {"507", 413, "file too large (at most 16 MiB)"},
    {"510", 404, "no service at this path"},
    {"511", 405, "method not allowed for this path"},
    {"512", 401, "bad Basic credentials"},
    {"513", 400, "malformed request"},
    {"514", 414, "request target too long"},
    {"515", 431, "too many or too large headers"},
    {"516", 408, "the request did not arrive in time"},
    {"517", 415, "a Content-Encoding was sent"},
    {"518", 421, "a Host the sandbox does not answer to"},
    {"519", 400, "more than 256 form fields"},
    {"520", 503, "too many connections or body bytes held at once"},
    {"900", 500, "internal error"},
};

const char* Method(const TServiceInfo& s) {
    return s.method == THttpMethod::Get ? "get" : "post";
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

using TJson = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

void Str(TJson& w, std::string_view text) {
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void Member(TJson& w, const char* key, std::string_view text) {
    w.Key(key);
    Str(w, text);
}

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
        Member(w, "description", TextOf(p.value).description);
        w.Key("schema");
        w.StartObject();
        Member(w, "type", "string");
        w.EndObject();
        Member(w, "example", TextOf(p.value).example);
        w.EndObject();
    }
    w.EndArray();
    if (!s.body.empty()) {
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
    for (const char* status : {"400", "401", "405", "408", "413", "414", "415", "431", "500"}) {
        w.Key(status);
        Ref(w, "#/components/responses/Error");
    }
    w.EndObject();
    w.EndObject();
}

} // namespace

std::string OpenApiJson() {
    rapidjson::StringBuffer buffer;
    TJson w(buffer);
    w.SetIndent(' ', 2);
    w.StartObject();
    Member(w, "openapi", "3.1.0");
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
    w.EndObject();
    w.Key("servers");
    w.StartArray();
    w.StartObject();
    Member(w, "url", "http://127.0.0.1:13005");
    Member(w, "description", "torvane-sandbox on its default port");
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
    w.Key("content");
    w.StartObject();
    w.Key("application/json");
    w.StartObject();
    w.Key("schema");
    Ref(w, "#/components/schemas/ErrorEnvelope");
    w.EndObject();
    w.EndObject();
    w.EndObject();
    w.EndObject();
    w.Key("schemas");
    w.StartObject();
    std::vector<std::string> done;
    for (const TServiceInfo& s : Services()) {
        const TAnswer a = AnswerOf(s.service);
        if (std::find(done.begin(), done.end(), a.title) != done.end())
            continue;
        done.push_back(a.title);
        w.Key(a.title);
        AnswerSchema(w, a);
    }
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
    w.EndObject();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

namespace {

// A recorded call of the service with the catalog's examples, for the examples.
TExchange ExampleExchange(const TServiceInfo& s) {
    const std::string host = "127.0.0.1:13005";
    TExchange e;
    e.operation = s.operation;
    e.service = s.path;
    e.basicUser = "user";
    e.request.method = s.method == THttpMethod::Get ? "GET" : "POST";
    // Written the way the client writes a call, so the example marks the same spans.
    const auto form = [](std::span<const TServiceParam> params) {
        TFormPairs pairs;
        for (const TServiceParam& p : params) {
            const std::string example =
                p.value == V::FileBase64 ? std::string("JVBERi0xLjQK") : TextOf(p.value).example;
            if (p.raw)
                pairs.addRaw(p.key, example);
            else if (p.value == V::AccessKey)
                pairs.addAccessKey(p.key, example);
            else
                pairs.add(p.key, example);
        }
        return pairs;
    };
    TFormPairs query = form(s.query);
    e.request.url.text = "http://" + host + std::string(s.path) + "?";
    e.request.url.secrets = query.secretsAt(e.request.url.text.size());
    e.request.url.text += query.text();
    e.request.target = e.request.url.text.substr(7 + host.size());
    TFormPairs body = form(s.body);
    e.request.body.secrets = body.secretsAt(0);
    e.request.body.text = std::move(body.text());
    e.request.headers = {
        {"Host", {host, {}}},
        {"Authorization", {"Basic dXNlcjpwYXNz", {{6, 12, ESecret::BasicAuthorization}}}},
        {"Accept", {"*/*", {}}},
        {"Content-Type", {"application/x-www-form-urlencoded", {}}},
        {"Accept-Charset", {"UTF-8", {}}},
    };
    return e;
}

} // namespace

std::string ApiReferenceMarkdown() {
    std::string md;
    md += "# Torvane messaging API\n\n";
    md += "Generated from the service catalog (`src/client/uServices.cpp`), like "
          "[openapi.json](openapi.json) (OpenAPI 3.1, also served by `torvane-sandbox` at "
          "`/openapi.json`). Do not edit by hand.\n\n";
    md += "Every call uses HTTP Basic (user and password as UTF-8). Values in the query and "
          "the form body are URL-encoded the client's way: letters, digits and `!$'()*-._@` "
          "as they are, a space as `+`, every other UTF-8 byte as `%XX` (upper case); the "
          "file's Base64 goes as it is. Parameters go in the order listed. A POST's body is "
          "`application/x-www-form-urlencoded`.\n\n";
    md += "Answers are JSON. Flags are the texts `\"true\"` and `\"false\"`; dates and times "
          "have no zone (`2026-03-01T14:05:09`); `activation_date` is a day count (days since "
          "1899-12-30). When the service refuses a call it answers the error envelope "
          "`{\"errors\":[{\"code\":\"...\",\"message\":\"...\",\"type\":\"...\"}]}` (see "
          "[Errors](#errors)).\n\n";
    md += "The examples read the access key from `TORVANE_ACCESS_KEY` and the Basic password "
          "from `TORVANE_BASIC_PASSWORD`; `torvane SUBCOMMAND ... --code LANGUAGE` prints the "
          "same program for your own values.\n\n";
    for (const TServiceInfo& s : Services()) {
        md += "## " + std::string(s.name) + "\n\n";
        md += "`" + Upper(Method(s)) + " " + std::string(s.path) + "` — " + std::string(s.tab) +
              " (window: " + std::string(s.operation) + "; command line: `torvane " +
              std::string(s.command) + "`).\n\n";
        md += "| parameter | goes in | meaning |\n|---|---|---|\n";
        for (const auto* list : {&s.query, &s.body})
            for (const TServiceParam& p : *list)
                md += "| `" + std::string(p.key) + "` | " +
                      (list == &s.query ? "query" : "form body") +
                      (p.raw ? " (not URL-encoded)" : "") + " | " + TextOf(p.value).description +
                      " |\n";
        md += "\nThe access key goes in the " +
              std::string(s.accessKeyInBody() ? "form body" : "query") + " as `" +
              std::string(s.accessKey().key) + "`.\n\n";
        const TAnswer a = AnswerOf(s.service);
        md += "**Answer** (" + std::string(a.title) + "): ";
        if (a.conversations) {
            md += "`{\"root\":[{\"phone\", \"message_datehour_first\", "
                  "\"message_datehour_last\", \"messages\":[{\"id\", \"datehour\", "
                  "\"message\"}], \"messages_count\"}]}`; an empty body when nobody wrote.\n\n";
        } else {
            if (a.rooted)
                md += "`{\"root\":[...]}`, each entry with ";
            md += "\n\n| field | type | meaning |\n|---|---|---|\n";
            for (const TField& f : a.fields) {
                const std::string_view k = f.kind;
                const char* type = k == "flag"               ? "\"true\" / \"false\""
                                   : k == "count"            ? "integer"
                                   : k == "day"              ? "integer (day count)"
                                   : k == "datetime-or-null" ? "date-time without zone, or null"
                                                             : "text";
                md += "| `" + std::string(f.name) + "` | " + type + " | " + f.description + " |\n";
            }
            md += "\n";
        }
        md += "**Errors**: the envelope with codes 100";
        if (s.send)
            md += ", 200, 201";
        if (s.service == TService::FileSend)
            md += ", 202–205, 207";
        if (s.service == TService::QuestionSend)
            md += ", 206";
        if (s.send)
            md += ", 300";
        if (!s.send && s.protocolField == TProtocolField::None &&
            (s.service == TService::MessageSearch || s.service == TService::QuestionSearch))
            md += ", 400";
        if (s.service == TService::QuestionSearch)
            md += ", 401";
        md += " (HTTP 200), and the request errors of [Errors](#errors).\n\n";
        const TExchange example = ExampleExchange(s);
        md += "```sh\n" + RenderCurl(example) + "\n```\n\n";
        md += "```python\n" + RenderCode(ECodeLanguage::Python, example) + "```\n\n";
    }
    md += "## Errors\n\n| code | HTTP status | meaning |\n|---|---|---|\n";
    for (const TErrorCode& e : kErrors)
        md += "| " + std::string(e.code) + " | " + std::to_string(e.status) + " | " + e.meaning +
              " |\n";
    return md;
}
