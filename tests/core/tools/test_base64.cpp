// The program's one Base64 and its one ASCII case folding.
#include "tools/uAsciiCase.h"
#include "tools/uBase64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace {

TEST(Base64, EncodesTheStandardVectorsAndEveryByte) {
    // RFC 4648, section 10.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(EncodeBase64(bytes), text) << bytes;
    EXPECT_EQ(EncodeBase64(std::string("\xFB\xFF\x00", 3)), "+/8A");
}

// The line-broken form is the one-line text cut into lines of 76 characters.
TEST(Base64, LinesAreTheOneLineTextBrokenEvery76Characters) {
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        bytes.push_back(static_cast<char>(i * 7));
    for (std::size_t size : {0, 1, 56, 57, 58, 114, 300}) {
        const std::string part = bytes.substr(0, size);
        std::string expected;
        const std::string line = EncodeBase64(part);
        // CR LF after every full line of 57 bytes, the last one too.
        for (std::size_t at = 0, bytesAt = 0; at < line.size(); at += 76, bytesAt += 57)
            expected += line.substr(at, 76) + (bytesAt + 57 <= size ? "\r\n" : "");
        EXPECT_EQ(EncodeBase64Lines(reinterpret_cast<const unsigned char*>(part.data()), size),
                  expected)
            << size;
    }
}

// Only padded text of the standard alphabet decodes; nothing is skipped.
TEST(Base64, DecodesOnlyPaddedStandardText) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"QQ=", std::nullopt},
        {"Q===", std::nullopt},
        {"QQ==QUJD", std::nullopt},
        {"Q=Q=", std::nullopt},
        {"QU J", std::nullopt},
        {"QUJ-", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(DecodeBase64(text), expected) << text;
    const std::string bytes("\x00\x01\xFE\xFF hello\r\n", 11);
    EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes);
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(IsAsciiCaseEqual("Content-TYPE", "content-type"));
    EXPECT_FALSE(IsAsciiCaseEqual("key", "keys"));
    // Bytes above 127 are never folded, whatever the locale.
    EXPECT_FALSE(IsAsciiCaseEqual("\xC3\x89", "\xC3\xA9"));
    EXPECT_EQ(AsciiLowered("HTTP://Host:80\xC3\x89"), "http://host:80\xC3\x89");
    EXPECT_TRUE(IsAsciiCaseLess("accept", "Content-Type"));
    EXPECT_FALSE(IsAsciiCaseLess("HOST", "host"));
    // Bytes compare as unsigned: a non-ASCII byte sorts after every ASCII one.
    EXPECT_TRUE(IsAsciiCaseLess("Z", "\xC3"));
}

} // namespace
