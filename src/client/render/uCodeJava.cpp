// Java 17 with java.net.http.HttpClient, one file run by `java FILE.java`.
#include "client/render/uCodeLiterals.h"
#include "client/render/uCodeRenderers.h"

#include <algorithm>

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

// A string constant of a class file holds at most 65535 bytes: a long text is
// written as pieces joined when the program runs (javac would fold "a" + "b"
// back into one constant). A piece of 8000 code points takes at most 48000.
std::string TextLiteral(std::string_view text) {
    // Pieces are counted in code points, not bytes, so a piece never ends inside a UTF-8 sequence
    // and Utf8 rebuilds each piece exactly. For 20000 code points the pieces hold 8000, 8000 and
    // 4000, giving String.join("", "...", "...", "...").
    constexpr std::size_t kPiece = 8000;
    const std::vector<std::uint32_t> points = CodePoints(text);
    // Text of up to 8000 code points stays one plain literal, with no join call around it.
    if (points.size() <= kPiece)
        return Literal(text);
    // The empty separator makes String.join a plain concatenation, done when the program runs.
    std::string out = "String.join(\"\"";
    for (std::size_t at = 0; at < points.size(); at += kPiece) {
        std::string piece;
        for (std::size_t i = at; i < std::min(points.size(), at + kPiece); ++i)
            piece += Utf8(points[i]);
        out += ", " + Literal(piece);
    }
    return out + ")";
}

// Values go through TextLiteral, so long texts are split, while keys stay one WriteLiteral
// literal. commaAfterLast is off because a Java argument list such as List.of(...) takes no comma
// after its last argument.
const TPairListStyle kPairs{.literal = &kJava,
                            .valueLiteral = TextLiteral,
                            .openBefore = "        List<String[]> ",
                            .openAfter = " = List.of(",
                            .itemBefore = "            new String[] {",
                            .itemAfter = "}",
                            .commaAfterLast = false,
                            .close = "        );"};

