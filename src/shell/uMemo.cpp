#include "shell/uMemo.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QMetaProperty>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>
#include <vector>

namespace {

// The user state of a block that continues the line of the block before it.
constexpr int ContinuedLine = 1;

// Each line break of the text (CR LF, CR or LF) becomes one LF, the only break
// that the widget's document keeps as a single block boundary.
QString ToWidgetBreaks(QString Text) {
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

// Where the piece of a long line that starts at Start ends: after the last
// comma or blank of its final stretch, where a word wrap would break it too,
// else at the full length; never between the halves of a surrogate pair.
qsizetype PieceEnd(const QString& Text, qsizetype Start) {
    constexpr qsizetype Stretch = 200;
    const qsizetype Full = Start + TAnswerMemo::PieceLength;
    for (qsizetype I = Full; I > Full - Stretch; --I) {
        const QChar C = Text.at(I - 1);
        if (C == QLatin1Char(',') || C == QLatin1Char(' '))
            return I;
    }
    return Text.at(Full - 1).isHighSurrogate() ? Full - 1 : Full;
}

bool HasLongLine(const QString& Text) {
    qsizetype Start = 0;
    while (Start < Text.size()) {
        qsizetype End = Text.indexOf(QLatin1Char('\n'), Start);
        if (End < 0)
            End = Text.size();
        if (End - Start > TAnswerMemo::PieceLength)
            return true;
        Start = End + 1;
    }
    return false;
}

// Text (LF breaks only) into an answer memo, long lines in pieces; the text is
// let go of once they are made.
void SetPieces(TAnswerMemo* Memo, QString Text) {
    if (!HasLongLine(Text)) {
        Memo->setPlainText(Text);
        return;
    }
    QString Pieces;
    Pieces.reserve(Text.size() + Text.size() / (TAnswerMemo::PieceLength / 2) + 1);
    std::vector<int> Continued; // block numbers, ascending
    int Block = 0;
    qsizetype Start = 0;
    for (;;) {
        qsizetype End = Text.indexOf(QLatin1Char('\n'), Start);
        const bool Last = End < 0;
        if (Last)
            End = Text.size();
        while (End - Start > TAnswerMemo::PieceLength) {
            const qsizetype Cut = PieceEnd(Text, Start);
            Pieces.append(QStringView(Text).sliced(Start, Cut - Start));
            Pieces.append(QLatin1Char('\n'));
            Continued.push_back(++Block);
            Start = Cut;
        }
        Pieces.append(QStringView(Text).sliced(Start, End - Start));
        if (Last)
            break;
        Pieces.append(QLatin1Char('\n'));
        ++Block;
        Start = End + 1;
    }
    Text = QString();
    Memo->setPlainText(Pieces);
    QTextBlock Current = Memo->document()->begin();
    int Number = 0;
    for (const int Wanted : Continued) {
        for (; Number < Wanted; ++Number)
            Current = Current.next();
        Current.setUserState(ContinuedLine);
    }
}

// Text (LF breaks only) into any memo.
void SetWidgetText(QPlainTextEdit* Memo, QString Text) {
    if (auto* Answer = qobject_cast<TAnswerMemo*>(Memo))
        SetPieces(Answer, std::move(Text));
    else
        Memo->setPlainText(Text);
}

// The document's text from Start to End, each line as set.
QString TextBetween(const QTextDocument* Document, int Start, int End) {
    QString Text;
    for (QTextBlock Block = Document->findBlock(Start); Block.isValid(); Block = Block.next()) {
        if (Block.position() > End)
            break;
        if (Block.position() > Start && Block.userState() != ContinuedLine)
            Text.append(QLatin1Char('\n'));
        const int From = std::max(Start, Block.position()) - Block.position();
        const int To = std::min(End, Block.position() + Block.length() - 1) - Block.position();
        if (To > From)
            Text.append(QStringView(Block.text()).sliced(From, To - From));
    }
    return Text;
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
    for (QTextBlock Block = Document->begin(); Block.isValid(); Block = Block.next()) {
        if (Block.userState() == ContinuedLine && !Lines.isEmpty())
            Lines.last().append(Block.text());
        else
            Lines.append(Block.text());
    }
    return Lines;
}

QString MemoText(const QPlainTextEdit* Memo) {
    return MemoLines(Memo).join(QStringLiteral("\r\n"));
}

void SetMemoText(QPlainTextEdit* Memo, QString Text) {
    SetWidgetText(Memo, ToWidgetBreaks(std::move(Text)));
}

TMemoLooks MemoLooks(const QPlainTextEdit* Memo) {
    const QTextDocument* Document = Memo->document();
    return {Document->defaultFont(), Document->defaultTextOption(), Document->documentMargin(),
            Document->isUndoRedoEnabled()};
}

std::unique_ptr<QTextDocument> MemoDocument(const QString& Text, const TMemoLooks& Looks) {
    auto Document = std::make_unique<QTextDocument>();
    // The looks and the layout come before the text: each change of looks
    // afterwards would go over every block again.
    Document->setDefaultFont(Looks.Font);
    Document->setDocumentMargin(Looks.Margin);
    Document->setDefaultTextOption(Looks.Option);
    Document->setDocumentLayout(new QPlainTextDocumentLayout(Document.get()));
    // Nothing to undo in a text that is set whole, as with SetMemoText.
    Document->setUndoRedoEnabled(false);
    Document->setPlainText(ToWidgetBreaks(Text));
    Document->setUndoRedoEnabled(Looks.UndoRedo);
    // The memo, once given the document, goes over every block's layout; made
    // here, the layouts need only be emptied there.
    for (QTextBlock Block = Document->begin(); Block.isValid(); Block = Block.next())
        Block.layout();
    Document->moveToThread(QCoreApplication::instance()->thread());
    return Document;
}

void SetMemoDocument(QPlainTextEdit* Memo, std::unique_ptr<QTextDocument> Document) {
    const QPointer<QTextDocument> Previous(Memo->document());
    QTextDocument* New = Document.release();
    New->setParent(Memo); // released with the memo, or with the next document
    Memo->setDocument(New);
    // The widget keeps a document of its own making; one it was given stays
    // the giver's, here the memo's.
    if (Previous && Previous != New)
        delete Previous.data();
}

TAnswerMemo::TAnswerMemo(QWidget* Parent) : QPlainTextEdit(Parent) {}

TAnswerMemo* TAnswerMemo::Replace(QPlainTextEdit* Memo) {
    QWidget* Parent = Memo->parentWidget();
    auto* Answer = new TAnswerMemo(Parent);
    // What the window's form set on the memo; inherited looks stay inherited.
    const QMetaObject& Meta = QPlainTextEdit::staticMetaObject;
    for (int I = 0; I < Meta.propertyCount(); ++I) {
        const QMetaProperty Property = Meta.property(I);
        const QByteArray Name = Property.name();
        if (!Property.isWritable() || !Property.isDesignable() ||
            (Name == "font" && !Memo->testAttribute(Qt::WA_SetFont)) ||
            (Name == "palette" && !Memo->testAttribute(Qt::WA_SetPalette)) ||
            (Name == "locale" && !Memo->testAttribute(Qt::WA_SetLocale)) ||
            (Name == "cursor" && !Memo->testAttribute(Qt::WA_SetCursor)) || Name == "plainText" ||
            Name == "documentTitle")
            continue;
        Property.write(Answer, Property.read(Memo));
    }
    if (Parent && Parent->layout())
        delete Parent->layout()->replaceWidget(Memo, Answer); // the memo's old layout item
    if (Parent)
        for (QLabel* Label : Parent->window()->findChildren<QLabel*>())
            if (Label->buddy() == Memo)
                Label->setBuddy(Answer);
    QWidget::setTabOrder(Memo, Answer);
    Answer->setVisible(!Memo->isHidden());
    delete Memo;
    return Answer;
}

QMimeData* TAnswerMemo::createMimeDataFromSelection() const {
    const QTextCursor Cursor = textCursor();
    auto* Data = new QMimeData;
    Data->setText(TextBetween(document(), Cursor.selectionStart(), Cursor.selectionEnd()));
    return Data;
}
