// Python 3 with the requests package.
#include "client/render/uCodeLiterals.h"
#include "client/render/uCodeRenderers.h"

namespace code_render {
namespace {

constexpr TLiteralStyle kPython{
    .smallBelow = 0x100, .small = EscapeX2, .bmp = EscapeU4, .astral = EscapeU8};

std::string Literal(std::string_view text) {
    return WriteLiteral(text, kPython);
}

const TPairListStyle kPairs{.literal = &kPython,
                            .accessKey = "access_key",
                            .openAfter = " = [",
                            .itemBefore = "    (",
                            .itemAfter = ")",
                            .comment = "  # ",
                            .close = "]"};

} // namespace

std::string RenderPython(const TCodeRequest& r, std::string_view run) {
    TLines out;
    WritePreamble(out, r, run, "# ");
    out("import base64")("import os")("import sys")()("import requests")();
    if (!r.filePath.empty())
        out("# The file this call sends.")("FILE_PATH = " + Literal(r.filePath))();
    out()("def encode(value):");
    out("    # The client's form encoding: letters, digits and !$'()*-._@ as they are, a");
    out("    # space as \"+\", every other byte of the UTF-8 text as %XX.");
    out("    safe = b\"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$'()*-._@\"");
    out("    out = []");
    out("    for byte in value.encode(\"utf-8\", \"surrogateescape\"):");
    out("        if byte in safe:")("            out.append(chr(byte))");
    out("        elif byte == 0x20:")("            out.append(\"+\")");
    out("        else:")("            out.append(\"%%%02X\" % byte)");
    out("    return \"\".join(out)")();
    if (!r.filePath.empty()) {
        out()("def base64_lines(data):");
        out("    # Base64 in lines of 76 characters, each full line ended by CR LF.");
        out("    out = []")("    for at in range(0, len(data), 57):");
        out("        chunk = data[at:at + 57]");
        out("        out.append(base64.b64encode(chunk).decode(\"ascii\"))");
        out("        if len(chunk) == 57:")("            out.append(\"\\r\\n\")");
        out("    return \"\".join(out)")();
    }
    out()("def form(pairs):")(
        "    return \"&\".join(key + \"=\" + value for key, value in pairs)")();
    out();
    if (r.usesAccessKey)
        out("access_key = os.environ.get(\"TORVANE_ACCESS_KEY\", \"\")");
    if (r.usesPassword)
        out("password = os.environ.get(\"TORVANE_BASIC_PASSWORD\", \"\")");
    if (!r.filePath.empty())
        out("with open(FILE_PATH, \"rb\") as file:")("    stream = base64_lines(file.read())");
    out();
    WritePairList(out, "query", r.query, kPairs);
    if (r.hasBody)
        WritePairList(out, "body", r.body, kPairs);
    out()("headers = {");
    for (const auto& [name, value] : r.headers)
        out("    " + Literal(name) + ": " + Literal(value) + ",");
    if (r.basic && r.reveal)
        out("    \"Authorization\": " + Literal("Basic " + r.basicToken) + ",");
    else if (r.usesPassword)
        out("    \"Authorization\": \"Basic \" + base64.b64encode(")(
            "        (" + Literal(r.basicUser) +
            " + \":\" + password).encode(\"utf-8\", \"surrogateescape\")")(
            "    ).decode(\"ascii\"),");
    out("}")();
    out("session = requests.Session()");
    out("session.trust_env = False  # straight to the service, whatever proxy is set");
    out("session.headers.pop(\"Accept-Encoding\", None)");
    out("url = " + Literal(r.address) + (r.query.empty() ? "" : " + \"?\" + form(query)"));
    out("request = requests.Request(" + Literal(r.method) + ", url, headers=headers" +
        (r.hasBody ? ", data=form(body).encode(\"utf-8\")" : "") + ")");
    out("prepared = session.prepare_request(request)");
    out("prepared.url = url  # as built: requests would write %7E as \"~\"");
    out("response = session.send(prepared)");
    out("sys.stdout.buffer.write(response.content)");
    out("sys.exit(0 if 200 <= response.status_code < 300 else 1)");
    return out.text();
}

} // namespace code_render
