// A Node 18+ ES module with node:http and node:https, which send the request
// target as written (fetch would rewrite ' in the query as %27).
#include "client/render/uCodeLiterals.h"
#include "client/render/uCodeRenderers.h"

namespace code_render {
namespace {

constexpr TLiteralStyle kJavaScript{
    .smallBelow = 0x100, .small = EscapeX2, .bmp = EscapeU4, .astral = EscapeBraced6};

std::string Literal(std::string_view text) {
    return WriteLiteral(text, kJavaScript);
}

// JavaScript arrays accept a trailing comma, so commaAfterLast keeps its default and every pair
// line ends with one.
const TPairListStyle kPairs{.literal = &kJavaScript,
                            .openBefore = "const ",
                            .openAfter = " = [",
                            .itemBefore = "  [",
                            .itemAfter = "]",
                            .close = "];"};

void WriteEncoding(TLines& out, const TCodeRequest& r) {
    out("// The client's form encoding: letters, digits and !$'()*-._@ as they are, a");
    out("// space as \"+\", every other byte of the UTF-8 text as %XX.");
    out("function encode(value) {");
    out("  let out = \"\";");
    // Iterating a Buffer yields bytes. fromCharCode maps each byte to one character only for the
    // regex test, and bytes 128 and up never match the class, so they are percent-encoded.
    out("  for (const byte of Buffer.from(value, \"utf8\")) {");
    out("    const c = String.fromCharCode(byte);");
    out("    if (/^[A-Za-z0-9!$'()*._@-]$/.test(c)) out += c;");
    out("    else if (byte === 0x20) out += \"+\";");
    // A single hex digit is padded to two, so byte 10 gives "%0A".
    out("    else out += \"%\" + byte.toString(16).toUpperCase().padStart(2, \"0\");");
    out("  }")("  return out;")("}");
    if (!r.filePath.empty()) {
        out()("// Base64 in lines of 76 characters, each full line ended by CR LF.");
        out("function base64Lines(data) {")("  let out = \"\";");
        // subarray stops at data.length, so the last chunk may be short, and a short chunk gets no
        // CR LF.
        out("  for (let at = 0; at < data.length; at += 57) {");
        out("    const chunk = data.subarray(at, at + 57);");
        out("    out += chunk.toString(\"base64\") + (chunk.length === 57 ? \"\\r\\n\" : \"\");");
        out("  }")("  return out;")("}");
    }
    // Joins the already encoded KEY=VALUE pairs with "&"; an empty list gives "".
    out()("const form = (pairs) => pairs.map(([key, value]) => key + \"=\" + value).join(\"&\");");
}

// The settings the program reads, its time limits and its error texts, which
// never show a secret.
void WriteRunSupport(TLines& out, bool https) {
    out()("function fail(message, status = 1) {");
    out("  process.stderr.write(message + \"\\n\");")("  process.exit(status);")("}");
    // Only an unset variable fails; an empty value is returned as it is.
    out()("function setting(name) {")("  const value = process.env[name];");
    out("  if (value === undefined) fail(name + \" is not set\", 2);")("  return value;")("}");
    out()("// TORVANE_MAX_TIME: seconds for the whole call, 300 when unset.");
    out("function maxTime() {");
    // The || fallback treats an empty value like an unset one. Number gives NaN for text such as
    // "abc", and the check below rejects NaN because every comparison with it is false.
    out("  const seconds = Number(process.env.TORVANE_MAX_TIME || \"300\");");
    out("  if (!(seconds > 0 && seconds < Infinity))");
    out("    fail(\"TORVANE_MAX_TIME must be a number of seconds above zero\", 2);");
    out("  return seconds;")("}");
    if (https) {
        // An unreadable CA file ends the program with status 1 and the error's message.
        out()("function readCaFile(path) {");
        out("  try {")("    return readFileSync(path);")("  } catch (error) {");
        out("    fail(\"cannot read TORVANE_CA_FILE: \" + error.message);")("  }")("}");
    }
}

// Sends the call within the limits and prints the answer.
void WriteSend(TLines& out, const TCodeRequest& r) {
    out("const address = new URL(" + Literal(r.address) + ");");
    // The body is a Buffer, so Content-Length counts bytes. headers is declared const, but its
    // properties can still be set.
    out("const payload = " + std::string(r.hasBody ? "Buffer.from(form(body), \"utf8\")" : "null") +
        ";");
    if (r.hasBody)
        out("headers[\"Content-Length\"] = String(payload.length);");
    out("const options = {");
    // URL keeps the brackets around an IPv6 host, so they are stripped for the hostname option.
    out("  hostname: address.hostname.replace(/^\\[|\\]$/g, \"\"),")("  port: address.port,");
    out("  path: address.pathname" + std::string(r.query.empty() ? "" : " + \"?\" + form(query)") +
        ",");
    // agent: false gives the request its own connection rather than a pooled one.
    out("  method: " + Literal(r.method) + ",")("  headers,")("  agent: false,");
    if (r.https) {
        out("  // Node's certificates and, when TORVANE_CA_FILE names a file, those in it");
        out("  // too; the server is always verified.");
        // An unset or empty TORVANE_CA_FILE leaves ca undefined, which keeps Node's default roots.
        // Otherwise the file's contents are added after those roots.
        out("  ca: caFile ? [...tls.rootCertificates, readCaFile(caFile)] : undefined,");
    }
    out("};");
    // This timer bounds the whole call and is cleared only when the response ends. The connect
    // timer below separately ends the program if no connection opens within 20 seconds.
    out("const overall = setTimeout(() => fail(`no complete answer within ${limit} seconds "
        "(TORVANE_MAX_TIME)`), limit * 1000);");
    out("const request = " + std::string(r.https ? "https" : "http") +
        ".request(options, (response) => {");
    out("  const chunks = [];")("  response.on(\"data\", (chunk) => chunks.push(chunk));");
    out("  response.on(\"error\", (error) => fail(\"request failed: \" + error.message));");
    // Setting exitCode instead of calling exit lets the stdout write finish before the process
    // ends on its own.
    out("  response.on(\"end\", () => {")("    clearTimeout(overall);");
    out("    process.stdout.write(Buffer.concat(chunks));");
    out("    const ok = response.statusCode >= 200 && response.statusCode < 300;");
    out("    process.exitCode = ok ? 0 : 1;")("  });")("});");
    out("const connecting = setTimeout(() => fail(\"no connection within 20 seconds\"), 20000);");
    out("request.on(\"socket\", (socket) => socket.on(\"connect\", () => "
        "clearTimeout(connecting)));");
    out("request.on(\"error\", (error) => fail(\"request failed: \" + error.message));");
    // A null payload becomes undefined, so the request is ended with no body.
    out("request.end(payload ?? undefined);");
}

} // namespace

std::string RenderJavaScript(const TCodeRequest& r, std::string_view run) {
    TLines out;
    WritePreamble(out, r, run, "// ");
    // Only the module for the request's scheme is imported.
    out(r.https ? "import https from \"node:https\";" : "import http from \"node:http\";");
    if (r.https)
        out("import tls from \"node:tls\";");
    // readFileSync serves both the CA file and the file being sent, so it is imported when either
    // is used.
    if (!r.filePath.empty() || r.https)
        out("import { readFileSync } from \"node:fs\";");
    if (!r.filePath.empty())
        out()("// The file this call sends.")("const FILE_PATH = " + Literal(r.filePath) + ";");
    out();
    WriteEncoding(out, r);
    WriteRunSupport(out, r.https);
    out();
    if (r.usesAccessKey)
        out("const accessKey = setting(\"TORVANE_ACCESS_KEY\");");
    if (r.usesPassword)
        out("const password = setting(\"TORVANE_BASIC_PASSWORD\");");
    out("const limit = maxTime();");
    if (r.https)
        out("const caFile = process.env.TORVANE_CA_FILE;");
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
    WriteSend(out, r);
    return out.text();
}

} // namespace code_render
