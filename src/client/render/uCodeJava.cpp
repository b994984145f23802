// Java 17 with java.net.http.HttpClient, one file run by `java FILE.java`.
#include "client/render/uCodeLiterals.h"
#include "client/render/uCodeRenderers.h"

namespace code_render {
namespace {

// Java turns \uXXXX into its character before it reads the source, so the
// controls and quotes that would end the literal are written as octal or
// named escapes; only characters past ASCII use \uXXXX.
constexpr TLiteralStyle kJava{.nonAsciiAsIs = false,
                              .smallBelow = 0x80,
                              .small = EscapeOctal,
                              .bmp = EscapeU4,
                              .astral = EscapeSurrogates};

std::string Literal(std::string_view text) {
    return WriteLiteral(text, kJava);
}

const TPairListStyle kPairs{.literal = &kJava,
                            .openBefore = "        List<String[]> ",
                            .openAfter = " = List.of(",
                            .itemBefore = "            new String[] {",
                            .itemAfter = "}",
                            .commaAfterLast = false,
                            .close = "        );"};

} // namespace

std::string RenderJava(const TCodeRequest& r, std::string_view run) {
    TLines out;
    WritePreamble(out, r, run, "// ");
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
    WritePairList(out, "query", r.query, kPairs);
    if (r.hasBody)
        WritePairList(out, "body", r.body, kPairs);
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
