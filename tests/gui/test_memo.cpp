#include "shell/uMemo.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

TEST(MemoText, EveryLineBreakIsOneBreakAndReadsBackAsCrLf) {
    struct TCase {
        const char* Set;
        QStringList Lines;
        const char* Read;
    };
    const TCase Cases[] = {
        {"", {}, ""},
        {"um", {"um"}, "um"},
        {"a\rb", {"a", "b"}, "a\r\nb"},
        {"a\nb", {"a", "b"}, "a\r\nb"},
        {"a\r\nb", {"a", "b"}, "a\r\nb"},
        {"a\n\rb", {"a", "", "b"}, "a\r\n\r\nb"},
        {"a\r\r\nb\n", {"a", "", "b", ""}, "a\r\n\r\nb\r\n"},
        {"\\n fica", {"\\n fica"}, "\\n fica"},
        {"sem\xC2\xA0quebra", {"sem\xC2\xA0quebra"}, "sem\xC2\xA0quebra"},
    };
    QPlainTextEdit Memo;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Read);
        SetMemoText(&Memo, QString::fromUtf8(Case.Set));
        EXPECT_EQ(MemoLines(&Memo), Case.Lines);
        EXPECT_EQ(MemoText(&Memo), QString::fromUtf8(Case.Read));
    }
}
