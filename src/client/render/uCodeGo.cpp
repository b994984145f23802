// Go with net/http, standard library only.
#include "client/render/uCodeLiterals.h"
#include "client/render/uCodeRenderers.h"

namespace code_render {
namespace {

constexpr TLiteralStyle kGo{
    .smallBelow = 0x80, .small = EscapeX2, .bmp = EscapeU4, .astral = EscapeU8};

std::string Literal(std::string_view text) {
    return WriteLiteral(text, kGo);
}

const TPairListStyle kPairs{.literal = &kGo,
                            .openBefore = "\t",
                            .openAfter = " := [][2]string{",
                            .itemBefore = "\t\t{",
                            .itemAfter = "}",
                            .close = "\t}"};

} // namespace

std::string RenderGo(const TCodeRequest& r, std::string_view run) {
    const bool file = !r.filePath.empty();
    TLines out;
    WritePreamble(out, r, run, "// ");
    out("package main")()("import (");
    if (file || r.usesPassword)
        out("\t\"encoding/base64\"");
    out("\t\"fmt\"")("\t\"io\"")("\t\"net/http\"")("\t\"os\"")("\t\"strings\"")(")")();
    if (file)
        out("// The file this call sends.")("const filePath = " + Literal(r.filePath))();
    out("// encode is the client's form encoding: letters, digits and !$'()*-._@ as they");
    out("// are, a space as \"+\", every other byte of the UTF-8 text as %XX.");
    out("func encode(value string) string {");
    out("\tconst safe = "
        "\"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$'()*-._@\"");
    out("\tvar out strings.Builder")("\tfor _, b := range []byte(value) {")("\t\tswitch {");
    out("\t\tcase b < 128 && strings.IndexByte(safe, b) >= 0:")("\t\t\tout.WriteByte(b)");
    out("\t\tcase b == ' ':")("\t\t\tout.WriteByte('+')");
    out("\t\tdefault:")("\t\t\tfmt.Fprintf(&out, \"%%%02X\", b)")("\t\t}")("\t}");
    out("\treturn out.String()")("}")();
    if (file) {
        out("// base64Lines writes Base64 in lines of 76 characters, each full line ended by CR "
            "LF.");
        out("func base64Lines(data []byte) string {")("\tvar out strings.Builder");
        out("\tfor at := 0; at < len(data); at += 57 {")("\t\tend := at + 57");
        out("\t\tif end > len(data) {")("\t\t\tend = len(data)")("\t\t}");
        out("\t\tout.WriteString(base64.StdEncoding.EncodeToString(data[at:end]))");
        out("\t\tif end-at == 57 {")("\t\t\tout.WriteString(\"\\r\\n\")")("\t\t}")("\t}");
        out("\treturn out.String()")("}")();
    }
    out("// form joins the pairs in the order given (url.Values would sort them).");
    out("func form(pairs [][2]string) string {")("\tparts := make([]string, len(pairs))");
    out("\tfor i, pair := range pairs {")("\t\tparts[i] = pair[0] + \"=\" + pair[1]")("\t}");
    out("\treturn strings.Join(parts, \"&\")")("}")();
    out("func fail(err error) {")("\tfmt.Fprintln(os.Stderr, err)")("\tos.Exit(1)")("}")();
    out("func main() {");
    if (r.usesAccessKey)
        out("\taccessKey := os.Getenv(\"TORVANE_ACCESS_KEY\")");
    if (r.usesPassword)
        out("\tpassword := os.Getenv(\"TORVANE_BASIC_PASSWORD\")");
    if (file) {
        out("\tdata, err := os.ReadFile(filePath)")("\tif err != nil {")("\t\tfail(err)")("\t}");
        out("\tstream := base64Lines(data)");
    }
    WritePairList(out, "query", r.query, kPairs);
    if (r.hasBody)
        WritePairList(out, "body", r.body, kPairs);
    const std::string address = Literal(r.address) + (r.query.empty() ? "" : "+\"?\"+form(query)");
    out("\trequest, err := http.NewRequest(" + Literal(r.method) + ", " + address + ", " +
        (r.hasBody ? "strings.NewReader(form(body))" : "nil") + ")");
    out("\tif err != nil {")("\t\tfail(err)")("\t}");
    for (const auto& [name, value] : r.headers)
        out("\trequest.Header.Set(" + Literal(name) + ", " + Literal(value) + ")");
    if (r.basic && r.reveal)
        out("\trequest.Header.Set(\"Authorization\", " + Literal("Basic " + r.basicToken) + ")");
    else if (r.usesPassword)
        out("\trequest.Header.Set(\"Authorization\", \"Basic "
            "\"+base64.StdEncoding.EncodeToString(")("\t\t[]byte(" + Literal(r.basicUser) +
                                                     "+\":\"+password)))");
    out("\t// Straight to the service, whatever proxy is set; the answer as it came.");
    out("\tclient := &http.Client{Transport: &http.Transport{Proxy: nil, DisableCompression: "
        "true}}");
    out("\tresponse, err := client.Do(request)")("\tif err != nil {")("\t\tfail(err)")("\t}");
    out("\tdefer response.Body.Close()");
    out("\tif _, err := io.Copy(os.Stdout, response.Body); err != nil {")("\t\tfail(err)")("\t}");
    out("\tif response.StatusCode < 200 || response.StatusCode > 299 {");
    out("\t\tos.Exit(1)")("\t}")("}");
    return out.text();
}

} // namespace code_render
