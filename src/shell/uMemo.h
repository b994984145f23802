#pragma once
// The memo's whole text as the rest of the program sees it: lines joined by
// CR LF, whatever the platform. Setting it treats every CR, LF and CR LF as a
// line break, so a text read back equals the text set once its breaks are CR LF.
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

QString MemoText(const QPlainTextEdit* Memo);
void SetMemoText(QPlainTextEdit* Memo, const QString& Text);
// The memo's lines as they stand (an empty memo has none).
QStringList MemoLines(const QPlainTextEdit* Memo);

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
