// PHP 8 with the curl extension.
#include "client/render/uCodeLiterals.h"
#include "client/render/uCodeRenderers.h"

namespace code_render {
namespace {

// Double quotes, so that CR LF and tabs read as escapes; "$" is escaped so
// that nothing is ever interpolated.
constexpr TLiteralStyle kPhp{.alsoEscaped = "$",
                             .smallBelow = 0x80,
                             .small = EscapeX2,
                             .bmp = EscapeBraced4,
                             .astral = EscapeBraced6};

std::string Literal(std::string_view text) {
    return WriteLiteral(text, kPhp);
}

// The variable names carry PHP's "$", so access-key and file pairs refer to $accessKey and
// $stream.
const TPairListStyle kPairs{.literal = &kPhp,
                            .accessKey = "$accessKey",
                            .stream = "$stream",
                            .openBefore = "$",
                            .openAfter = " = [",
                            .itemBefore = "    [",
                            .itemAfter = "]",
                            .close = "];"};

// The settings the program reads and its time limit.
void WriteRunSupport(TLines& out) {
    // fail writes to standard error and never returns. The program passes 2 for a bad setting and
    // 1 for a failed call.
    out()("function fail(string $message, int $status = 1): void")("{");
    out("    fwrite(STDERR, $message . \"\\n\");")("    exit($status);")("}");
    // getenv returns false only when the variable is unset, so an empty value passes.
    out()("function setting(string $name): string")("{")("    $value = getenv($name);");
    out("    if ($value === false) {");
    out("        fail($name . ' is not set', 2);")("    }")("    return $value;")("}");
    out()("// TORVANE_MAX_TIME: seconds for the whole call, 300 when unset.");
    out("function maxTime(): float")("{")("    $text = getenv('TORVANE_MAX_TIME');");
    out("    if ($text === false || $text === '') {")("        return 300.0;")("    }");
    // is_numeric rejects text such as "abc", and the > 0 test rejects "0" and "-1". "1e999" is
    // numeric but casts to INF, which is_infinite rejects. Each of these exits with status 2.
    out("    if (!is_numeric($text) || !((float) $text > 0) || is_infinite((float) $text)) {");
    out("        fail('TORVANE_MAX_TIME must be a number of seconds above zero', 2);")("    }");
    out("    return (float) $text;")("}");
}

// Sends the call within the limits and prints the answer.
void WriteSend(TLines& out, const TCodeRequest& r) {
    // The query string, already encoded in the list, is appended only when there are query pairs.
    out("$curl = curl_init(" + Literal(r.address) +
        (r.query.empty() ? "" : " . '?' . form($query)") + ");");
    out("curl_setopt_array($curl, [");
    // CUSTOMREQUEST sends the method exactly as given, and POSTFIELDS, when present, carries the
    // joined form text as the body.
    out("    CURLOPT_CUSTOMREQUEST => " + Literal(r.method) + ",");
    if (r.hasBody)
        out("    CURLOPT_POSTFIELDS => form($body),");
    out("    CURLOPT_HTTPHEADER => $headers,")("    CURLOPT_RETURNTRANSFER => true,");
    out("    CURLOPT_PROXY => '', // straight to the service, whatever proxy is set");
    out("    CURLOPT_CONNECTTIMEOUT => 20,");
    // The limit in milliseconds is rounded up, so a tiny positive limit never becomes 0, which
    // curl reads as no timeout at all.
    out("    CURLOPT_TIMEOUT_MS => (int) ceil($limit * 1000),")("]);");
    if (r.https) {
        out("// The system's certificates and, when TORVANE_CA_FILE names a file, those in it");
        out("// too: CURLOPT_CAINFO alone would replace the system's bundle, the folder keeps");
        out("// its certificates. The server is always verified.");
        // An unset or empty variable leaves curl's trust settings untouched.
        out("$caFile = getenv('TORVANE_CA_FILE');")("if ($caFile !== false && $caFile !== '') {");
        out("    curl_setopt($curl, CURLOPT_CAINFO, $caFile);");
        out("    curl_setopt($curl, CURLOPT_CAPATH, '/etc/ssl/certs');")("}");
    }
    // With RETURNTRANSFER, curl_exec returns the body as a string, or false on failure. A timeout
    // gets its own message, and every failure exits with status 1.
    out("$answer = curl_exec($curl);")("if ($answer === false) {");
    out("    if (curl_errno($curl) === CURLE_OPERATION_TIMEDOUT) {");
    out("        fail(sprintf('no complete answer within %g seconds (TORVANE_MAX_TIME)', "
        "$limit));");
    out("    }")("    fail('request failed: ' . curl_error($curl));")("}");
    out("echo $answer;");
    // The exit status is 0 only for 2xx codes, so 204 gives 0 and 404 gives 1.
    out("$status = curl_getinfo($curl, CURLINFO_RESPONSE_CODE);");
    out("exit($status >= 200 && $status < 300 ? 0 : 1);");
}

} // namespace

std::string RenderPhp(const TCodeRequest& r, std::string_view run) {
    TLines out;
    // "<?php" comes first so that the preamble lines after it are read as PHP comments.
    out("<?php");
    WritePreamble(out, r, run, "// ");
    if (!r.filePath.empty())
        out()("// The file this call sends.")("$filePath = " + Literal(r.filePath) + ";");
    out();
    out("// The client's form encoding: letters, digits and !$'()*-._@ as they are, a");
    out("// space as \"+\", every other byte of the UTF-8 text as %XX.");
    out("function encode(string $value): string")("{");
    // $safe is single-quoted, so \' is its only escape. The loop compares byte by byte, and bytes
    // past ASCII never occur in $safe, so they become %XX.
    out("    $safe = "
        "'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$\\'()*-._@';");
    out("    $out = '';");
    out("    for ($i = 0, $n = strlen($value); $i < $n; $i++) {");
    out("        $c = $value[$i];");
    out("        if (strpos($safe, $c) !== false) {")("            $out .= $c;");
    out("        } elseif ($c === ' ') {")("            $out .= '+';");
    // sprintf's "%%" writes a percent sign and "%02X" writes two upper-case hex digits, so byte 10
    // gives %0A.
    out("        } else {")("            $out .= sprintf('%%%02X', ord($c));")("        }");
    out("    }")("    return $out;")("}");
    if (!r.filePath.empty()) {
        out()("// Base64 in lines of 76 characters, each full line ended by CR LF.");
        out("function base64Lines(string $data): string")("{")("    $out = '';");
        // Each full chunk of 57 bytes yields 76 Base64 characters, and the last, shorter chunk
        // gets no CR LF.
        out("    for ($at = 0; $at < strlen($data); $at += 57) {");
        out("        $chunk = substr($data, $at, 57);");
        out("        $out .= base64_encode($chunk) . (strlen($chunk) === 57 ? \"\\r\\n\" : '');");
        out("    }")("    return $out;")("}");
    }
    out()("function form(array $pairs): string")("{");
    // Joins the already encoded pairs with "&"; an empty list gives "".
    out("    return implode('&', array_map(fn($pair) => $pair[0] . '=' . $pair[1], $pairs));");
    out("}");
    WriteRunSupport(out);
    out();
    if (r.usesAccessKey)
        out("$accessKey = setting('TORVANE_ACCESS_KEY');");
    if (r.usesPassword)
        out("$password = setting('TORVANE_BASIC_PASSWORD');");
    out("$limit = maxTime();");
    if (!r.filePath.empty()) {
        // A file that cannot be read ends the program with status 1 before the lists are built.
        out("$data = file_get_contents($filePath);");
        out("if ($data === false) {")("    exit(1);")("}");
        out("$stream = base64Lines($data);");
    }
    out();
    WritePairList(out, "query", r.query, kPairs);
    if (r.hasBody)
        WritePairList(out, "body", r.body, kPairs);
    out()("$headers = [");
    for (const auto& [name, value] : r.headers)
        out("    " + Literal(name + ": " + value) + ",");
    if (r.basic && r.reveal)
        out("    " + Literal("Authorization: Basic " + r.basicToken) + ",");
    else if (r.usesPassword)
        out("    'Authorization: Basic ' . base64_encode(" + Literal(r.basicUser) +
            " . ':' . $password),");
    // The empty Expect header stops curl from adding "Expect: 100-continue" to requests with a
    // body.
    out("    'Expect:',")("];")();
    WriteSend(out, r);
    return out.text();
}

} // namespace code_render
