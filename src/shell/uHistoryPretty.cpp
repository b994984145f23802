/*
 * Paints a TJsonIndex as indented, coloured rows in a scroll area, one row per table line except
 * those inside folds. FFolds maps each folded open line to its Close line; LineOfRow and RowOfLine
 * convert between rows and lines by skipping the outermost folds, whose hidden total is FHidden.
 * Segments splits one line into coloured pieces; paintEvent draws only the rows in view and grows
 * FWidest for the horizontal bar. Gutter clicks fold and unfold, and ShowLine opens folds to bring
 * a line into view and mark part of it.
 */
#include "shell/uHistoryPretty.h"

#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

// Both lie above every EJsonKind value, so they never clash with the kind colours in RoleColour.
constexpr int kKeyRole = 100;
constexpr int kNoteRole = 101;
// A value longer than this shows its beginning and an ellipsis.
constexpr std::size_t kShownBytes = 4096;

QString FromUtf8(std::string_view Bytes) {
    return QString::fromUtf8(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

QColor RoleColour(int Role, const QPalette& Palette) {
    switch (Role) {
    case kKeyRole:
        return QColor(136, 19, 145);
    case kNoteRole:
        return QColor(128, 128, 128);
    case static_cast<int>(EJsonKind::String):
        return QColor(0, 120, 40);
    case static_cast<int>(EJsonKind::Number):
        return QColor(28, 0, 207);
    case static_cast<int>(EJsonKind::Bool):
    case static_cast<int>(EJsonKind::Null):
        return QColor(170, 85, 0);
    default:
        return Palette.color(QPalette::Text);
    }
}

} // namespace

// paintEvent reads both bar values to pick its rows and left edge, so every scroll repaints.
TJsonPrettyView::TJsonPrettyView(QWidget* Parent) : QAbstractScrollArea(Parent) {
    QFont Font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(Font);
    viewport()->setBackgroundRole(QPalette::Base);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
            qOverload<>(&QWidget::update));
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(),
            qOverload<>(&QWidget::update));
}

// Folds name lines of the old index, so they are cleared along with the mark and the widest row.
void TJsonPrettyView::SetIndex(std::shared_ptr<const TJsonIndex> Index) {
    FIndex = std::move(Index);
    FFolds.clear();
    FHidden = 0;
    FMarkedLine = SIZE_MAX;
    FWidest = 0;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
}

std::size_t TJsonPrettyView::RowCount() const {
    return FIndex ? FIndex->Count() - FHidden : 0;
}

std::size_t TJsonPrettyView::LineOfRow(std::size_t Row) const {
    std::size_t Line = Row;
    std::size_t OuterClose = 0;
    for (const auto& [Open, Close] : FFolds) {
        if (Open < OuterClose)
            continue; // inside a fold already counted
        if (Open >= Line)
            break;
        Line += Close - Open;
        OuterClose = Close;
    }
    return Line;
}

std::size_t TJsonPrettyView::RowOfLine(std::size_t Line) const {
    std::size_t Hidden = 0;
    std::size_t OuterClose = 0;
    for (const auto& [Open, Close] : FFolds) {
        if (Open < OuterClose)
            continue;
        if (Open >= Line)
            break;
        if (Line <= Close)
            return Open - Hidden;
        Hidden += Close - Open;
        OuterClose = Close;
    }
    return Line - Hidden;
}

// Nested folds stay in the map under an outer fold, so FHidden is recounted from the outermost
// folds alone.
void TJsonPrettyView::ToggleFold(std::size_t Line) {
    if (!FIndex || Line >= FIndex->Count() || !FIndex->IsOpen(Line))
        return;
    if (!FFolds.erase(Line))
        FFolds.emplace(Line, FIndex->Line(Line).match);
    FHidden = 0;
    std::size_t OuterClose = 0;
    for (const auto& [Open, Close] : FFolds)
        if (Open >= OuterClose) {
            FHidden += Close - Open;
            OuterClose = Close;
        }
    UpdateScrollBars();
    viewport()->update();
}

