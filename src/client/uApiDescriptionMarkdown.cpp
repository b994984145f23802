// The readable reference of the API (docs/api.md), from the service catalog.
#include "client/uApiDescription.h"

#include "client/uApiDescriptionTables.h"
#include "client/uFormPairs.h"
#include "client/uRender.h"
#include "client/uRenderCode.h"
#include "client/uServices.h"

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
