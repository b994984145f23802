#include "shell/uMemo.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

namespace {

// Each line break of the text (CR LF, CR or LF) becomes one LF, the only break
// that the widget's document keeps as a single block boundary.
QString ToWidgetBreaks(const QString& Text) {
    if (!Text.contains(QLatin1Char('\r')))
        return Text;
    QString Result;
    Result.reserve(Text.size());
    const qsizetype Size = Text.size();
    for (qsizetype I = 0; I < Size; ++I) {
        const QChar C = Text.at(I);
        if (C == QLatin1Char('\r')) {
            Result.append(QLatin1Char('\n'));
            if (I + 1 < Size && Text.at(I + 1) == QLatin1Char('\n'))
                ++I;
        } else {
            Result.append(C);
        }
    }
    return Result;
}

} // namespace

QStringList MemoLines(const QPlainTextEdit* Memo) {
    QStringList Lines;
    const QTextDocument* Document = Memo->document();
    if (Document->isEmpty())
        return Lines;
    Lines.reserve(Document->blockCount());
    // Block texts are taken raw: toPlainText() would turn no-break spaces into
    // plain blanks.
    for (QTextBlock Block = Document->begin(); Block.isValid(); Block = Block.next())
        Lines.append(Block.text());
    return Lines;
}

QString MemoText(const QPlainTextEdit* Memo) {
    return MemoLines(Memo).join(QStringLiteral("\r\n"));
}

void SetMemoText(QPlainTextEdit* Memo, const QString& Text) {
    Memo->setPlainText(ToWidgetBreaks(Text));
}
