// The line-broken Base64 text must decode back to the input, keep its lines at
// 76 characters with CR LF after every full one, and have the exact length.
#include "tools/uBase64.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = EncodeBase64Lines(data, size);

    std::string joined;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t eol = text.find("\r\n", pos);
        const std::size_t end = eol == std::string::npos ? text.size() : eol;
        const std::size_t line = end - pos;
        if (eol != std::string::npos ? line != 76 : (line == 0 || line > 76))
            std::abort();
        joined.append(text, pos, line);
        pos = eol == std::string::npos ? text.size() : eol + 2;
    }
    if (joined.size() != (size + 2) / 3 * 4)
        std::abort();
    if (size > 0 && size % 57 == 0 && text.compare(text.size() - 2, 2, "\r\n") != 0)
        std::abort();

    std::string decoded(joined.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                  reinterpret_cast<const unsigned char*>(joined.data()),
                                  static_cast<int>(joined.size()));
    if (n < 0)
        std::abort();
    // EVP_DecodeBlock keeps the padding bytes as zeros; drop them.
    decoded.resize(size);
    if (decoded != std::string(reinterpret_cast<const char*>(data), size))
        std::abort();
    return 0;
}
