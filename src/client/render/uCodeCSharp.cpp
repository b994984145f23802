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

std::string Literal(std::string_view text) {
    return WriteLiteral(text, kCSharp);
}

const TPairListStyle kPairs{.literal = &kCSharp,
                            .encode = "Encode",
                            .openBefore = "        var ",
                            .openAfter = " = new List<KeyValuePair<string, string>>\n        {",
                            .itemBefore = "            Pair(",
                            .itemAfter = ")",
                            .close = "        };"};

} // namespace

std::string RenderCSharp(const TCodeRequest& r, std::string_view run) {
    TLines out;
    WritePreamble(out, r, run, "// ");
    out("using System;")("using System.Collections.Generic;")("using System.IO;");
    out("using System.Net.Http;")("using System.Text;")();
    out("class Call")("{");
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
    out("            if (b < 128 && safe.IndexOf((char)b) >= 0)")(
        "                text.Append((char)b);");
    out("            else if (b == 0x20)")("                text.Append('+');");
    out("            else")("                text.Append('%').Append(b.ToString(\"X2\"));");
    out("        }")("        return text.ToString();")("    }")();
    if (!r.filePath.empty()) {
        out("    // Base64 in lines of 76 characters, each full line ended by CR LF.");
        out("    static string Base64Lines(byte[] data)")("    {");
        out("        var text = new StringBuilder();");
        out("        for (int at = 0; at < data.Length; at += 57)")("        {");
        out("            int n = Math.Min(57, data.Length - at);");
        out("            text.Append(Convert.ToBase64String(data, at, n));");
        out("            if (n == 57)")("                text.Append(\"\\r\\n\");")("        }");
        out("        return text.ToString();")("    }")();
    }
    out("    static KeyValuePair<string, string> Pair(string key, string value)")("    {");
    out("        return new KeyValuePair<string, string>(key, value);")("    }")();
    out("    static string Form(List<KeyValuePair<string, string>> pairs)")("    {");
    out("        var parts = new List<string>();");
    out("        foreach (var pair in pairs)")(
        "            parts.Add(pair.Key + \"=\" + pair.Value);");
    out("        return string.Join(\"&\", parts);")("    }")();
    out("    static int Main()")("    {");
    if (r.usesAccessKey)
        out("        string accessKey = "
            "Environment.GetEnvironmentVariable(\"TORVANE_ACCESS_KEY\") ?? \"\";");
    if (r.usesPassword)
        out("        string password = "
            "Environment.GetEnvironmentVariable(\"TORVANE_BASIC_PASSWORD\") ?? \"\";");
    if (!r.filePath.empty())
        out("        string stream = Base64Lines(File.ReadAllBytes(FilePath));");
    WritePairList(out, "query", r.query, kPairs);
    if (r.hasBody)
        WritePairList(out, "body", r.body, kPairs);
    if (std::any_of(r.query.begin(), r.query.end(), [](const TPair& p) {
            const std::vector<std::uint32_t> cps = CodePoints(p.value);
            return std::any_of(cps.begin(), cps.end(), [](std::uint32_t c) {
                return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E);
            });
        }))
        out("        // System.Uri drops the bidirectional controls (U+200E, U+200F, U+202A to")(
            "        // U+202E) from the query: those characters of the values above are not "
            "sent.");
    out("        var handler = new HttpClientHandler { UseProxy = false }; // straight to the "
        "service");
    out("        using (var client = new HttpClient(handler))")("        {");
    out("            var request = new HttpRequestMessage(new HttpMethod(" + Literal(r.method) +
        "), " + Literal(r.address) + (r.query.empty() ? "" : " + \"?\" + Form(query)") + ");");
    out("            request.Headers.ExpectContinue = false;");
    // The content type belongs to the content in HttpClient, also on a GET.
    out("            request.Content = new ByteArrayContent(" +
        std::string(r.hasBody ? "Encoding.UTF8.GetBytes(Form(body))" : "new byte[0]") + ");");
    for (const auto& [name, value] : r.headers) {
        const bool content =
            name.size() == 12 && (name == "Content-Type" || name == "content-type");
        out(std::string("            ") +
            (content ? "request.Content.Headers" : "request.Headers") +
            ".TryAddWithoutValidation(" + Literal(name) + ", " + Literal(value) + ");");
    }
    if (r.basic && r.reveal)
        out("            request.Headers.TryAddWithoutValidation(\"Authorization\", " +
            Literal("Basic " + r.basicToken) + ");");
    else if (r.usesPassword)
        out("            request.Headers.TryAddWithoutValidation(\"Authorization\", \"Basic \" + "
            "Convert.ToBase64String(Encoding.UTF8.GetBytes(" +
            Literal(r.basicUser) + " + \":\" + password)));");
    out("            var response = client.SendAsync(request).Result;");
    out("            byte[] answer = response.Content.ReadAsByteArrayAsync().Result;");
    out("            using (var stdout = Console.OpenStandardOutput())");
    out("                stdout.Write(answer, 0, answer.Length);");
    out("            return response.IsSuccessStatusCode ? 0 : 1;")("        }")("    }")("}");
    return out.text();
}

} // namespace code_render
