// Value encoding, answer decoding, address building and settings: the pure parts.
#include "ClientFixture.h"

#include "api/uUrlEncode.h"
#include "api/uUtf8.h"
#include "client/uAddress.h"
#include "client/uSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace client_test {
namespace {

// Pairs one input with its exact expected output; both the encoder table and the lossy-decoder
// table use it.
struct TCase {
    std::string in, out;
};

// Spaces become "+", reserved and control bytes become upper-case %XX, the kept punctuation passes
// through, and multi-byte UTF-8 is escaped one byte at a time. The NUL row is built with an
// explicit length of 3 so the byte is not lost as a terminator.
TEST(UrlEncodeValue, Table) {
    const TCase cases[] = {
        {"", ""},
        {"Brisanto 1.0", "Brisanto+1.0"},
        {"[1;2]", "%5B1%3B2%5D"},
        {"\r\n", "%0D%0A"},
        {"Olá!", "Ol%C3%A1!"},
        {"\\n", "%5Cn"},
        {"!$'()*-.@_", "!$'()*-.@_"},
        {"AZaz09", "AZaz09"},
        {"~+=/&?#%\"", "%7E%2B%3D%2F%26%3F%23%25%22"},
        {std::string("a\0b", 3), "a%00b"},
        {"\x7F", "%7F"},
        {"😀", "%F0%9F%98%80"},
        {"  ", "++"},
        {",:;<>[]^`{|}", "%2C%3A%3B%3C%3E%5B%5D%5E%60%7B%7C%7D"},
    };
    // The streamed input names the failing row.
    for (const auto& c : cases)
        EXPECT_EQ(UrlEncodeValue(c.in), c.out) << "input: " << c.in;
}

// Every single byte comes out as itself only when it is one of the kept
// characters, as "+" for a space, and otherwise as an upper-case escape of itself.
TEST(UrlEncodeValue, EverySingleByte) {
    // The exact set the encoder must pass through unchanged. Tilde is absent, which agrees with
    // the table row that turns "~" into %7E.
    const std::string kept =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$'()*-.@_";
    // Covers all 256 values, NUL and bytes above 127 included, each sent on its own as a one-byte
    // string.
    for (int b = 0; b < 256; ++b) {
        // The byte travels as a char, so values above 127 reach the encoder with the same bit
        // pattern.
        const char c = static_cast<char>(b);
        const std::string out = UrlEncodeValue(std::string(1, c));
        // For NUL, find returns npos because the kept set contains no NUL, so NUL is checked in
        // the escape branch.
        if (kept.find(c) != std::string::npos) {
            EXPECT_EQ(out, std::string(1, c)) << b;
        } else if (c == ' ') {
            EXPECT_EQ(out, "+");
        } else {
            // Four chars hold '%', two hex digits and the terminator.
            char expected[4];
            // Formatting the int b rather than the char avoids sign extension. For example, b = 10
            // gives "%0A" and b = 255 gives "%FF", upper-case and zero-padded.
            std::snprintf(expected, sizeof expected, "%%%02X", b);
            EXPECT_EQ(out, expected) << b;
        }
    }
}

TEST(DecodeUtf8Lossy, Table) {
    // Each invalid piece must be replaced by these three bytes; building the expected outputs from
    // R lets each row count the replacements. A valid but truncated prefix gives one R, while
    // bytes that can never form a valid sequence give one R apiece, so the overlong three-byte
    // form gives three.
    const std::string R = "\xEF\xBF\xBD";
    const TCase cases[] = {
        {"", ""},
        {"{\"result\":\"ok\"}", "{\"result\":\"ok\"}"},
        {"Olá 😀 \xE2\x82\xAC", "Olá 😀 \xE2\x82\xAC"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\x80", R},                         // lone continuation byte
        {"a\xFFz", "a" + R + "z"},           // never valid
        {"\xC3", R},                         // truncated at the end
        {"\xC3(", R + "("},                  // next byte not a continuation
        {"\xC0\x80", R + R},                 // overlong two-byte form
        {"\xE0\x80\x80", R + R + R},         // overlong three-byte form
        {"\xED\xA0\x80", R + R + R},         // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R}, // above U+10FFFF
        {"\xF5\x80", R + R},                 // lead byte out of range
        {"\xE2\x82", R},                     // maximal subpart: one replacement
        {"\xF0\x9F\x98", R},                 // truncated emoji
        {"\xF0\x9F\x98"
         "a",
         R + "a"},                                    // broken emoji inside text
        {"\xE2\x82\xAC\xE2\x82", "\xE2\x82\xAC" + R}, // valid then truncated
    };
    // Valid input, an embedded NUL included, must come back byte for byte.
    for (const auto& c : cases)
        EXPECT_EQ(DecodeUtf8Lossy(c.in), c.out) << "input: " << c.in;
}

// Only plain ASCII decimal digits with a value from 1 to 65535 are accepted, and leading zeros are
// allowed ("0080" gives 80). A sign, surrounding whitespace, a trailing CR LF, any other
// character, full-width digits, or a value far beyond the range all give nullopt, so large values
// must not wrap.
TEST(ParsePortText, Table) {
    const struct {
        std::string text;
        // nullopt marks rejection, and the optionals are compared whole, so a rejected text must
        // not come back as 0.
        std::optional<unsigned> port;
    } cases[] = {
        {"13005", 13005u},
        {"1", 1u},
        {"65535", 65535u},
        {"0080", 80u},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {"99999999999999", std::nullopt},
        {"99999999999999999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"+80", std::nullopt},
        {" 80", std::nullopt},
        {"80 ", std::nullopt},
        {"80\r\n", std::nullopt},
        {"1@elsewhere:80", std::nullopt},
        {"80/x?", std::nullopt},
        {"80#", std::nullopt},
        {"８０", std::nullopt}, // full-width digits
        {"abc", std::nullopt},
    };
    // The brackets expose leading or trailing whitespace in a failing text.
    for (const auto& c : cases)
        EXPECT_EQ(ParsePortText(c.text), c.port) << "port text: [" << c.text << "]";
}

TEST(BuildServiceAddress, Table) {
    const struct {
        std::string host, port, url;
    } cases[] = {
        {"127.0.0.1", "13005", "http://127.0.0.1:13005/services/check_credits?"},
        {"127.0.0.1", "0080", "http://127.0.0.1:80/services/check_credits?"},
        {"127.0.0.1", "", "http://127.0.0.1/services/check_credits?"},
        {"127.0.0.1", "1@elsewhere:80", "http://127.0.0.1/services/check_credits?"},
        {"127.0.0.1", "80/x?", "http://127.0.0.1/services/check_credits?"},
        {"127.0.0.1", " 80", "http://127.0.0.1/services/check_credits?"},
        {"127.0.0.1", "-1", "http://127.0.0.1/services/check_credits?"},
        {"127.0.0.1", "65536", "http://127.0.0.1/services/check_credits?"},
        {"127.0.0.1", "99999999999999", "http://127.0.0.1/services/check_credits?"},
        {"service.example", "8080", "http://service.example:8080/services/check_credits?"},
        {"::1", "13005", "http://[::1]:13005/services/check_credits?"},
        {"[::1]", "13005", "http://[::1]:13005/services/check_credits?"},
        {"fe80::1", "", "http://[fe80::1]/services/check_credits?"},
        {"::ffff:10.0.0.1", "1", "http://[::ffff:10.0.0.1]:1/services/check_credits?"},
        {"1:2:3:4:5:6:7:8", "1", "http://[1:2:3:4:5:6:7:8]:1/services/check_credits?"},
        {"my_host-1.example", "1", "http://my_host-1.example:1/services/check_credits?"},
    };
    // The path, trailing "?" included, is appended as given.
    for (const auto& c : cases)
        EXPECT_EQ(BuildServiceAddress(c.host, c.port, "/services/check_credits?"), c.url)
            << c.host << " / " << c.port;
}

// Each host here is empty, holds a character that would move URL parts (@ / ? # or a space), has
// unbalanced brackets, is malformed IPv6, or carries a zone suffix. Each must throw instead of
// producing an address.
TEST(BuildServiceAddress, RefusesHostsThatReshapeTheAddress) {
    for (const std::string host :
         {"", "user@evil", "evil/path", "evil?q", "evil#f", "a b", "[::1", "1::2::3",
          "1:2:3:4:5:6:7:8:9", "[name]", "::1.2.3", "fe80::1%eth0", "12345::1"}) {
        try {
            BuildServiceAddress(host, "80", "/x?");
            // This is reached only if nothing was thrown. Any exception of another type escapes
            // and fails the test.
            ADD_FAILURE() << "accepted host " << host;
        } catch (const ETorvaneError& e) {
            // The whole message is compared, and the host is quoted exactly as given.
            EXPECT_EQ(std::string(e.what()),
                      "Endereço do serviço inválido em TORVANE_HOST: \"" + host + "\"");
        }
    }
}

class SettingsTest : public ClientTest {};

TEST_F(SettingsTest, DefaultsWhenUnset) {
    // Settings are read at this call, so anything set through env before it is seen.
    const auto s = TConnectionSettings::FromEnvironment();
    EXPECT_EQ(s.Host, "127.0.0.1");
    EXPECT_EQ(s.User, "user");
    EXPECT_EQ(s.Password, "zqv");
}

TEST_F(SettingsTest, EnvironmentOverrides) {
    env.Set("TORVANE_HOST", "service.example");
    env.Set("TORVANE_BASIC_USER", "alice");
    // A colon inside the password must survive whole and not be split off.
    env.Set("TORVANE_BASIC_PASSWORD", "s3cr:et");
    const auto s = TConnectionSettings::FromEnvironment();
    EXPECT_EQ(s.Host, "service.example");
    EXPECT_EQ(s.User, "alice");
    EXPECT_EQ(s.Password, "s3cr:et");
}

// An empty host counts as unset and falls back to the default host. Empty user and password values
// are kept as given and are not replaced by defaults.
TEST_F(SettingsTest, EmptyHostFallsBackButEmptyCredentialsStay) {
    env.Set("TORVANE_HOST", "");
    env.Set("TORVANE_BASIC_USER", "");
    env.Set("TORVANE_BASIC_PASSWORD", "");
    const auto s = TConnectionSettings::FromEnvironment();
    EXPECT_EQ(s.Host, "127.0.0.1");
    EXPECT_EQ(s.User, "");
    EXPECT_EQ(s.Password, "");
}

} // namespace
} // namespace client_test
