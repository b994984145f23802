// The strict UTF-8 check, with each kind of sequence at every offset of the
// sixteen-byte blocks it reads, and two sequences side by side across them.
#include <string>

#include <gtest/gtest.h>

#include "api/uUtf8.h"

namespace {

struct Sequence {
    const char* bytes;
    bool valid;
};

const Sequence kSequences[] = {
    {"\xC3\xA9", true},         {"\xE2\x82\xAC", true},     {"\xF0\x9F\x98\x80", true},
    {"\xF4\x8F\xBF\xBF", true}, {"\xEF\xBF\xBF", true},     {"\xE0\xA0\x80", true},
    {"\x80", false},            {"\xBF", false},            {"\xC0\xAF", false},
    {"\xC1\xBF", false},        {"\xE0\x9F\xBF", false},    {"\xED\xA0\x80", false},
    {"\xF0\x8F\xBF\xBF", false}, {"\xF4\x90\x80\x80", false}, {"\xF5\x80\x80\x80", false},
    {"\xFF", false},            {"\xE2\x82", false},        {"\xC3", false},
    {"\xF0\x9F\x98", false},    {"\xC3\xA9\xA9", false},
};

TEST(Utf8, EverySequenceAtEveryBlockOffset) {
    for (const Sequence& s : kSequences)
        for (std::size_t at = 0; at < 40; ++at) {
            std::string text(48, 'a');
            text.insert(at, s.bytes);
            EXPECT_EQ(IsValidUtf8(text), s.valid) << testing::PrintToString(text) << " at " << at;
            // Cut right after the sequence: an unfinished one may not reach past the end.
            const std::string cut = text.substr(0, at + std::string(s.bytes).size());
            EXPECT_EQ(IsValidUtf8(cut), s.valid) << testing::PrintToString(cut);
            // After a valid sequence in the same block.
            const std::string pair = std::string(at % 16, 'a') + "\xC3\xA9" + s.bytes + text;
            EXPECT_EQ(IsValidUtf8(pair), s.valid) << testing::PrintToString(pair);
        }
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8(std::string(100, 'x')));
}

} // namespace
