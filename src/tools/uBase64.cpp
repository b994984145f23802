#include "tools/uBase64.h"

#include "libraries/uCryptoApi.h"
#include "tools/uMemoryAdvice.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

std::string EncodeBase64(std::string_view bytes) {
    // EVP_EncodeBlock takes an int length, so a huge input goes in parts of
    // whole three-byte groups.
    constexpr std::size_t kPart = std::size_t{3} << 28;
    const std::size_t length = (bytes.size() + 2) / 3 * 4;
    // One more for the NUL that EVP_EncodeBlock writes after its text.
    std::string out(length + 1, '\0');
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    for (std::size_t at = 0; at < bytes.size(); at += kPart) {
        const std::size_t n = std::min(kPart, bytes.size() - at);
        to += Crypto().EVP_EncodeBlock(
            to, reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n));
    }
    out.resize(length);
    return out;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value, so that a group of three bytes
// takes two look-ups instead of four: a file's content is megabytes, and this
// outruns EVP_EncodeBlock there.
struct TPairTable {
    char Pairs[4096][2];
    constexpr TPairTable() : Pairs() {
        for (int v = 0; v < 4096; ++v) {
            Pairs[v][0] = kAlphabet[v >> 6];
            Pairs[v][1] = kAlphabet[v & 63];
        }
    }
};
constexpr TPairTable kPairs;

// Encodes Groups full groups of three bytes; returns the end of the output.
char* EncodeGroups(const unsigned char* In, std::size_t Groups, char* Out) {
    for (std::size_t g = 0; g < Groups; ++g, In += 3, Out += 4) {
        const unsigned v = (unsigned{In[0]} << 16) | (unsigned{In[1]} << 8) | In[2];
        std::memcpy(Out, kPairs.Pairs[v >> 12], 2);
        std::memcpy(Out + 2, kPairs.Pairs[v & 0xFFF], 2);
    }
    return Out;
}

} // namespace

std::string EncodeBase64Lines(const unsigned char* data, std::size_t size) {
    constexpr std::size_t kLineBytes = 57; // 19 groups, 76 characters
    constexpr std::size_t kLineChars = 78; // with CR LF
    constexpr std::size_t kBlockLines = 256;
    const std::size_t length = (size + 2) / 3 * 4 + 2 * (size / kLineBytes);
    // Reserved once at its exact size and filled by appending small blocks
    // that stay in the cache, so that each page of the text is written once.
    std::string text;
    text.reserve(length);
    AdviseLargeBuffer(text.data(), length);
    char block[kBlockLines * kLineChars];
    const unsigned char* in = data;
    std::size_t left = size;
    while (left >= kLineBytes) {
        char* out = block;
        for (std::size_t line = 0; line < kBlockLines && left >= kLineBytes; ++line) {
            out = EncodeGroups(in, kLineBytes / 3, out);
            *out++ = '\r';
            *out++ = '\n';
            in += kLineBytes;
            left -= kLineBytes;
        }
        text.append(block, static_cast<std::size_t>(out - block));
    }
    char* out = EncodeGroups(in, left / 3, block);
    in += left / 3 * 3;
    left %= 3;
    if (left > 0) {
        const unsigned char tail[3] = {in[0], static_cast<unsigned char>(left > 1 ? in[1] : 0), 0};
        out = EncodeGroups(tail, 1, out);
        out[-1] = '=';
        if (left == 1)
            out[-2] = '=';
    }
    text.append(block, static_cast<std::size_t>(out - block));
    return text;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        const std::string_view alphabet = kAlphabet;
        for (std::size_t i = 0; i < alphabet.size(); ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
        return t;
    }();
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int v = table[static_cast<unsigned char>(c)];
            if (c == '=' && last && k >= 4 - padding)
                v = 0;
            if (v < 0)
                return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<char>((group >> 16) & 0xFF));
        if (!last || padding < 2)
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (!last || padding < 1)
            out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}
