#include "shell/uMemo.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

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

namespace {

// A line of N characters with commas now and then, as a JSON answer has.
QString LongLine(qsizetype N, QChar Fill = QLatin1Char('x')) {
    QString Line(N, Fill);
    for (qsizetype I = 37; I < N; I += 61)
        Line[I] = QLatin1Char(',');
    return Line;
}

} // namespace

// An answer memo holds long lines in pieces of its own, yet reads back, and
// copies, exactly what was set.
TEST(AnswerMemo, LongLinesReadBackAndCopyUnchanged) {
    const qsizetype Piece = TAnswerMemo::PieceLength;
    QString Astral; // a pair at every position, so a cut can only fall between pairs
    for (qsizetype I = 0; I < Piece; ++I)
        Astral += QString::fromUtf8("\xF0\x9F\x98\x80");
    const struct {
        const char* Name;
        QString Text;
        int MinBlocks;
    } Cases[] = {
        {"short lines stay one block each", QStringLiteral("a\nb"), 2},
        {"a line of exactly one piece", QString(Piece, QLatin1Char('y')), 1},
        {"one line of five megabytes", LongLine(5'000'000), 5'000'000 / Piece},
        {"long lines between short ones",
         "a\r\n" + LongLine(3 * Piece) + "\r\n\r\nb\r\n" + LongLine(Piece + 1) + "\r\n", 8},
        {"no comma or blank to break at", QString(3 * Piece, QLatin1Char('z')), 3},
        {"surrogate pairs", Astral, 2},
    };
    TAnswerMemo Memo;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        SetMemoText(&Memo, Case.Text);
        EXPECT_GE(Memo.document()->blockCount(), Case.MinBlocks);
        for (QTextBlock B = Memo.document()->begin(); B.isValid(); B = B.next())
            ASSERT_LE(B.length() - 1, Piece);
        QString Expected = Case.Text;
        Expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        EXPECT_EQ(MemoText(&Memo),
                  QString(Expected).replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
        EXPECT_EQ(MemoLines(&Memo), Expected.split(QLatin1Char('\n')));

        Memo.selectAll();
        Memo.copy();
        EXPECT_EQ(QApplication::clipboard()->text(), Expected);
    }

    // A selection that starts and ends inside pieces copies just its characters.
    // With nothing to break at, the pieces are full: document positions run one
    // ahead of the line's for each piece separator passed.
    QString Line;
    for (qsizetype I = 0; I < 3 * Piece; ++I)
        Line += QLatin1Char('a' + I % 26);
    SetMemoText(&Memo, Line);
    QTextCursor Cursor(Memo.document());
    Cursor.setPosition(Piece - 10);
    Cursor.setPosition(2 * Piece + 20, QTextCursor::KeepAnchor);
    Memo.setTextCursor(Cursor);
    Memo.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), Line.mid(Piece - 10, Piece + 28));
}

// Any other memo keeps every block it is given.
TEST(AnswerMemo, PlainMemosAreLeftAsTheyAre) {
    QPlainTextEdit Memo;
    SetMemoText(&Memo, LongLine(3 * TAnswerMemo::PieceLength));
    EXPECT_EQ(Memo.document()->blockCount(), 1);
}

// Replacing a form's memo keeps its name, settings, layout slot and buddy.
TEST(AnswerMemo, TakesTheFormMemosPlace) {
    QWidget Form;
    auto* Layout = new QVBoxLayout(&Form);
    auto* Caption = new QLabel(QStringLiteral("Retorno:"), &Form);
    auto* Before = new QPlainTextEdit(&Form);
    auto* After = new QPlainTextEdit(&Form);
    Before->setObjectName(QStringLiteral("memService"));
    Before->setReadOnly(true);
    Before->setTabChangesFocus(true);
    Before->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background-color: rgb(215, 228, 242); }"));
    Caption->setBuddy(Before);
    Layout->addWidget(Caption);
    Layout->addWidget(Before);
    Layout->addWidget(After);

    TAnswerMemo* Memo = TAnswerMemo::Replace(Before);
    EXPECT_EQ(Form.findChild<QPlainTextEdit*>(QStringLiteral("memService")), Memo);
    EXPECT_EQ(Form.findChildren<QPlainTextEdit*>().size(), 2);
    EXPECT_TRUE(Memo->isReadOnly());
    EXPECT_TRUE(Memo->tabChangesFocus());
    EXPECT_EQ(Memo->styleSheet(),
              QStringLiteral("QPlainTextEdit { background-color: rgb(215, 228, 242); }"));
    EXPECT_EQ(Layout->indexOf(Memo), 1);
    EXPECT_EQ(Caption->buddy(), Memo);
}
