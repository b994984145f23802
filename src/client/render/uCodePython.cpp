// Python 3 with the requests package.
#include "client/render/uCodeLiterals.h"
#include "client/render/uCodeRenderers.h"

#include <tuple>

namespace code_render {
namespace {

constexpr TLiteralStyle kPython{
    .smallBelow = 0x100, .small = EscapeX2, .bmp = EscapeU4, .astral = EscapeU8};

// Gives the Python string literal of a text in the kPython style. The generator uses it for every
// address, method, header, user name and file path it writes into the script.
std::string Literal(std::string_view text) {
    return WriteLiteral(text, kPython);
}

// Tells WritePairList how to spell a pair list in Python: `name = [`, then one tuple per line
// between "    (" and ")", an optional trailing "  # " comment, and a closing "]". The access-key
// pair is written through the variable access_key rather than a literal.
const TPairListStyle kPairs{.literal = &kPython,
                            .accessKey = "access_key",
                            .openAfter = " = [",
                            .itemBefore = "    (",
                            .itemAfter = ")",
                            .comment = "  # ",
                            .close = "]"};

// Emits the helper functions that later generated lines call. encode is used for values,
// base64_lines is written only when a file is sent because the file block reads it, and form only
// joins pairs with "&". form expects each value to be in wire form already.
void WriteEncoding(TLines& out, const TCodeRequest& r) {
    out()("def encode(value):");
    out("    # The client's form encoding: letters, digits and !$'()*-._@ as they are, a");
    out("    # space as \"+\", every other byte of the UTF-8 text as %XX.");
    out("    safe = b\"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$'()*-._@\"");
    out("    out = []");
    // With "surrogateescape", lone surrogates that came from undecodable bytes turn back into
    // those original bytes instead of raising an error.
    out("    for byte in value.encode(\"utf-8\", \"surrogateescape\"):");
    out("        if byte in safe:")("            out.append(chr(byte))");
    out("        elif byte == 0x20:")("            out.append(\"+\")");
    // In Python, "%%" is a literal percent sign and "%02X" is two upper-case hex digits. For
    // example, byte 0xE9 becomes "%E9".
    out("        else:")("            out.append(\"%%%02X\" % byte)");
    out("    return \"\".join(out)")();
    if (!r.filePath.empty()) {
        out()("def base64_lines(data):");
        out("    # Base64 in lines of 76 characters, each full line ended by CR LF.");
        // 57 bytes are exactly 19 groups of three, which Base64 turns into 76 characters. Each
        // full chunk is therefore one whole line followed by CR LF. The last, shorter chunk gets
        // no line end.
        out("    out = []")("    for at in range(0, len(data), 57):");
        out("        chunk = data[at:at + 57]");
        out("        out.append(base64.b64encode(chunk).decode(\"ascii\"))");
        out("        if len(chunk) == 57:")("            out.append(\"\\r\\n\")");
        out("    return \"\".join(out)")();
    }
    out()("def form(pairs):")(
        "    return \"&\".join(key + \"=\" + value for key, value in pairs)")();
}

// The settings the program reads, its time limit and its error texts, which
// never show a secret.
void WriteRunSupport(TLines& out, const TCodeRequest& r) {
    // OutOfTime derives from BaseException, so handlers written for Exception, such as the
    // generated `except Exception`, let it pass. Only the dedicated branch reports the time limit.
    out()("class OutOfTime(BaseException):")("    pass")();
    out()("def fail(message, status=1):")("    sys.stderr.write(message + \"\\n\")");
    out("    sys.exit(status)")();
    out()("def max_time():");
    out("    # TORVANE_MAX_TIME: seconds for the whole call, 300 when unset.");
    // The `or "300"` makes an empty variable count as unset too. Text that float cannot parse
    // becomes 0, and the range check below then rejects it with status 2.
    out("    try:")("        seconds = float(os.environ.get(\"TORVANE_MAX_TIME\") or \"300\")");
    out("    except ValueError:")("        seconds = 0");
    // The chained comparison rejects zero, negatives, infinity and NaN, since NaN fails both
    // comparisons. For example, "abc" becomes 0 and stops the script, while "2.5" passes.
    out("    if not 0 < seconds < float(\"inf\"):");
    out("        fail(\"TORVANE_MAX_TIME must be a number of seconds above zero\", 2)");
    out("    return seconds")();
    out()("def on_time(signum, frame):")("    raise OutOfTime()")();
    // Empty secrets are skipped. Replacing an empty string would insert "***" between every
    // character of the message.
    out()("def hide(text, secrets):");
    out("    # The texts of requests hold the address with its query: no secret in them.");
    out("    for secret in secrets:")("        if secret:");
    out("            text = text.replace(secret, \"***\")")("    return text")();
    // The certificate adapter is written only for https addresses. WriteSend mounts it under the
    // same condition.
    if (r.https) {
        out()("class Verified(requests.adapters.HTTPAdapter):");
        out("    # The system's certificates and, when TORVANE_CA_FILE names a file, those in");
        out("    # it too; the server is always verified.");
        out("    def init_poolmanager(self, *args, **kwargs):");
        out("        context = ssl.create_default_context()");
        out("        ca_file = os.environ.get(\"TORVANE_CA_FILE\")")("        if ca_file:");
        out("            context.load_verify_locations(cafile=ca_file)");
        out("        kwargs[\"ssl_context\"] = context");
        out("        return super().init_poolmanager(*args, **kwargs)")();
    }
}

// Sends the call within the limits and prints the answer.
void WriteSend(TLines& out, const TCodeRequest& r) {
    // The lines written here refer to headers, query, body, limit, access_key and password, so
    // RenderPython must emit those names before calling this.
    out("session = requests.Session()");
    out("session.trust_env = False  # straight to the service, whatever proxy is set");
    if (r.https)
        out("session.mount(\"https://\", Verified())");
    // Removing the session's default Accept-Encoding keeps it out of the outgoing headers, leaving
    // only the recorded ones.
    out("session.headers.pop(\"Accept-Encoding\", None)");
    out("url = " + Literal(r.address) + (r.query.empty() ? "" : " + \"?\" + form(query)"));
    out("request = requests.Request(" + Literal(r.method) + ", url, headers=headers" +
        (r.hasBody ? ", data=form(body).encode(\"utf-8\")" : "") + ")");
    out("prepared = session.prepare_request(request)");
    out("prepared.url = url  # as built: requests would write %7E as \"~\"");
    // Both the key and its encoded form are hidden, because an error text may carry the URL, where
    // the key appears encoded. With only the key used, the list reads "[access_key,
    // encode(access_key), ]", which Python accepts. With no secret used, it is "[]".
    std::string secrets = "[";
    if (r.usesAccessKey)
        secrets += "access_key, encode(access_key), ";
    if (r.usesPassword)
        secrets += "password";
    out("secrets = " + secrets + "]");
    // After limit seconds, SIGALRM raises OutOfTime, which bounds the whole call including the
    // answer's download. The timeout tuple bounds only the connect at 20 seconds and leaves reads
    // unbounded. The timer is cleared once the answer is in.
    out("signal.signal(signal.SIGALRM, on_time)");
    out("signal.setitimer(signal.ITIMER_REAL, limit)");
    out("try:")("    response = session.send(prepared, timeout=(20, None))");
    out("except OutOfTime:");
    out("    fail(\"no complete answer within %g seconds (TORVANE_MAX_TIME)\" % limit)");
    out("except Exception as error:")("    fail(\"request failed: \" + hide(str(error), secrets))");
    out("signal.setitimer(signal.ITIMER_REAL, 0)");
    out("sys.stdout.buffer.write(response.content)");
    // The body goes to stdout whatever the status. The exit status is 0 for 2xx and 1 otherwise.
    // Failures reported through fail use status 1, and configuration errors use status 2.
    out("sys.exit(0 if 200 <= response.status_code < 300 else 1)");
}

} // namespace

// Writes the script top to bottom: preamble comments, imports (ssl and the adapters module only
// for https), the file path, the helpers, secrets from the environment, the limit, the file
// stream, the pair lists, the headers and the send. Python needs each name defined before the send
// lines use it, which fixes this order.
std::string RenderPython(const TCodeRequest& r, std::string_view run) {
    TLines out;
    WritePreamble(out, r, run, "# ");
    out("import base64")("import os")("import signal");
    if (r.https)
        out("import ssl");
    out("import sys")()("import requests");
    if (r.https)
        out("import requests.adapters");
    out();
    if (!r.filePath.empty())
        out("# The file this call sends.")("FILE_PATH = " + Literal(r.filePath))();
    WriteEncoding(out, r);
    WriteRunSupport(out, r);
    out();
    // A secret has no default: unset, nothing is sent.
    for (const auto& [used, name, variable] :
         {std::tuple{r.usesAccessKey, "access_key", "TORVANE_ACCESS_KEY"},
          std::tuple{r.usesPassword, "password", "TORVANE_BASIC_PASSWORD"}})
        if (used)
            out(std::string(name) + " = os.environ.get(\"" + variable +
                "\")")(std::string("if ") + name + " is None:")(std::string("    fail(\"") +
                                                                variable + " is not set\", 2)");
    // The limit is read before any file is opened or request made, so a bad TORVANE_MAX_TIME stops
    // the script first.
    out("limit = max_time()");
    if (!r.filePath.empty())
        out("with open(FILE_PATH, \"rb\") as file:")("    stream = base64_lines(file.read())");
    out();
    // The query list is always written, and form of an empty list gives "". The body list is
    // written only when the request has a body.
    WritePairList(out, "query", r.query, kPairs);
    if (r.hasBody)
        WritePairList(out, "body", r.body, kPairs);
    out()("headers = {");
    for (const auto& [name, value] : r.headers)
        out("    " + Literal(name) + ": " + Literal(value) + ",");
    // When the token is revealed, it is written as a literal. Otherwise the header is built at run
    // time from basicUser and TORVANE_BASIC_PASSWORD, for example user "ana" and password "pw"
    // give "Basic " plus the Base64 of "ana:pw". Basic credentials that are neither revealed nor
    // read from the password variable produce no Authorization header.
    if (r.basic && r.reveal)
        out("    \"Authorization\": " + Literal("Basic " + r.basicToken) + ",");
    else if (r.usesPassword)
        out("    \"Authorization\": \"Basic \" + base64.b64encode(")(
            "        (" + Literal(r.basicUser) +
            " + \":\" + password).encode(\"utf-8\", \"surrogateescape\")")(
            "    ).decode(\"ascii\"),");
    out("}")();
    WriteSend(out, r);
    return out.text();
}

} // namespace code_render