// Next names the line that decides whether a comma follows: empty and folded containers look past
// their Close, an open container gets none because its Close line carries it, and a scalar looks
// at the following line.
std::vector<TJsonPrettyView::TSegment> TJsonPrettyView::Segments(std::size_t Line) const {
    const TJsonIndex& J = *FIndex;
    const TJsonLine& L = J.Line(Line);
    std::vector<TSegment> Result;
    Result.push_back({QString(L.depth * 2, QLatin1Char(' ')), -1});
    if (L.kind != EJsonKind::Close && L.keyStart != TJsonLine::kNoKey) {
        Result.push_back({FromUtf8(J.Key(Line)), kKeyRole});
        Result.push_back({QStringLiteral(": "), -1});
    }
    const bool Container = L.kind == EJsonKind::Object || L.kind == EJsonKind::Array;
    const QString Brackets =
        L.kind == EJsonKind::Object ? QStringLiteral("{}") : QStringLiteral("[]");
    std::size_t Next = Line + 1;
    QString Note;
    if (Container && !J.IsOpen(Line)) {
        Result.push_back({Brackets, -1});
        Next = J.Next(Line);
    } else if (Container && IsFolded(Line)) {
        // A folded container shows its brackets around an ellipsis, with its member count as a
        // note.
        Result.push_back({Brackets.left(1) + QChar(0x2026) + Brackets.right(1), -1});
        Next = J.Next(Line);
        Note = QStringLiteral("  // %1").arg(J.ChildCount(Line));
    } else if (Container) {
        Result.push_back({Brackets.left(1), -1});
        Next = SIZE_MAX;
    } else if (L.kind == EJsonKind::Close) {
        Result.push_back({FromUtf8(J.Token(Line)), -1});
    } else {
        const std::string_view Token = J.Token(Line);
        // Long scalars are cut at kShownBytes bytes of the body before decoding, which bounds the
        // text built per row.
        QString Shown = FromUtf8(Token.substr(0, kShownBytes));
        if (Token.size() > kShownBytes)
            Shown += QChar(0x2026);
        Result.push_back({Shown, static_cast<int>(L.kind)});
    }
    // A following Close line means this was the last member, so no comma.
    if (Next < J.Count() && J.Line(Next).kind != EJsonKind::Close)
        Result.push_back({QStringLiteral(","), -1});
    if (!Note.isEmpty())
        Result.push_back({Note, kNoteRole});
    return Result;
}

QString TJsonPrettyView::RowText(std::size_t Row) const {
    if (!FIndex || Row >= RowCount())
        return {};
    QString Text;
    for (const TSegment& Segment : Segments(LineOfRow(Row)))
        Text += Segment.text;
    return Text;
}

// Decodes the text before the byte so the column counts QString units. After the key, the ": "
// adds 2; bytes outside the value or past the shown part give -1. At depth 1 with key "id" (4
// bytes with quotes), the value's second byte is column 2 + 4 + 2 + 1 = 9.
int TJsonPrettyView::ColumnOf(std::size_t Line, std::size_t Offset) const {
    const TJsonLine& L = FIndex->Line(Line);
    const std::string_view Body = FIndex->Body();
    int Column = L.depth * 2;
    if (L.kind != EJsonKind::Close && L.keyStart != TJsonLine::kNoKey) {
        const std::string_view Key = FIndex->Key(Line);
        if (Offset >= L.keyStart && Offset < L.keyStart + Key.size())
            return Column +
                   static_cast<int>(FromUtf8(Body.substr(L.keyStart, Offset - L.keyStart)).size());
        Column += static_cast<int>(FromUtf8(Key).size()) + 2;
    }
    if (Offset < L.start || Offset >= L.end || Offset - L.start > kShownBytes)
        return -1;
    return Column + static_cast<int>(FromUtf8(Body.substr(L.start, Offset - L.start)).size());
}

void TJsonPrettyView::ShowLine(std::size_t Line, std::size_t Offset, std::size_t Length) {
    if (!FIndex || Line >= FIndex->Count())
        return;
    // Opens every fold that hides the line.
    std::vector<std::size_t> Hiding;
    for (const auto& [Open, Close] : FFolds)
        if (Open < Line && Line <= Close)
            Hiding.push_back(Open);
    // The folds are gathered first because ToggleFold erases from FFolds, which cannot happen
    // while it is being iterated.
    for (const std::size_t Open : Hiding)
        ToggleFold(Open);
    FMarkedLine = Line;
    FMarkedOffset = Offset;
    FMarkedLength = Length;
    // A row off the page is scrolled to mid-page; QScrollBar clamps the value, so a row near the
    // top lands at 0.
    const int Row = static_cast<int>(RowOfLine(Line));
    QScrollBar* Bar = verticalScrollBar();
    if (Row < Bar->value() || Row >= Bar->value() + Bar->pageStep())
        Bar->setValue(Row - Bar->pageStep() / 2);
    viewport()->update();
}

