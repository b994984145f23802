// C# with System.Net.Http.HttpClient: a class with a static Main that builds
// with Mono's mcs as well as with a current .NET SDK.
#include "client/render/uCodeLiterals.h"
#include "client/render/uCodeRenderers.h"

#include <algorithm>

namespace code_render {
namespace {

// Every character outside printable ASCII as \uXXXX (a pair of them past
// U+FFFF), so that the source reads the same whatever encoding it is opened in.
constexpr TLiteralStyle kCSharp{.nonAsciiAsIs = false, .bmp = EscapeU4, .astral = EscapeSurrogates};

// Every text taken from the request is quoted through kCSharp, so names, values, the method and
// the address all share the same escaping.
std::string Literal(std::string_view text) {
    return WriteLiteral(text, kCSharp);
}

// This tells WritePairList how to write a list. For query it opens with "        var query = new
// List<KeyValuePair<string, string>>", then "        {", then one "            Pair(...)" line per
// pair, and closes with "        };". The .encode field names the generated Encode method.
const TPairListStyle kPairs{.literal = &kCSharp,
                            .encode = "Encode",
                            .openBefore = "        var ",
                            .openAfter = " = new List<KeyValuePair<string, string>>\n        {",
                            .itemBefore = "            Pair(",
                            .itemAfter = ")",
                            .close = "        };"};

// The settings the program reads and its time limit.
void WriteRunSupport(TLines& out, const TCodeRequest& r) {
    // Fail writes the message to standard error and ends the process. Setting and MaxTime pass
    // status 2 for a missing or unreadable setting. Every call failure uses the default 1, which
    // is also what a non-2xx answer returns.
    out("    static void Fail(string message, int status = 1)")("    {");
    out("        Console.Error.WriteLine(message);")("        Environment.Exit(status);")(
        "    }")();
    out("    static string Setting(string name)")("    {");
    out("        string value = Environment.GetEnvironmentVariable(name);");
    // Only an unset variable fails here. A variable set to the empty string is returned as it is.
    out("        if (value == null)")("            Fail(name + \" is not set\", 2);");
    out("        return value;")("    }")();
    out("    // TORVANE_MAX_TIME: seconds for the whole call, 300 when unset.");
    out("    static double MaxTime()")("    {");
    out("        string text = Environment.GetEnvironmentVariable(\"TORVANE_MAX_TIME\");");
    // An unset or empty TORVANE_MAX_TIME gives 300. Parsing uses the invariant culture, so "2.5"
    // means 2.5 seconds under any locale. The !(seconds > 0) test also rejects NaN. For example,
    // "0", "-1" or "Infinity" end with status 2, while "2.5" returns 2.5.
    out("        if (string.IsNullOrEmpty(text))")("            return 300;");
    out("        double seconds;");
    out("        if (!double.TryParse(text, NumberStyles.Float, CultureInfo.InvariantCulture, "
        "out seconds) ||");
    out("            !(seconds > 0) || double.IsInfinity(seconds))");
    out("            Fail(\"TORVANE_MAX_TIME must be a number of seconds above zero\", 2);");
    out("        return seconds;")("    }")();
    // The certificate helpers and the extraAuthorities field are written only for an HTTPS call.
    // Only then does WriteSend load the file and install CheckServer.
    if (!r.https)
        return;
    out("    static X509Certificate2Collection extraAuthorities;")();
    out("    // The system's certificates and, when TORVANE_CA_FILE names a file, those in");
    out("    // it too, as anchors for this server only; its name is always checked.");
    out("    static bool CheckServer(HttpRequestMessage request, X509Certificate2 certificate,");
    out("                            X509Chain chain, SslPolicyErrors errors)")("    {");
    // A certificate with no policy errors is accepted. Any error other than chain errors alone,
    // such as a name mismatch, is rejected, and so is a chain error when no TORVANE_CA_FILE was
    // loaded. This keeps the name check in every case.
    out("        if (errors == SslPolicyErrors.None)")("            return true;");
    out("        if (errors != SslPolicyErrors.RemoteCertificateChainErrors || "
        "extraAuthorities == null)");
    out("            return false;");
    out("        // The server's own certificate in the file (a self-signed one, such as the");
    out("        // sandbox's): trusted as it is while it is valid. Mono cannot build a chain");
    out("        // over an ECDSA certificate.");
    // If the server's own certificate is one of those in the file, it is accepted by thumbprint
    // alone, but only between its NotBefore and NotAfter.
    out("        foreach (X509Certificate2 authority in extraAuthorities)");
    out("            if (authority.Thumbprint == certificate.Thumbprint)");
    out("                return DateTime.Now >= certificate.NotBefore && DateTime.Now <= "
        "certificate.NotAfter;");
    // Otherwise the chain is rebuilt against the file. Any exception thrown while building it
    // counts as a rejection.
    out("        try")("        {")("            return ChainsToFile(certificate);")("        }");
    out("        catch (Exception)")("        {")("            return false;")("        }");
    out("    }")();
    // The chain is built with revocation checks off and unknown authorities allowed, with the
    // file's certificates as the extra store. It passes only if UntrustedRoot is the sole status
    // and the chain's last element (the root) has the thumbprint of a certificate in the file. A
    // chain ending in some other untrusted root therefore fails.
    out("    static bool ChainsToFile(X509Certificate2 certificate)")("    {");
    out("        var own = new X509Chain();");
    out("        own.ChainPolicy.RevocationMode = X509RevocationMode.NoCheck;");
    out("        own.ChainPolicy.VerificationFlags = "
        "X509VerificationFlags.AllowUnknownCertificateAuthority;");
    out("        own.ChainPolicy.ExtraStore.AddRange(extraAuthorities);");
    out("        if (!own.Build(certificate))")("            return false;");
    out("        foreach (X509ChainStatus status in own.ChainStatus)");
    out("            if (status.Status != X509ChainStatusFlags.UntrustedRoot)");
    out("                return false;");
    out("        X509Certificate2 root = own.ChainElements[own.ChainElements.Count - "
        "1].Certificate;");
    out("        foreach (X509Certificate2 authority in extraAuthorities)");
    out("            if (authority.Thumbprint == root.Thumbprint)")("                return true;");
    out("        return false;")("    }")();
}

// Sends the call within the limits and prints the answer.
void WriteSend(TLines& out, const TCodeRequest& r) {
    // UseProxy = false sends the call directly, whatever proxy the system or environment sets.
    out("        var handler = new HttpClientHandler { UseProxy = false }; // straight to the "
        "service");
    // The CA file is imported before the callback is installed. This makes extraAuthorities either
    // null (no file named) or filled. An unreadable file ends the program with status 1.
    if (r.https) {
        out("        string caFile = Environment.GetEnvironmentVariable(\"TORVANE_CA_FILE\");");
        out("        if (!string.IsNullOrEmpty(caFile))")("        {");
        out("            extraAuthorities = new X509Certificate2Collection();");
        out("            try")("            {");
        out("                extraAuthorities.Import(caFile);")("            }");
        out("            catch (Exception error)")("            {");
        out("                Fail(\"cannot read TORVANE_CA_FILE: \" + error.Message);");
        out("            }")("        }");
        out("        handler.ServerCertificateCustomValidationCallback = CheckServer;");
    }
    // This text is the rest of Main's body, so limit, query, body, accessKey and password, written
    // there earlier, are in scope. client.Timeout bounds the whole exchange at limit seconds.
    out("        using (var client = new HttpClient(handler))")("        {");
    out("            client.Timeout = TimeSpan.FromSeconds(limit);");
    // "?" and Form(query) are appended only when the request has query pairs. With none, the
    // address literal stands alone.
    out("            var request = new HttpRequestMessage(new HttpMethod(" + Literal(r.method) +
        "), " + Literal(r.address) + (r.query.empty() ? "" : " + \"?\" + Form(query)") + ");");
    // ExpectContinue = false keeps HttpClient from sending "Expect: 100-continue" and waiting
    // before the body.
    out("            request.Headers.ExpectContinue = false;");
    // The content type belongs to the content in HttpClient, also on a GET.
    out("            request.Content = new ByteArrayContent(" +
        std::string(r.hasBody ? "Encoding.UTF8.GetBytes(Form(body))" : "new byte[0]") + ");");
    for (const auto& [name, value] : r.headers) {
        // Only the exact spellings "Content-Type" and "content-type" go to the content headers;
        // HttpClient does not take that header on request headers. The length test of 12 cheaply
        // rules out every other name before the comparisons. Any other spelling goes to
        // request.Headers.
        const bool content =
            name.size() == 12 && (name == "Content-Type" || name == "content-type");
        out(std::string("            ") +
            (content ? "request.Content.Headers" : "request.Headers") +
            ".TryAddWithoutValidation(" + Literal(name) + ", " + Literal(value) + ");");
    }
    // With reveal, the Basic token is written into the source as a literal. Otherwise, when a
    // password is used, the token is built at run time as Base64 of user ":" password in UTF-8,
    // with the password from TORVANE_BASIC_PASSWORD.
    if (r.basic && r.reveal)
        out("            request.Headers.TryAddWithoutValidation(\"Authorization\", " +
            Literal("Basic " + r.basicToken) + ");");
    else if (r.usesPassword)
        out("            request.Headers.TryAddWithoutValidation(\"Authorization\", \"Basic \" + "
            "Convert.ToBase64String(Encoding.UTF8.GetBytes(" +
            Literal(r.basicUser) + " + \":\" + password)));");
    out("            HttpResponseMessage response = null;")("            byte[] answer = null;");
    out("            try")("            {");
    // .Result blocks until the task ends and wraps any failure in an AggregateException. That is
    // why the handler walks InnerException.
    out("                response = client.SendAsync(request).Result;");
    out("                answer = response.Content.ReadAsByteArrayAsync().Result;");
    out("            }")("            catch (Exception error)")("            {");
    out("                Exception cause = error;");
    // The walk stops at the first OperationCanceledException, which is how HttpClient reports its
    // Timeout, and otherwise ends at the innermost exception. Fail ends the process, so a timeout
    // never reaches the second message.
    out("                while (cause.InnerException != null && !(cause is "
        "OperationCanceledException))");
    out("                    cause = cause.InnerException;");
    out("                if (cause is OperationCanceledException)");
    out("                    Fail(\"no complete answer within \" + limit + \" seconds "
        "(TORVANE_MAX_TIME)\");");
    out("                Fail(\"request failed: \" + cause.Message);")("            }");
    // The answer is written as raw bytes to the standard output stream, bypassing Console's text
    // encoding. Main returns 0 for a 2xx status and 1 for any other.
    out("            using (var stdout = Console.OpenStandardOutput())");
    out("                stdout.Write(answer, 0, answer.Length);");
    out("            return response.IsSuccessStatusCode ? 0 : 1;")("        }");
}

} // namespace

// The program is written in order: preamble comment, usings (the TLS ones only for HTTPS), class
// Call with its helpers, then Main. Main ends with the code of WriteSend.
std::string RenderCSharp(const TCodeRequest& r, std::string_view run) {
    TLines out;
    WritePreamble(out, r, run, "// ");
    out("using System;")("using System.Collections.Generic;")("using System.Globalization;");
    out("using System.IO;")("using System.Net.Http;");
    if (r.https)
        out("using System.Net.Security;")("using System.Security.Cryptography.X509Certificates;");
    out("using System.Text;")();
    out("class Call")("{");
    // FilePath is written only for a file send. Main reads that file when the program runs, not
    // when this code is produced.
    if (!r.filePath.empty())
        out("    // The file this call sends.")(
            "    const string FilePath = " + Literal(r.filePath) + ";")();
    out("    // The client's form encoding: letters, digits and !$'()*-._@ as they are, a");
    out("    // space as \"+\", every other byte of the UTF-8 text as %XX.");
    out("    static string Encode(string value)")("    {");
    out("        const string safe = "
        "\"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$'()*-._@\";");
    out("        var text = new StringBuilder();");
    out("        foreach (byte b in new UTF8Encoding(false).GetBytes(value))")("        {");
    // Bytes of 128 or more are not looked up, so every UTF-8 byte outside ASCII becomes %XX. For
    // example, "a b/é" becomes "a+b%2F%C3%A9".
    out("            if (b < 128 && safe.IndexOf((char)b) >= 0)")(
        "                text.Append((char)b);");
    out("            else if (b == 0x20)")("                text.Append('+');");
    out("            else")("                text.Append('%').Append(b.ToString(\"X2\"));");
    out("        }")("        return text.ToString();")("    }")();
    if (!r.filePath.empty()) {
        out("    // Base64 in lines of 76 characters, each full line ended by CR LF.");
        out("    static string Base64Lines(byte[] data)")("    {");
        out("        var text = new StringBuilder();");
        // Chunks of 57 bytes give exactly 76 Base64 characters, and CR LF follows only a full
        // chunk. For 120 bytes, two 76-character lines each end in CR LF, then the last 6 bytes
        // give 8 characters with no line end.
        out("        for (int at = 0; at < data.Length; at += 57)")("        {");
        out("            int n = Math.Min(57, data.Length - at);");
        out("            text.Append(Convert.ToBase64String(data, at, n));");
        out("            if (n == 57)")("                text.Append(\"\\r\\n\");")("        }");
        out("        return text.ToString();")("    }")();
    }
    out("    static KeyValuePair<string, string> Pair(string key, string value)")("    {");
    out("        return new KeyValuePair<string, string>(key, value);")("    }")();
    // Form only joins key=value with "&" in the order given. It adds no encoding of its own.
    out("    static string Form(List<KeyValuePair<string, string>> pairs)")("    {");
    out("        var parts = new List<string>();");
    out("        foreach (var pair in pairs)")(
        "            parts.Add(pair.Key + \"=\" + pair.Value);");
    out("        return string.Join(\"&\", parts);")("    }")();
    WriteRunSupport(out, r);
    out("    static int Main()")("    {");
    if (r.usesAccessKey)
        out("        string accessKey = Setting(\"TORVANE_ACCESS_KEY\");");
    if (r.usesPassword)
        out("        string password = Setting(\"TORVANE_BASIC_PASSWORD\");");
    out("        double limit = MaxTime();");
    if (!r.filePath.empty())
        out("        string stream = Base64Lines(File.ReadAllBytes(FilePath));");
    WritePairList(out, "query", r.query, kPairs);
    if (r.hasBody)
        WritePairList(out, "body", r.body, kPairs);
    // The note is written only when some query value holds U+200E, U+200F or U+202A to U+202E.
    // Body values are not checked, since they travel in the content rather than through
    // System.Uri.
    if (std::any_of(r.query.begin(), r.query.end(), [](const TPair& p) {
            const std::vector<std::uint32_t> cps = CodePoints(p.value);
            return std::any_of(cps.begin(), cps.end(), [](std::uint32_t c) {
                return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E);
            });
        }))
        out("        // System.Uri drops the bidirectional controls (U+200E, U+200F, U+202A to")(
            "        // U+202E) from the query: those characters of the values above are not "
            "sent.");
    // WriteSend writes the rest of Main's body, closing at the using block. The two lines after it
    // close Main and class Call.
    WriteSend(out, r);
    out("    }")("}");
    return out.text();
}

} // namespace code_render
