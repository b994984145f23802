#pragma once
// Two exchanges side by side, the older on the left: their requests and their
// answers, the lines that differ marked on each side. Bodies that both read as
// JSON are compared by structure (a member is the same wherever its object
// lists it; a value differs when its text, decoded, differs), anything else
// line by line, the longest run of common lines kept in step.
#include "client/uExchange.h"

#include <QStringList>
#include <QWidget>

#include <vector>

// One pane pair: the lines of each side and which of them differ.
struct TCompared {
    QStringList left, right;
    std::vector<bool> leftMarked, rightMarked;
    // What differs, one line each ("$.a.b: 1 → 2"); for JSON bodies only.
    QStringList differences;
};

// Line by line: a line is marked when it is not in the longest common run.
TCompared CompareLines(const QStringList& Left, const QStringList& Right);
// The bodies by structure when both read as JSON, by lines otherwise; `Head`
// lines (a status line and headers) come first and are compared by lines.
TCompared CompareBodies(const QStringList& LeftHead, std::string_view LeftBody,
                        const QStringList& RightHead, std::string_view RightBody);

class QPlainTextEdit;
class QLabel;

class TfrmHistoryCompare : public QWidget {
    Q_OBJECT

public:
    explicit TfrmHistoryCompare(QWidget* Parent = nullptr);
    // Shows `Left` (the older) and `Right` side by side.
    void Compare(const TExchange& Left, const TExchange& Right);

    const TCompared& Requests() const { return FRequests; }
    const TCompared& Answers() const { return FAnswers; }

private:
    static void Show(QPlainTextEdit* Pane, const QStringList& Lines,
                     const std::vector<bool>& Marked, const QColor& Colour);

    QPlainTextEdit* FLeftRequest;
    QPlainTextEdit* FRightRequest;
    QPlainTextEdit* FLeftAnswer;
    QPlainTextEdit* FRightAnswer;
    QLabel* FSummary;
    TCompared FRequests, FAnswers;
};
