#pragma once
// The Pretty view of an answer: its JSON indented two spaces a level, keys,
// strings, numbers and literals each in a colour, objects and arrays folding
// at the triangle in the margin. It draws only the rows in sight, straight
// from the body through the answer's TJsonIndex, so a listing of tens of
// megabytes scrolls as lightly as a short one.
#include "shell/uHistoryJson.h"

#include <QAbstractScrollArea>

#include <map>
#include <memory>
#include <vector>

class TJsonPrettyView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TJsonPrettyView(QWidget* Parent = nullptr);

    // Shows an answer's index (nullptr shows nothing); every fold opens.
    void SetIndex(std::shared_ptr<const TJsonIndex> Index);
    const TJsonIndex* Index() const { return FIndex.get(); }

    // The rows shown, folded containers counting one.
    std::size_t RowCount() const;
    std::size_t LineOfRow(std::size_t Row) const;
    // The row showing a line; a line inside a fold gives the fold's row.
    std::size_t RowOfLine(std::size_t Line) const;
    QString RowText(std::size_t Row) const;

    bool IsFolded(std::size_t Line) const { return FFolds.count(Line) != 0; }
    // Folds an open container's line, or opens it again.
    void ToggleFold(std::size_t Line);

    // Opens the folds around a line, brings it into sight and marks
    // `Length` bytes of its body text from byte `Offset` (none when 0).
    void ShowLine(std::size_t Line, std::size_t Offset = 0, std::size_t Length = 0);
    std::size_t MarkedLine() const { return FMarkedLine; }

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;

private:
    struct TSegment {
        QString text;
        int role; // a EJsonKind, or -1 for punctuation and indent
    };
    std::vector<TSegment> Segments(std::size_t Line) const;
    // The column in a line's text where body byte `Offset` stands, or -1.
    int ColumnOf(std::size_t Line, std::size_t Offset) const;
    void UpdateScrollBars();
    int RowHeight() const;
    int Gutter() const;

    std::shared_ptr<const TJsonIndex> FIndex;
    std::map<std::size_t, std::size_t> FFolds; // open line -> its Close line
    std::size_t FHidden = 0;                   // lines the outermost folds hide
    std::size_t FMarkedLine = SIZE_MAX;
    std::size_t FMarkedOffset = 0, FMarkedLength = 0;
    int FWidest = 0;
};
