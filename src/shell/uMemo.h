#pragma once
// The memo's whole text as the rest of the program sees it: lines joined by
// CR LF, whatever the platform. Setting it treats every CR, LF and CR LF as a
// line break, so a text read back equals the text set once its breaks are CR LF.
// A text handed over (moved in) is let go of as soon as the memo has made what
// it keeps from it, so that an answer of megabytes is not held once more while
// the memo's document takes its own copy.
#include <QFont>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTextOption>

#include <memory>

class QTextDocument;

QString MemoText(const QPlainTextEdit* Memo);
void SetMemoText(QPlainTextEdit* Memo, QString Text);
// The memo's lines as they stand (an empty memo has none).
QStringList MemoLines(const QPlainTextEdit* Memo);

// Filling a plain memo with hundreds of thousands of lines builds as many
// blocks, which would hold the window's thread for most of a second. Any
// thread may therefore build the memo's future document from Text (same line
// breaks as SetMemoText) with the looks that MemoLooks took from the memo on
// the window's thread; it comes back owned by the application's thread, and
// SetMemoDocument then puts it in the memo (window's thread only), which ends
// with the text that SetMemoText would have given. Not for TAnswerMemo.
struct TMemoLooks {
    QFont Font;
    QTextOption Option;
    qreal Margin = 0;
    bool UndoRedo = false;
};
TMemoLooks MemoLooks(const QPlainTextEdit* Memo);
std::unique_ptr<QTextDocument> MemoDocument(const QString& Text, const TMemoLooks& Looks);
void SetMemoDocument(QPlainTextEdit* Memo, std::unique_ptr<QTextDocument> Document);

// A read-only memo for answers exactly as they came. A service's answer is
// usually one line of JSON, and the plain-text widget lays out a whole line
// (its block) at once, shaping every character before it shows any: a line of
// megabytes takes seconds. This memo therefore holds a line longer than
// PieceLength as several blocks, marked as continuing their line, so that only
// the pieces on screen are laid out. What the program reads back (MemoText,
// MemoLines) and what the operator copies is the line as set, unchanged.
class TAnswerMemo : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr qsizetype PieceLength = 2000;

    explicit TAnswerMemo(QWidget* Parent = nullptr);

    // Puts an answer memo in Memo's place (same name, settings, layout slot,
    // buddy and tab order) and deletes Memo.
    static TAnswerMemo* Replace(QPlainTextEdit* Memo);

protected:
    QMimeData* createMimeDataFromSelection() const override;
};
