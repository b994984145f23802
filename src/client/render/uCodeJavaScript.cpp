// A Node 18+ ES module with the built-in fetch.
#include "client/render/uCodeRenderers.h"

namespace code_render {
namespace {

std::string Literal(std::string_view text) {
    std::string out = "\"";
    for (const std::uint32_t c : CodePoints(text)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (PrintableAsIs(c))
            out += Utf8(c);
        else if (c <= 0xFF)
            out += "\\x" + Hex(c, 2);
        else if (c <= 0xFFFF)
            out += "\\u" + Hex(c, 4);
        else
            out += "\\u{" + Hex(c, 6) + "}";
    }
    return out + "\"";
}

std::string Value(const TPair& p) {
    switch (p.kind) {
    case EPairKind::AccessKey:
        return "encode(accessKey)";
    case EPairKind::FileBase64:
        return "stream";
    case EPairKind::Text:
        break;
    }
    return "encode(" + Literal(p.value) + ")";
}

void PairList(TLines& out, const char* name, const std::vector<TPair>& pairs) {
    out(std::string("const ") + name + " = [");
    for (const TPair& p : pairs)
        out("  [" + Literal(p.key) + ", " + Value(p) + "]," +
            (p.kind == EPairKind::FileBase64 ? " // sent as it is, not encoded" : ""));
    out("];");
}

} // namespace

std::string RenderJavaScript(const TCodeRequest& r, std::string_view run) {
    TLines out;
    for (const std::string& line : Preamble(r, run))
        out("// " + line);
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
    PairList(out, "query", r.query);
    if (r.hasBody)
        PairList(out, "body", r.body);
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
