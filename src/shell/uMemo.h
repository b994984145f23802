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

// Collects the lines meant for one memo and writes them in one go, since
// appending tens of thousands of lines to the widget one by one is far slower
// than setting the same text once. Whatever was collected reaches the memo on
// Flush() or, at the latest, when the buffer goes out of scope (also while an
// exception unwinds), so a failure part-way leaves what was written before it.
class TMemoBuffer {
public:
    // Starts from an empty memo (the caller clears the memo by using it).
    explicit TMemoBuffer(QPlainTextEdit* Memo);
    ~TMemoBuffer();
    TMemoBuffer(const TMemoBuffer&) = delete;
    TMemoBuffer& operator=(const TMemoBuffer&) = delete;

    void Add(const QString& Line);
    // Replaces everything collected so far; breaks in Text split it into lines.
    void SetText(const QString& Text);
    void Clear();
    void Flush();
    const QStringList& Lines() const { return FLines; }

private:
    QPlainTextEdit* FMemo;
    QStringList FLines;
    bool FDirty = true;
};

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
