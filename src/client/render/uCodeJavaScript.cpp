// A Node 18+ ES module with the built-in fetch.
#include "client/render/uCodeLiterals.h"
#include "client/render/uCodeRenderers.h"

namespace code_render {
namespace {

constexpr TLiteralStyle kJavaScript{
    .smallBelow = 0x100, .small = EscapeX2, .bmp = EscapeU4, .astral = EscapeBraced6};

std::string Literal(std::string_view text) {
    return WriteLiteral(text, kJavaScript);
}

const TPairListStyle kPairs{.literal = &kJavaScript,
                            .openBefore = "const ",
                            .openAfter = " = [",
                            .itemBefore = "  [",
                            .itemAfter = "]",
                            .close = "];"};

} // namespace

std::string RenderJavaScript(const TCodeRequest& r, std::string_view run) {
    TLines out;
    WritePreamble(out, r, run, "// ");
    if (!r.filePath.empty())
        out("import { readFileSync } from \"node:fs\";")()("// The file this call sends.")(
            "const FILE_PATH = " + Literal(r.filePath) + ";");
    out();
    out("// The client's form encoding: letters, digits and !$'()*-._@ as they are, a");
    out("// space as \"+\", every other byte of the UTF-8 text as %XX.");
    out("function encode(value) {");
    out("  let out = \"\";");
    out("  for (const byte of Buffer.from(value, \"utf8\")) {");
    out("    const c = String.fromCharCode(byte);");
    out("    if (/^[A-Za-z0-9!$'()*._@-]$/.test(c)) out += c;");
    out("    else if (byte === 0x20) out += \"+\";");
    out("    else out += \"%\" + byte.toString(16).toUpperCase().padStart(2, \"0\");");
    out("  }")("  return out;")("}");
    if (!r.filePath.empty()) {
        out()("// Base64 in lines of 76 characters, each full line ended by CR LF.");
        out("function base64Lines(data) {")("  let out = \"\";");
        out("  for (let at = 0; at < data.length; at += 57) {");
        out("    const chunk = data.subarray(at, at + 57);");
        out("    out += chunk.toString(\"base64\") + (chunk.length === 57 ? \"\\r\\n\" : \"\");");
        out("  }")("  return out;")("}");
    }
    out()("const form = (pairs) => pairs.map(([key, value]) => key + \"=\" + value).join(\"&\");");
    out();
    if (r.usesAccessKey)
        out("const accessKey = process.env.TORVANE_ACCESS_KEY ?? \"\";");
    if (r.usesPassword)
        out("const password = process.env.TORVANE_BASIC_PASSWORD ?? \"\";");
    if (!r.filePath.empty())
        out("const stream = base64Lines(readFileSync(FILE_PATH));");
    out();
    WritePairList(out, "query", r.query, kPairs);
    if (r.hasBody)
        WritePairList(out, "body", r.body, kPairs);
    out()("const headers = {");
    for (const auto& [name, value] : r.headers)
        out("  " + Literal(name) + ": " + Literal(value) + ",");
    if (r.basic && r.reveal)
        out("  Authorization: " + Literal("Basic " + r.basicToken) + ",");
    else if (r.usesPassword)
        out("  Authorization: \"Basic \" + Buffer.from(" + Literal(r.basicUser) +
            " + \":\" + password, \"utf8\").toString(\"base64\"),");
    out("};")();
    out("const response = await fetch(" + Literal(r.address) +
        (r.query.empty() ? "" : " + \"?\" + form(query)") + ", {");
    out("  method: " + Literal(r.method) + ",")("  headers,");
    if (r.hasBody)
        out("  body: form(body),");
    out("});");
    out("process.stdout.write(Buffer.from(await response.arrayBuffer()));");
    out("if (!response.ok) process.exitCode = 1;");
    return out.text();
}

} // namespace code_render
