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

TEST(MemoBuffer, WritesOnFlushAndWhenLeftByAFailure) {
    QPlainTextEdit Memo;
    SetMemoText(&Memo, QStringLiteral("antes"));
    {
        TMemoBuffer Buffer(&Memo);
        Buffer.Add(QStringLiteral("um"));
        Buffer.Add(QStringLiteral("dois\rtrês"));
        EXPECT_EQ(MemoText(&Memo), QStringLiteral("antes"));
        Buffer.Flush();
        EXPECT_EQ(MemoLines(&Memo), (QStringList{"um", "dois", "três"}));
        Buffer.SetText(QStringLiteral("x\r\ny"));
        Buffer.Add(QString());
    }
    EXPECT_EQ(MemoText(&Memo), QStringLiteral("x\r\ny\r\n"));

    try {
        TMemoBuffer Buffer(&Memo);
        Buffer.Add(QStringLiteral("parcial"));
        throw std::runtime_error("falha");
    } catch (const std::runtime_error&) {
        EXPECT_EQ(MemoText(&Memo), QStringLiteral("parcial"));
    }
}