// The settings the program reads, its time limits and the certificates it
// trusts.
void WriteRunSupport(TLines& out, const TCodeRequest& r) {
    // The generated fail() never returns. The program passes status 2 for a missing or bad setting
    // and 1 for a failed call.
    out("    static void fail(String message, int status) {");
    out("        System.err.println(message);")("        System.exit(status);")("    }")();
    out("    // A variable's bytes read as UTF-8: System.getenv decodes them by the locale,");
    out("    // which under LC_ALL=C turns every character past ASCII into U+FFFD.");
    // When /proc/self/environ cannot be read, the generated environment() falls back to
    // System.getenv, so the locale's decoding applies again there.
    out("    static String environment(String name) {")("        byte[] all;");
    out("        try {")("            all = Files.readAllBytes(Path.of(\"/proc/self/environ\"));");
    out("        } catch (IOException | RuntimeException error) {");
    out("            return System.getenv(name);")("        }");
    out("        byte[] prefix = (name + \"=\").getBytes(StandardCharsets.US_ASCII);");
    // Each entry ends at a NUL byte or at the end of the array. The inner loop leaves end there,
    // and the next entry starts one byte after it.
    out("        for (int start = 0, end; start < all.length; start = end + 1) {");
    out("            for (end = start; end < all.length && all[end] != 0; end++) {")(
        "            }");
    // An entry matches only when it starts with the bytes of NAME=, so FOO does not match FOOBAR=.
    // The first match is decoded as UTF-8, and null comes back when nothing matches, as
    // System.getenv does.
    out("            if (end - start >= prefix.length && Arrays.equals(all, start, start + "
        "prefix.length,");
    out("                                                             prefix, 0, prefix.length)) "
        "{");
    out("                return new String(all, start + prefix.length, end - start - "
        "prefix.length,");
    out("                                  StandardCharsets.UTF_8);")("            }")("        }");
    out("        return null;")("    }")();
    // setting() exits with status 2 only when the variable is unset; an empty value is returned as
    // it is.
    out("    static String setting(String name) {")("        String value = environment(name);");
    out("        if (value == null) {")("            fail(name + \" is not set\", 2);");
    out("        }")("        return value;")("    }")();
    out("    // TORVANE_MAX_TIME: seconds for the whole call, 300 when unset.");
    out("    static double maxTime() {");
    out("        String text = environment(\"TORVANE_MAX_TIME\");");
    // Unset and empty both keep the 300-second default. Text that Double.parseDouble rejects
    // becomes 0, so it fails the check below.
    out("        double seconds = 300;")("        if (text != null && !text.isEmpty()) {");
    out("            try {")("                seconds = Double.parseDouble(text);");
    out("            } catch (NumberFormatException error) {")("                seconds = 0;");
    out("            }")("        }");
    // The negated comparison also rejects NaN, because NaN > 0 is false. So "NaN", "-1", "0" and
    // "abc" all exit with status 2. "1e400" parses to infinity and is caught by isInfinite.
    out("        if (!(seconds > 0) || Double.isInfinite(seconds)) {");
    out("            fail(\"TORVANE_MAX_TIME must be a number of seconds above zero\", 2);");
    out("        }")("        return seconds;")("    }")();
    // trust() and its imports are written only for HTTPS requests, and WriteSend calls it under
    // the same flag.
    if (!r.https)
        return;
    out("    // The system's certificates and, when TORVANE_CA_FILE names a file, those in");
    out("    // it too; the server and its name are always verified.");
    // Without a CA file the JVM's default context is used. With one, a new empty key store
    // collects the system's accepted issuers and every certificate in the file, and a TLS context
    // is built over both.
    out("    static SSLContext trust() throws Exception {");
    out("        String caFile = environment(\"TORVANE_CA_FILE\");");
    out("        if (caFile == null || caFile.isEmpty()) {")(
        "            return SSLContext.getDefault();")("        }");
    out("        KeyStore store = KeyStore.getInstance(KeyStore.getDefaultType());");
    // load(null, null) initialises an empty store, which setCertificateEntry needs. n counts
    // across both loops, so aliases such as system0, system1 and file2 never collide.
    out("        store.load(null, null);")("        int n = 0;");
    out("        TrustManagerFactory system = "
        "TrustManagerFactory.getInstance(TrustManagerFactory.getDefaultAlgorithm());");
    // Initialising with a null KeyStore makes the factory use the JVM's default trust store, which
    // supplies the system certificates.
    out("        system.init((KeyStore) null);");
    out("        for (TrustManager manager : system.getTrustManagers()) {");
    out("            if (manager instanceof X509TrustManager) {");
    out("                for (X509Certificate c : ((X509TrustManager) "
        "manager).getAcceptedIssuers()) {");
    out("                    store.setCertificateEntry(\"system\" + n++, c);")("                }");
    out("            }")("        }");
    out("        try (InputStream in = Files.newInputStream(Path.of(caFile))) {");
    out("            for (Certificate c : "
        "CertificateFactory.getInstance(\"X.509\").generateCertificates(in)) {");
    out("                store.setCertificateEntry(\"file\" + n++, c);")("            }")(
        "        }");
    out("        TrustManagerFactory both = "
        "TrustManagerFactory.getInstance(TrustManagerFactory.getDefaultAlgorithm());");
    // The context trusts the combined store, so a server whose chain leads to either set passes
    // verification.
    out("        both.init(store);")(
        "        SSLContext context = SSLContext.getInstance(\"TLS\");");
    out("        context.init(null, both.getTrustManagers(), null);")("        return context;");
    out("    }")();
}