int TJsonPrettyView::RowHeight() const {
    return fontMetrics().height();
}

int TJsonPrettyView::Gutter() const {
    return fontMetrics().horizontalAdvance(QLatin1Char('M')) * 2;
}

void TJsonPrettyView::UpdateScrollBars() {
    // The range lets the last row reach the bottom of the page and is capped to fit an int.
    const int Page = std::max(1, viewport()->height() / std::max(1, RowHeight()));
    QScrollBar* Bar = verticalScrollBar();
    Bar->setPageStep(Page);
    Bar->setRange(
        0, static_cast<int>(std::min<std::size_t>(
               RowCount() > static_cast<std::size_t>(Page) ? RowCount() - Page : 0, INT_MAX)));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setRange(0, std::max(0, FWidest + Gutter() - viewport()->width()));
}

// A new height changes the page, so the bars are set again.
void TJsonPrettyView::resizeEvent(QResizeEvent* Event) {
    QAbstractScrollArea::resizeEvent(Event);
    UpdateScrollBars();
}

void TJsonPrettyView::paintEvent(QPaintEvent*) {
    if (!FIndex)
        return;
    QPainter Painter(viewport());
    const QFontMetrics Metrics = fontMetrics();
    const int Height = RowHeight();
    const int Left = Gutter() - horizontalScrollBar()->value();
    // The vertical bar counts rows, not pixels.
    const std::size_t First = static_cast<std::size_t>(verticalScrollBar()->value());
    const std::size_t Rows = RowCount();
    int Widest = FWidest;
    for (std::size_t Row = First, Y = 0; Row < Rows && static_cast<int>(Y) < viewport()->height();
         ++Row, Y += Height) {
        const std::size_t Line = LineOfRow(Row);
        const int Top = static_cast<int>(Y);
        const std::vector<TSegment> Parts = Segments(Line);
        if (Line == FMarkedLine) {
            Painter.fillRect(QRect(0, Top, viewport()->width(), Height), QColor(255, 250, 205));
            // The deeper fill starts at the column of FMarkedOffset and is FMarkedLength
            // characters wide; it is skipped when the offset gives no column.
            const int Column = FMarkedLength > 0 ? ColumnOf(Line, FMarkedOffset) : -1;
            if (Column >= 0) {
                QString Text;
                for (const TSegment& Part : Parts)
                    Text += Part.text;
                const int From = Metrics.horizontalAdvance(Text.left(Column));
                const int Width =
                    Metrics.horizontalAdvance(Text.mid(Column, static_cast<int>(FMarkedLength)));
                Painter.fillRect(QRect(Left + From, Top, Width, Height), QColor(255, 200, 0));
            }
        }
        if (FIndex->IsOpen(Line)) {
            // The fold's triangle: pointing right when folded, down when open.
            const int S = Height / 3, Cx = Gutter() / 2, Cy = Top + Height / 2;
            const QPolygon Shape =
                IsFolded(Line) ? QPolygon({QPoint(Cx - S / 2, Cy - S), QPoint(Cx - S / 2, Cy + S),
                                           QPoint(Cx + S / 2, Cy)})
                               : QPolygon({QPoint(Cx - S, Cy - S / 2), QPoint(Cx + S, Cy - S / 2),
                                           QPoint(Cx, Cy + S / 2)});
            Painter.setPen(Qt::NoPen);
            Painter.setBrush(QColor(110, 110, 110));
            Painter.drawPolygon(Shape);
        }
        int X = Left;
        for (const TSegment& Part : Parts) {
            Painter.setPen(RoleColour(Part.role, palette()));
            Painter.drawText(X, Top + Metrics.ascent(), Part.text);
            X += Metrics.horizontalAdvance(Part.text);
        }
        // Widths are learned only for painted rows, so FWidest grows as wider rows come into view.
        Widest = std::max(Widest, X - Left);
    }
    if (Widest != FWidest) {
        FWidest = Widest;
        UpdateScrollBars();
    }
}

// The row is the first visible row plus the click height in rows; ToggleFold ignores lines that
// are not open containers.
void TJsonPrettyView::mousePressEvent(QMouseEvent* Event) {
    if (!FIndex || Event->position().x() >= Gutter())
        return QAbstractScrollArea::mousePressEvent(Event);
    const std::size_t Row = static_cast<std::size_t>(verticalScrollBar()->value()) +
                            static_cast<std::size_t>(Event->position().y()) / RowHeight();
    if (Row < RowCount())
        ToggleFold(LineOfRow(Row));
}
