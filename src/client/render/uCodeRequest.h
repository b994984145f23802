#pragma once
// What every language's program is written from: the recorded request taken
// apart once into its address, its query and form pairs (values decoded, the
// key and the file's Base64 told apart) and the headers to send. The
// renderers only spell this in their language; the wire rules stay here and
// in the client.
#include "client/uRender.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace code_render {

enum class EPairKind {
    Text,       // a value the program writes as a literal and encodes
    AccessKey,  // the access key: the variable, or the key as typed when revealed
    FileBase64, // the file's Base64, built by the program and sent without encoding
    Encoded,    // a value that is not UTF-8 text: its wire form, sent as it is
};

struct TPair {
    std::string key;   // as on the wire (the API's spelling)
    std::string value; // decoded UTF-8; for Encoded, as on the wire; for FileBase64, unused
    EPairKind kind = EPairKind::Text;
};

struct TCodeRequest {
    std::string operation; // "Enviar_Mensagem"; may be empty for a foreign record
    std::string method;    // "GET" or "POST"
    std::string address;   // "http://127.0.0.1:13005/services/message_send", no query
    bool https = false;    // the address is https: the program takes TORVANE_CA_FILE
    std::vector<TPair> query;
    std::vector<TPair> body;
    bool hasBody = false;
    // Headers besides Host, Authorization and the length, in the order sent.
    std::vector<std::pair<std::string, std::string>> headers;
    bool basic = false; // the call carried HTTP Basic credentials
    std::string basicUser;
    std::string basicToken; // Base64 of "user:password", only when revealed
    bool reveal = false;
    bool usesAccessKey = false; // a pair reads TORVANE_ACCESS_KEY
    bool usesPassword = false;  // the credentials read TORVANE_BASIC_PASSWORD
    std::string filePath;       // the file a file send reads; empty when none
};

TCodeRequest DecodeRequest(const TExchange& exchange, const TRenderOptions& options);

// The first comment lines of every program: the call, how to run it, where the
// secrets come from. Lines without the comment marker.
std::vector<std::string> Preamble(const TCodeRequest& request, std::string_view run);

// The code points of UTF-8 text; ill-formed bytes read as U+FFFD.
std::vector<std::uint32_t> CodePoints(std::string_view text);

// A code point a program's source may hold as it is inside a string literal:
// printable and not one that changes how the line reads (line and paragraph
// separators, bidirectional controls, invisible format characters).
bool PrintableAsIs(std::uint32_t codePoint);

// "\u00E9"-style hexadecimal, `digits` wide, upper case.
std::string Hex(std::uint32_t value, int digits);
// The UTF-8 bytes of one code point.
std::string Utf8(std::uint32_t codePoint);

// One program's text, line by line with indentation.
class TLines {
public:
    TLines& operator()(std::string_view line = {});
    std::string text() const { return FText; }

private:
    std::string FText;
};

} // namespace code_render