// Sends the call within the limits and prints the answer.
void WriteSend(TLines& out, const TCodeRequest& r) {
    // The client speaks HTTP/1.1 only, gives up on connecting after 20 seconds and ignores any
    // proxy setting.
    out("        HttpClient.Builder builder = HttpClient.newBuilder()");
    out("            .version(HttpClient.Version.HTTP_1_1)");
    out("            .connectTimeout(Duration.ofSeconds(20))");
    out("            .proxy(HttpClient.Builder.NO_PROXY); // straight to the service");
    if (r.https) {
        // Any failure building the trust context, such as an unreadable file or a bad certificate,
        // ends the program with status 1 before a request is built.
        out("        try {")("            builder.sslContext(trust());");
        out("        } catch (Exception error) {");
        out("            fail(\"cannot use TORVANE_CA_FILE: \" + error, 1);")("        }");
    }
    out("        HttpClient client = builder.build();");
    // The query string is appended only when the request has query pairs. form(query) only joins
    // values that the list already encoded.
    out("        HttpRequest request = HttpRequest.newBuilder(URI.create(" + Literal(r.address) +
        (r.query.empty() ? "" : " + \"?\" + form(query)") + "))");
    for (const auto& [name, value] : r.headers)
        out("            .header(" + Literal(name) + ", " + Literal(value) + ")");
    // A revealed basic token is written into the program as a literal. Otherwise, when a password
    // is needed, the header is built at run time from the user literal and the password variable
    // that main reads before this code runs.
    if (r.basic && r.reveal)
        out("            .header(\"Authorization\", " + Literal("Basic " + r.basicToken) + ")");
    else if (r.usesPassword)
        out("            .header(\"Authorization\", \"Basic \" + "
            "Base64.getEncoder().encodeToString(")(
            "                (" + Literal(r.basicUser) +
            " + \":\" + password).getBytes(StandardCharsets.UTF_8)))");
    // The body is the joined form text, sent as UTF-8; without one, noBody sends no content.
    out("            .method(" + Literal(r.method) + ", " +
        (r.hasBody ? "HttpRequest.BodyPublishers.ofString(form(body), StandardCharsets.UTF_8)"
                   : "HttpRequest.BodyPublishers.noBody()") +
        ")");
    out("            .build();");
    // response starts as null because javac cannot see that fail exits. Without it, javac would
    // reject the read after the catch blocks as a use of an unassigned variable.
    out("        HttpResponse<byte[]> response = null;")("        try {");
    // sendAsync with a timed get bounds the whole exchange, including the full body, by the limit.
    // The milliseconds are rounded up, so 0.0004 seconds waits 1 ms rather than 0.
    out("            response = client.sendAsync(request, "
        "HttpResponse.BodyHandlers.ofByteArray())");
    out("                .get((long) Math.ceil(limit * 1000), TimeUnit.MILLISECONDS);");
    out("        } catch (TimeoutException error) {");
    out("            fail(\"no complete answer within \" + limit + \" seconds "
        "(TORVANE_MAX_TIME)\", 1);");
    out("        } catch (ExecutionException error) {");
    out("            fail(\"request failed: \" + error.getCause(), 1);")("        }");
    // The body bytes are written unchanged, with no charset decoding. The exit status is 0 only
    // for 2xx answers, so 204 gives 0 while 302 and 404 give 1.
    out("        System.out.write(response.body());")("        System.out.flush();");
    out("        System.exit(response.statusCode() / 100 == 2 ? 0 : 1);");
}

} // namespace

