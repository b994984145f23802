// Java 17 with java.net.http.HttpClient, one file run by `java FILE.java`.
#include "client/render/uCodeRenderers.h"

namespace code_render {
namespace {

// Java turns \uXXXX into its character before it reads the source, so the
// controls and quotes that would end the literal are written as octal or
// named escapes; only characters past ASCII use \uXXXX.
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
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else if (c < 0x80)
            out += std::string("\\") + static_cast<char>('0' + (c >> 6)) +
                   static_cast<char>('0' + ((c >> 3) & 7)) + static_cast<char>('0' + (c & 7));
        else if (c <= 0xFFFF)
            out += "\\u" + Hex(c, 4);
        else
            out += "\\u" + Hex(0xD800 + ((c - 0x10000) >> 10), 4) + "\\u" +
                   Hex(0xDC00 + ((c - 0x10000) & 0x3FF), 4);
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
    out(std::string("        List<String[]> ") + name + " = List.of(");
    for (std::size_t i = 0; i < pairs.size(); ++i)
        out("            new String[] {" + Literal(pairs[i].key) + ", " + Value(pairs[i]) + "}" +
            (i + 1 < pairs.size() ? "," : "") +
            (pairs[i].kind == EPairKind::FileBase64 ? " // sent as it is, not encoded" : ""));
    out("        );");
}

} // namespace

std::string RenderJava(const TCodeRequest& r, std::string_view run) {
    TLines out;
    for (const std::string& line : Preamble(r, run))
        out("// " + line);
    out("import java.net.URI;")("import java.net.http.HttpClient;");
    out("import java.net.http.HttpRequest;")("import java.net.http.HttpResponse;");
    out("import java.nio.charset.StandardCharsets;")("import java.nio.file.Files;");
    out("import java.nio.file.Path;")("import java.util.Arrays;")("import java.util.Base64;");
    out("import java.util.List;")()("public class Call {");
    if (!r.filePath.empty())
        out("    // The file this call sends.")(
            "    static final String FILE_PATH = " + Literal(r.filePath) + ";")();
    out("    // The client's form encoding: letters, digits and !$'()*-._@ as they are, a");
    out("    // space as \"+\", every other byte of the UTF-8 text as %XX.");
    out("    static String encode(String value) {");
    out("        String safe = "
        "\"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$'()*-._@\";");
    out("        StringBuilder text = new StringBuilder();");
    out("        for (byte b : value.getBytes(StandardCharsets.UTF_8)) {");
    out("            int c = b & 0xFF;");
    out("            if (c < 128 && safe.indexOf(c) >= 0) {")(
        "                text.append((char) c);");
    out("            } else if (c == 0x20) {")("                text.append('+');");
    out("            } else {")("                text.append(String.format(\"%%%02X\", c));");
    out("            }")("        }")("        return text.toString();")("    }")();
    if (!r.filePath.empty()) {
        out("    // Base64 in lines of 76 characters, each full line ended by CR LF.");
        out("    static String base64Lines(byte[] data) {");
        out("        StringBuilder text = new StringBuilder();");
        out("        for (int at = 0; at < data.length; at += 57) {");
        out("            int n = Math.min(57, data.length - at);");
        out("            text.append(Base64.getEncoder().encodeToString("
            "Arrays.copyOfRange(data, at, at + n)));");
        out("            if (n == 57) {")("                text.append(\"\\r\\n\");")(
            "            }");
        out("        }")("        return text.toString();")("    }")();
    }
    out("    static String form(List<String[]> pairs) {");
    out("        StringBuilder text = new StringBuilder();")(
        "        for (String[] pair : pairs) {");
    out("            if (text.length() > 0) {")("                text.append('&');")(
        "            }");
    out("            text.append(pair[0]).append('=').append(pair[1]);")("        }");
    out("        return text.toString();")("    }")();
    out("    public static void main(String[] args) throws Exception {");
    if (r.usesAccessKey)
        out("        String accessKey = System.getenv().getOrDefault(\"TORVANE_ACCESS_KEY\", "
            "\"\");");
    if (r.usesPassword)
        out("        String password = "
            "System.getenv().getOrDefault(\"TORVANE_BASIC_PASSWORD\", \"\");");
    if (!r.filePath.empty())
        out("        String stream = base64Lines(Files.readAllBytes(Path.of(FILE_PATH)));");
    PairList(out, "query", r.query);
    if (r.hasBody)
        PairList(out, "body", r.body);
    out("        HttpClient client = HttpClient.newBuilder()");
    out("            .version(HttpClient.Version.HTTP_1_1)");
    out("            .proxy(HttpClient.Builder.NO_PROXY) // straight to the service");
    out("            .build();");
    out("        HttpRequest request = HttpRequest.newBuilder(URI.create(" + Literal(r.address) +
        (r.query.empty() ? "" : " + \"?\" + form(query)") + "))");
    for (const auto& [name, value] : r.headers)
        out("            .header(" + Literal(name) + ", " + Literal(value) + ")");
    if (r.basic && r.reveal)
        out("            .header(\"Authorization\", " + Literal("Basic " + r.basicToken) + ")");
    else if (r.usesPassword)
        out("            .header(\"Authorization\", \"Basic \" + "
            "Base64.getEncoder().encodeToString(")(
            "                (" + Literal(r.basicUser) +
            " + \":\" + password).getBytes(StandardCharsets.UTF_8)))");
    out("            .method(" + Literal(r.method) + ", " +
        (r.hasBody ? "HttpRequest.BodyPublishers.ofString(form(body), StandardCharsets.UTF_8)"
                   : "HttpRequest.BodyPublishers.noBody()") +
        ")");
    out("            .build();");
    out("        HttpResponse<byte[]> response = client.send(request, "
        "HttpResponse.BodyHandlers.ofByteArray());");
    out("        System.out.write(response.body());")("        System.out.flush();");
    out("        System.exit(response.statusCode() / 100 == 2 ? 0 : 1);")("    }")("}");
    return out.text();
}

} // namespace code_render
