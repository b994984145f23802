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

// A list is written as "\tquery := [][2]string{", one "\t\t{...}" line per pair, then "\t}". No
// .encode field is set here, unlike the C# style.
const TPairListStyle kPairs{.literal = &kGo,
                            .openBefore = "\t",
                            .openAfter = " := [][2]string{",
                            .itemBefore = "\t\t{",
                            .itemAfter = "}",
                            .close = "\t}"};

// The settings the program reads, its time limits and the certificates it
// trusts.
void WriteRunSupport(TLines& out, const TCodeRequest& r) {
    // fail prints to standard error and exits. setting uses LookupEnv, so a variable set to the
    // empty string counts as set, and only an unset one exits with status 2.
    out("func fail(message string, status int) {");
    out("\tfmt.Fprintln(os.Stderr, message)")("\tos.Exit(status)")("}")();
    out("func setting(name string) string {")("\tvalue, set := os.LookupEnv(name)");
    out("\tif !set {")("\t\tfail(name+\" is not set\", 2)")("\t}");
    out("\treturn value")("}")();
    out("// maxTime reads TORVANE_MAX_TIME: seconds for the whole call, 300 when unset.");
    out("func maxTime() float64 {")("\ttext := os.Getenv(\"TORVANE_MAX_TIME\")");
    out("\tif text == \"\" {")("\t\treturn 300")("\t}");
    out("\tseconds, err := strconv.ParseFloat(text, 64)");
    // ParseFloat also accepts "NaN" and "Inf". !(seconds > 0) rejects NaN, zero and negatives, and
    // IsInf rejects +Inf. For example, "2.5" gives 2.5 and "0" exits with status 2.
    out("\tif err != nil || !(seconds > 0) || math.IsInf(seconds, 1) {");
    out("\t\tfail(\"TORVANE_MAX_TIME must be a number of seconds above zero\", 2)")("\t}");
    out("\treturn seconds")("}")();
    out("// failed says why the call failed; an error of net/http holds the address with");
    out("// its query, which is left out.");
    // The *url.Error is unwrapped to its inner error, so the message never repeats the address or
    // its query. A timeout is reported with %g, so a limit of 2.5 reads "within 2.5 seconds". Both
    // branches exit with status 1.
    out("func failed(err error, limit float64) {")("\tvar addressed *url.Error");
    out("\tif errors.As(err, &addressed) {")("\t\terr = addressed.Err")("\t}");
    out("\tvar network net.Error");
    out("\tif errors.As(err, &network) && network.Timeout() {");
    out("\t\tfail(fmt.Sprintf(\"no complete answer within %g seconds (TORVANE_MAX_TIME)\", "
        "limit), 1)");
    out("\t}")("\tfail(\"request failed: \"+err.Error(), 1)")("}")();
    if (!r.https)
        return;
    out("// roots are the system's certificates and, when TORVANE_CA_FILE names a file,");
    out("// those in it too; the server and its name are always verified.");
    // The system pool is used, or an empty pool when it cannot be loaded, and the PEM certificates
    // of TORVANE_CA_FILE are added to it. An unreadable file, or one with no certificate, exits
    // with status 1. Because the pool only replaces RootCAs, Go still verifies the server name.
    out("func roots() *x509.CertPool {")("\tpool, err := x509.SystemCertPool()");
    out("\tif err != nil {")("\t\tpool = x509.NewCertPool()")("\t}");
    out("\tif caFile := os.Getenv(\"TORVANE_CA_FILE\"); caFile != \"\" {");
    out("\t\tpem, err := os.ReadFile(caFile)")("\t\tif err != nil {");
    out("\t\t\tfail(\"cannot read TORVANE_CA_FILE: \"+err.Error(), 1)")("\t\t}");
    out("\t\tif !pool.AppendCertsFromPEM(pem) {");
    out("\t\t\tfail(\"no certificate in TORVANE_CA_FILE\", 1)")("\t\t}")("\t}");
    out("\treturn pool")("}")();
}

