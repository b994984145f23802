// The masking of echoed secrets on any key, token and text: no crash, no read
// past a text, and a text that is nothing but a secret comes out as its
// placeholder alone. Input: key, token and text, separated by NUL bytes.
#include "client/uMasking.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const auto take = [&rest] {
        const std::size_t end = rest.find('\0');
        const std::string_view part = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        return std::string(part);
    };
    TSecretValues values;
    values.accessKey = take();
    values.basicToken = take();
    const std::string text(rest);
    const TEchoMask mask(values);

    std::string scratch;
    const std::string scrubbed = mask.Scrubbed(text);
    if (std::string(mask.ScrubbedView(text, scratch)) != scrubbed)
        std::abort();
    TPieces pieces;
    if (!mask.AddScrubbed(pieces, text) && scrubbed != text)
        std::abort();
    if (!values.accessKey->empty() && mask.Scrubbed(*values.accessKey) != "{{TORVANE_ACCESS_KEY}}")
        std::abort();
    return 0;
}