// Builds the whole single-file program as text: the imports, then the Call class with its helpers,
// then main. Main reads the settings, builds the pair lists and sends the call.
std::string RenderJava(const TCodeRequest& r, std::string_view run) {
    TLines out;
    WritePreamble(out, r, run, "// ");
    out("import java.io.IOException;");
    if (r.https)
        out("import java.io.InputStream;");
    out("import java.net.URI;")("import java.net.http.HttpClient;");
    out("import java.net.http.HttpRequest;")("import java.net.http.HttpResponse;");
    out("import java.nio.charset.StandardCharsets;")("import java.nio.file.Files;");
    // The key store, certificate and SSL imports appear only when trust() is written.
    if (r.https)
        out("import java.security.KeyStore;")("import java.security.cert.Certificate;")(
            "import java.security.cert.CertificateFactory;")(
            "import java.security.cert.X509Certificate;");
    out("import java.nio.file.Path;")("import java.time.Duration;")("import java.util.Arrays;");
    out("import java.util.Base64;")("import java.util.List;");
    out("import java.util.concurrent.ExecutionException;")("import java.util.concurrent.TimeUnit;")(
        "import java.util.concurrent.TimeoutException;");
    if (r.https)
        out("import javax.net.ssl.SSLContext;")("import javax.net.ssl.TrustManager;")(
            "import javax.net.ssl.TrustManagerFactory;")("import javax.net.ssl.X509TrustManager;");
    out()("public class Call {");
    // FILE_PATH is declared only when the request sends a file, and main reads that file before
    // the pair lists are built.
    if (!r.filePath.empty())
        out("    // The file this call sends.")(
            "    static final String FILE_PATH = " + Literal(r.filePath) + ";")();
    out("    // The client's form encoding: letters, digits and !$'()*-._@ as they are, a");
    out("    // space as \"+\", every other byte of the UTF-8 text as %XX.");
    // Percent-encoding works on each UTF-8 byte: "é" is C3 A9 and becomes "%C3%A9", and "a b"
    // becomes "a+b".
    out("    static String encode(String value) {");
    out("        String safe = "
        "\"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$'()*-._@\";");
    out("        StringBuilder text = new StringBuilder();");
    out("        for (byte b : value.getBytes(StandardCharsets.UTF_8)) {");
    // Masking with 0xFF turns Java's signed byte into 0 to 255, so bytes past ASCII are never
    // negative and fall through to the %XX branch.
    out("            int c = b & 0xFF;");
    out("            if (c < 128 && safe.indexOf(c) >= 0) {")(
        "                text.append((char) c);");
    out("            } else if (c == 0x20) {")("                text.append('+');");
    // In String.format, "%%" writes one percent sign and "%02X" writes two upper-case hex digits,
    // so byte 10 becomes %0A.
    out("            } else {")("                text.append(String.format(\"%%%02X\", c));");
    out("            }")("        }")("        return text.toString();")("    }")();
    if (!r.filePath.empty()) {
        out("    // Base64 in lines of 76 characters, each full line ended by CR LF.");
        out("    static String base64Lines(byte[] data) {");
        out("        StringBuilder text = new StringBuilder();");
        // 57 bytes encode to exactly 76 Base64 characters, and CR LF follows only full lines. So
        // 120 bytes give 76 characters, CR LF, 76 characters, CR LF, then 8 characters with
        // nothing after.
        out("        for (int at = 0; at < data.length; at += 57) {");
        out("            int n = Math.min(57, data.length - at);");
        out("            text.append(Base64.getEncoder().encodeToString("
            "Arrays.copyOfRange(data, at, at + n)));");
        out("            if (n == 57) {")("                text.append(\"\\r\\n\");")(
            "            }");
        out("        }")("        return text.toString();")("    }")();
    }
    // form only joins KEY=VALUE pairs with "&", since the values in the lists are already encoded;
    // an empty list yields "".
    out("    static String form(List<String[]> pairs) {");
    out("        StringBuilder text = new StringBuilder();")(
        "        for (String[] pair : pairs) {");
    out("            if (text.length() > 0) {")("                text.append('&');")(
        "            }");
    out("            text.append(pair[0]).append('=').append(pair[1]);")("        }");
    out("        return text.toString();")("    }")();
    WriteRunSupport(out, r);
    out("    public static void main(String[] args) throws Exception {");
    // All settings are read before the file or the network is touched, so a missing variable ends
    // the program with status 2 before anything is sent.
    if (r.usesAccessKey)
        out("        String accessKey = setting(\"TORVANE_ACCESS_KEY\");");
    if (r.usesPassword)
        out("        String password = setting(\"TORVANE_BASIC_PASSWORD\");");
    out("        double limit = maxTime();");
    if (!r.filePath.empty())
        out("        String stream = base64Lines(Files.readAllBytes(Path.of(FILE_PATH)));");
    // The query list is always declared, even when empty, and WriteSend refers to it only when
    // there are query pairs. The body list is written only under hasBody, the same flag that makes
    // WriteSend use form(body).
    WritePairList(out, "query", r.query, kPairs);
    if (r.hasBody)
        WritePairList(out, "body", r.body, kPairs);
    WriteSend(out, r);
    out("    }")("}");
    return out.text();
}

} // namespace code_render
