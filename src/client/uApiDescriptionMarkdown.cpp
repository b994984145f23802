// The readable reference of the API (docs/api.md), from the service catalog.
#include "client/uApiReference.h"

#include "api/uAnswers.h"
#include "api/uApiDescriptionTables.h"
#include "api/uErrorTable.h"
#include "api/uServices.h"
#include "client/uFormPairs.h"
#include "client/uRender.h"
#include "client/uRenderCode.h"

#include <span>
#include <string>
#include <string_view>

namespace {

using namespace api_description;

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

const char* TypeText(EJsonType type) {
    switch (type) {
    case EJsonType::Flag:
        return "\"true\" / \"false\"";
    case EJsonType::Count:
        return "integer";
    case EJsonType::Day:
        return "integer (day count)";
    case EJsonType::DateTimeOrNull:
        return "date-time without zone, or null";
    case EJsonType::List:
        return "list";
    case EJsonType::Text:
        break;
    }
    return "text";
}

bool HasList(std::span<const TAnswerField> fields) {
    for (const TAnswerField& f : fields)
        if (f.type == EJsonType::List)
            return true;
    return false;
}

// The names of an entry's fields, a list's with its own entries:
// {"phone", "messages":[{"id", "message"}], "messages_count"}.
std::string Shape(std::span<const TAnswerField> fields) {
    std::string shape = "{";
    for (const TAnswerField& f : fields) {
        shape += (shape.size() > 1 ? ", \"" : "\"") + std::string(f.name) + "\"";
        if (f.type == EJsonType::List)
            shape += ":[" + Shape(f.entry) + "]";
    }
    return shape + "}";
}

} // namespace

std::string ApiReferenceMarkdown() {
    std::string md;
    md += "# Torvane messaging API\n\n";
    md += "Generated from the service catalog (`src/api/uServices.cpp`), like "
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
        const TAnswerInfo& a = AnswerOf(s.service);
        md += "**Answer** (" + std::string(a.title) + "): ";
        const TAnswerField* root = RootList(a);
        if (root != nullptr && HasList(root->entry)) {
            md += "`{\"root\":[" + Shape(root->entry) + "]}`" +
                  (a.emptyWhenNone ? "; an empty body when nobody wrote." : ".") + "\n\n";
        } else {
            if (root != nullptr)
                md += "`{\"root\":[...]}`, each entry with ";
            md += "\n\n| field | type | meaning |\n|---|---|---|\n";
            for (const TAnswerField& f : root != nullptr ? root->entry : a.fields)
                md += "| `" + std::string(f.name) + "` | " + TypeText(f.type) + " | " +
                      std::string(f.meaning) + " |\n";
            md += "\n";
        }
        md += "**Errors**: the envelope with codes " + ServiceCodesText(s.service) +
              " (HTTP 200), and the request errors of [Errors](#errors).\n\n";
        const TExchange example = ExampleExchange(s);
        md += "```sh\n" + RenderCurl(example) + "\n```\n\n";
        md += "```python\n" + RenderCode(ECodeLanguage::Python, example) + "```\n\n";
    }
    md += "## Errors\n\n| code | HTTP status | meaning |\n|---|---|---|\n";
    for (const TErrorInfo& e : ErrorTable())
        md += "| " + std::string(e.code) + " | " + std::to_string(e.status) + " | " +
              std::string(e.meaning) + " |\n";
    return md;
}