// Sends the call within the limits and prints the answer.
void WriteSend(TLines& out, const TCodeRequest& r) {
    out("\t// Straight to the service, whatever proxy is set; the answer as it came.");
    // Proxy: nil ignores proxy variables. DisableCompression stops the transport from asking for
    // gzip and unpacking it, so the bytes written are those the service sent. The 20-second dial
    // limit is separate from the overall one.
    out("\ttransport := &http.Transport{")("\t\tProxy:              nil,");
    out("\t\tDisableCompression: true,");
    out("\t\tDialContext:        (&net.Dialer{Timeout: 20 * time.Second}).DialContext,");
    if (r.https)
        out("\t\tTLSClientConfig:    &tls.Config{RootCAs: roots()},");
    out("\t}");
    out("\tclient := &http.Client{")("\t\tTransport: transport,");
    // limit seconds become a Duration. For example, 2.5 gives 2.5e9 nanoseconds. The client
    // Timeout covers the whole call, including reading the body with io.ReadAll.
    out("\t\tTimeout:   time.Duration(limit * float64(time.Second)),")("\t}");
    out("\tresponse, err := client.Do(request)")("\tif err != nil {")("\t\tfailed(err, limit)")(
        "\t}");
    out("\tdefer response.Body.Close()");
    out("\tanswer, err := io.ReadAll(response.Body)")("\tif err != nil {")(
        "\t\tfailed(err, limit)")("\t}");
    out("\tos.Stdout.Write(answer)");
    // The body is written first. A status outside 200 to 299 then exits with 1, and otherwise main
    // returns, giving 0.
    out("\tif response.StatusCode < 200 || response.StatusCode > 299 {");
    out("\t\tos.Exit(1)")("\t}");
}

} // namespace

// encoding/base64 is imported only when the file or the password needs it, since Go rejects unused
// imports. crypto/tls and crypto/x509 are imported only for HTTPS. Each of the fixed imports is
// used by the helpers or main written in every program.
std::string RenderGo(const TCodeRequest& r, std::string_view run) {
    const bool file = !r.filePath.empty();
    TLines out;
    WritePreamble(out, r, run, "// ");
    out("package main")()("import (");
    if (file || r.usesPassword)
        out("\t\"encoding/base64\"");
    if (r.https)
        out("\t\"crypto/tls\"")("\t\"crypto/x509\"");
    out("\t\"errors\"")("\t\"fmt\"")("\t\"io\"")("\t\"math\"")("\t\"net\"")("\t\"net/http\"")(
        "\t\"net/url\"")("\t\"os\"")("\t\"strconv\"")("\t\"strings\"")("\t\"time\"")(")")();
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
    // The C++ text "%%%02X" reaches Go unchanged. There Fprintf writes a literal "%" then two
    // uppercase hex digits, so the byte 0x2F becomes "%2F".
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
    WriteRunSupport(out, r);
    out("func main() {");
    if (r.usesAccessKey)
        out("\taccessKey := setting(\"TORVANE_ACCESS_KEY\")");
    if (r.usesPassword)
        out("\tpassword := setting(\"TORVANE_BASIC_PASSWORD\")");
    out("\tlimit := maxTime()");
    if (file) {
        out("\tdata, err := os.ReadFile(filePath)")("\tif err != nil {")(
            "\t\tfail(err.Error(), 1)")("\t}");
        out("\tstream := base64Lines(data)");
    }
    WritePairList(out, "query", r.query, kPairs);
    if (r.hasBody)
        WritePairList(out, "body", r.body, kPairs);
    // The address is the literal alone, or the literal with "?" and form(query) appended when the
    // request has query pairs.
    const std::string address = Literal(r.address) + (r.query.empty() ? "" : "+\"?\"+form(query)");
    // With no body, the reader is nil, so the request carries no content.
    out("\trequest, err := http.NewRequest(" + Literal(r.method) + ", " + address + ", " +
        (r.hasBody ? "strings.NewReader(form(body))" : "nil") + ")");
    out("\tif err != nil {")("\t\tfailed(err, limit)")("\t}");
    // Header.Set canonicalises the name and replaces any earlier value. The Authorization line
    // written after these replaces any Authorization header among them.
    for (const auto& [name, value] : r.headers)
        out("\trequest.Header.Set(" + Literal(name) + ", " + Literal(value) + ")");
    if (r.basic && r.reveal)
        out("\trequest.Header.Set(\"Authorization\", " + Literal("Basic " + r.basicToken) + ")");
    else if (r.usesPassword)
        out("\trequest.Header.Set(\"Authorization\", \"Basic "
            "\"+base64.StdEncoding.EncodeToString(")("\t\t[]byte(" + Literal(r.basicUser) +
                                                     "+\":\"+password)))");
    // WriteSend writes the transport, the client, the call and the exit status. The line after it
    // closes main.
    WriteSend(out, r);
    out("}");
    return out.text();
}

} // namespace code_render
