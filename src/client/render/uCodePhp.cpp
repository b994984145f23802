// PHP 8 with the curl extension.
#include "client/render/uCodeRenderers.h"

namespace code_render {
namespace {

// Double quotes, so that CR LF and tabs read as escapes; "$" is escaped so
// that nothing is ever interpolated.
std::string Literal(std::string_view text) {
    std::string out = "\"";
    for (const std::uint32_t c : CodePoints(text)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '$')
            out += "\\$";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (PrintableAsIs(c))
            out += Utf8(c);
        else if (c < 0x80)
            out += "\\x" + Hex(c, 2);
        else
            out += "\\u{" + Hex(c, c > 0xFFFF ? 6 : 4) + "}";
    }
    return out + "\"";
}

std::string Value(const TPair& p) {
    switch (p.kind) {
    case EPairKind::AccessKey:
        return "encode($accessKey)";
    case EPairKind::FileBase64:
        return "$stream";
    case EPairKind::Text:
        break;
    }
    return "encode(" + Literal(p.value) + ")";
}

void PairList(TLines& out, const char* name, const std::vector<TPair>& pairs) {
    out(std::string("$") + name + " = [");
    for (const TPair& p : pairs)
        out("    [" + Literal(p.key) + ", " + Value(p) + "]," +
            (p.kind == EPairKind::FileBase64 ? " // sent as it is, not encoded" : ""));
    out("];");
}

} // namespace

std::string RenderPhp(const TCodeRequest& r, std::string_view run) {
    TLines out;
    out("<?php");
    for (const std::string& line : Preamble(r, run))
        out("// " + line);
    if (!r.filePath.empty())
        out()("// The file this call sends.")("$filePath = " + Literal(r.filePath) + ";");
    out();
    out("// The client's form encoding: letters, digits and !$'()*-._@ as they are, a");
    out("// space as \"+\", every other byte of the UTF-8 text as %XX.");
    out("function encode(string $value): string")("{");
    out("    $safe = "
        "'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$\\'()*-._@';");
    out("    $out = '';");
    out("    for ($i = 0, $n = strlen($value); $i < $n; $i++) {");
    out("        $c = $value[$i];");
    out("        if (strpos($safe, $c) !== false) {")("            $out .= $c;");
    out("        } elseif ($c === ' ') {")("            $out .= '+';");
    out("        } else {")("            $out .= sprintf('%%%02X', ord($c));")("        }");
    out("    }")("    return $out;")("}");
    if (!r.filePath.empty()) {
        out()("// Base64 in lines of 76 characters, each full line ended by CR LF.");
        out("function base64Lines(string $data): string")("{")("    $out = '';");
        out("    for ($at = 0; $at < strlen($data); $at += 57) {");
        out("        $chunk = substr($data, $at, 57);");
        out("        $out .= base64_encode($chunk) . (strlen($chunk) === 57 ? \"\\r\\n\" : '');");
        out("    }")("    return $out;")("}");
    }
    out()("function form(array $pairs): string")("{");
    out("    return implode('&', array_map(fn($pair) => $pair[0] . '=' . $pair[1], $pairs));");
    out("}")();
    if (r.usesAccessKey)
        out("$accessKey = (string) getenv('TORVANE_ACCESS_KEY');");
    if (r.usesPassword)
        out("$password = (string) getenv('TORVANE_BASIC_PASSWORD');");
    if (!r.filePath.empty()) {
        out("$data = file_get_contents($filePath);");
        out("if ($data === false) {")("    exit(1);")("}");
        out("$stream = base64Lines($data);");
    }
    out();
    PairList(out, "query", r.query);
    if (r.hasBody)
        PairList(out, "body", r.body);
    out()("$headers = [");
    for (const auto& [name, value] : r.headers)
        out("    " + Literal(name + ": " + value) + ",");
    if (r.basic && r.reveal)
        out("    " + Literal("Authorization: Basic " + r.basicToken) + ",");
    else if (r.usesPassword)
        out("    'Authorization: Basic ' . base64_encode(" + Literal(r.basicUser) +
            " . ':' . $password),");
    out("    'Expect:',")("];")();
    out("$curl = curl_init(" + Literal(r.address) +
        (r.query.empty() ? "" : " . '?' . form($query)") + ");");
    out("curl_setopt_array($curl, [");
    out("    CURLOPT_CUSTOMREQUEST => " + Literal(r.method) + ",");
    if (r.hasBody)
        out("    CURLOPT_POSTFIELDS => form($body),");
    out("    CURLOPT_HTTPHEADER => $headers,")("    CURLOPT_RETURNTRANSFER => true,");
    out("    CURLOPT_PROXY => '', // straight to the service, whatever proxy is set")("]);");
    out("$answer = curl_exec($curl);");
    out("if ($answer === false) {")("    fwrite(STDERR, curl_error($curl) . \"\\n\");");
    out("    exit(1);")("}");
    out("echo $answer;");
    out("$status = curl_getinfo($curl, CURLINFO_RESPONSE_CODE);");
    out("exit($status >= 200 && $status < 300 ? 0 : 1);");
    return out.text();
}

} // namespace code_render
