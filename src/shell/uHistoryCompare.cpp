/*
 * Compares two recorded exchanges for the compare window. CompareLines marks the lines outside a
 * longest common run of lines, using a table of suffix lengths unless that table would exceed
 * kMaxCells cells. CompareBodies compares the answer heads by lines. When both bodies parse as
 * JSON within kMaxJsonCompare, it pairs JSON lines by the paths that PathsOf builds and appends
 * the pretty-printed rows with their marks; otherwise it compares head plus body as text.
 * TfrmHistoryCompare::Compare runs both comparisons, and Show paints the marked lines of each
 * pane.
 */
#include "shell/uHistoryCompare.h"

#include "shell/uHistory.h"
#include "shell/uHistoryJson.h"
#include "shell/uHistoryPretty.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <map>
#include <memory>

namespace {

// Beyond this many cells the common run is not searched for: lines are
// compared in place.
constexpr std::size_t kMaxCells = 4'000'000;
// Caps the summary lines collected by Note; differences past this count are still marked in the
// panes.
constexpr int kMaxDifferences = 200;
// Bodies compared by structure at most this large; larger ones by lines.
constexpr std::size_t kMaxJsonCompare = 8u << 20;

QString FromUtf8(std::string_view Bytes) {
    return QString::fromUtf8(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

// Each line's JSON path, and the line of its container (npos at the top). A
// Close shares its container's path.
struct TLinePaths {
    std::vector<std::string> path;
    std::vector<std::size_t> parent;
};

// Builds paths by walking the lines with a stack of open containers and how many members each has
// seen so far. Keys become "[key]" and array items "[index]". For {"a":[1,2]}, the lines get "$",
// "$[a]", "$[a][0]", "$[a][1]", then the two Close lines reuse "$[a]" and "$".
TLinePaths PathsOf(const TJsonIndex& J) {
    TLinePaths Result;
    Result.path.resize(J.Count());
    Result.parent.resize(J.Count(), std::string::npos);
    std::vector<std::pair<std::size_t, std::size_t>> Open; // container line, members so far
    for (std::size_t Line = 0; Line < J.Count(); ++Line) {
        const TJsonLine& L = J.Line(Line);
        if (L.kind == EJsonKind::Close) {
            // A Close takes both the path and the parent of the line that opened its container,
            // then leaves the stack.
            Result.path[Line] = Result.path[Open.back().first];
            Result.parent[Line] = Result.parent[Open.back().first];
            Open.pop_back();
            continue;
        }
        std::string Path = "$";
        if (!Open.empty()) {
            const std::size_t Container = Open.back().first;
            Path = Result.path[Container];
            Path += L.keyStart != TJsonLine::kNoKey
                        ? "[" + std::string(J.Key(Line)) + "]"
                        : "[" + std::to_string(Open.back().second) + "]";
            ++Open.back().second;
            Result.parent[Line] = Container;
        }
        Result.path[Line] = std::move(Path);
        // Only lines that open a container push a new stack level; their members follow on the
        // next lines.
        if (J.IsOpen(Line))
            Open.emplace_back(Line, 0);
    }
    return Result;
}

// What a value is, for comparing: its kind and its text (a string decoded).
std::string ValueOf(const TJsonIndex& J, std::size_t Line) {
    const TJsonLine& L = J.Line(Line);
    switch (L.kind) {
    case EJsonKind::Object:
        return "{}";
    case EJsonKind::Array:
        return "[]";
    case EJsonKind::String:
        return "s" + DecodeJsonString(J.Token(Line));
    default:
        return "v" + std::string(J.Token(Line));
    }
}

QStringList PrettyLines(const std::shared_ptr<const TJsonIndex>& Index) {
    TJsonPrettyView Pretty;
    Pretty.SetIndex(Index);
    QStringList Lines;
    for (std::size_t Row = 0; Row < Pretty.RowCount(); ++Row)
        Lines << Pretty.RowText(Row);
    return Lines;
}

// The two bodies by structure, appended to `Result` after its head lines.
void CompareJson(const std::shared_ptr<const TJsonIndex>& Left,
                 const std::shared_ptr<const TJsonIndex>& Right, TCompared& Result) {
    const TLinePaths LeftPaths = PathsOf(*Left), RightPaths = PathsOf(*Right);
    std::map<std::string, std::size_t> LeftAt, RightAt;
    // Close lines are skipped so that each path maps to the line that opens it. For a duplicated
    // path, emplace keeps the first line.
    for (std::size_t Line = 0; Line < Left->Count(); ++Line)
        if (Left->Line(Line).kind != EJsonKind::Close)
            LeftAt.emplace(LeftPaths.path[Line], Line);
    for (std::size_t Line = 0; Line < Right->Count(); ++Line)
        if (Right->Line(Line).kind != EJsonKind::Close)
            RightAt.emplace(RightPaths.path[Line], Line);

    const auto Note = [&](const QString& Text) {
        if (Result.differences.size() < kMaxDifferences)
            Result.differences << Text;
    };
    // The check runs once from each side against the other side's path map. A line is marked when
    // its path is missing on the other side, or when it is not a Close and its value differs.
    const auto Mark = [&](const std::shared_ptr<const TJsonIndex>& J, const TLinePaths& Paths,
                          const std::map<std::string, std::size_t>& Other,
                          const std::shared_ptr<const TJsonIndex>& OtherJ, bool IsLeft) {
        std::vector<bool> Marked(J->Count(), false);
        for (std::size_t Line = 0; Line < J->Count(); ++Line) {
            const std::string& Path = Paths.path[Line];
            const auto Found = Other.find(Path);
            const bool Container = J->Line(Line).kind == EJsonKind::Close;
            if (Found == Other.end()) {
                Marked[Line] = true;
                const std::size_t Up = Paths.parent[Line];
                // Reported once, where the missing part begins.
                if (!Container && (Up == std::string::npos || Other.count(Paths.path[Up])))
                    Note(FromUtf8(Path) + (IsLeft ? QStringLiteral(": só à esquerda")
                                                  : QStringLiteral(": só à direita")));
            } else if (!Container && ValueOf(*J, Line) != ValueOf(*OtherJ, Found->second)) {
                Marked[Line] = true;
                // A changed value is reported only from the left pass, as "path: old → new", each
                // side cut to 80 bytes, so the right pass marks the line without listing it twice.
                if (IsLeft)
                    Note(FromUtf8(Path) + QStringLiteral(": ") +
                         FromUtf8(J->Text(Line).substr(0, 80)) + QStringLiteral(" → ") +
                         FromUtf8(OtherJ->Text(Found->second).substr(0, 80)));
            }
        }
        return Marked;
    };
    const std::vector<bool> LeftMarked = Mark(Left, LeftPaths, RightAt, Right, true);
    const std::vector<bool> RightMarked = Mark(Right, RightPaths, LeftAt, Left, false);
    Result.left << PrettyLines(Left);
    Result.right << PrettyLines(Right);
    // The marks are appended after the head marks that CompareLines already set, in the order of
    // the index lines.
    Result.leftMarked.insert(Result.leftMarked.end(), LeftMarked.begin(), LeftMarked.end());
    Result.rightMarked.insert(Result.rightMarked.end(), RightMarked.begin(), RightMarked.end());
}

QStringList Lines(std::string_view Text) {
    return FromUtf8(Text).split(QLatin1Char('\n'));
}

} // namespace

// Every line starts marked, and only the lines matched by the walk are cleared.
TCompared CompareLines(const QStringList& Left, const QStringList& Right) {
    TCompared Result{Left,
                     Right,
                     std::vector<bool>(Left.size(), true),
                     std::vector<bool>(Right.size(), true),
                     {}};
    const std::size_t N = Left.size(), M = Right.size();
    // The table needs (N+1)*(M+1) cells. For example, 1999 lines on each side gives exactly 4 000
    // 000 and is still searched, while 2000 on each side exceeds it. In that case lines are
    // compared pair by pair at the same index, and lines beyond the shorter side stay marked.
    if ((N + 1) * (M + 1) > kMaxCells) {
        for (std::size_t I = 0; I < std::min(N, M); ++I)
            Result.leftMarked[I] = Result.rightMarked[I] = Left[I] != Right[I];
        return Result;
    }
    // Lengths of the longest common runs of the suffixes, then one walk through them.
    std::vector<std::uint32_t> Run((N + 1) * (M + 1), 0);
    const auto At = [&](std::size_t I, std::size_t J) -> std::uint32_t& {
        return Run[I * (M + 1) + J];
    };
    // At(I, J) is the length of the longest common run of Left[I..] and Right[J..]. The row and
    // column at N and M stay zero.
    for (std::size_t I = N; I-- > 0;)
        for (std::size_t J = M; J-- > 0;)
            At(I, J) =
                Left[I] == Right[J] ? At(I + 1, J + 1) + 1 : std::max(At(I + 1, J), At(I, J + 1));
    // The walk keeps an equal pair, or else skips the side whose removal loses less. For Left
    // {a,b,c} and Right {a,c}, it keeps a, skips b because At(2,1)=1 is at least At(1,2)=0, then
    // keeps c, so only b stays marked.
    for (std::size_t I = 0, J = 0; I < N && J < M;) {
        if (Left[I] == Right[J]) {
            Result.leftMarked[I++] = false;
            Result.rightMarked[J++] = false;
        } else if (At(I + 1, J) >= At(I, J + 1)) {
            ++I;
        } else {
            ++J;
        }
    }
    return Result;
}

TCompared CompareBodies(const QStringList& LeftHead, std::string_view LeftBody,
                        const QStringList& RightHead, std::string_view RightBody) {
    std::string Error;
    std::shared_ptr<const TJsonIndex> Left, Right;
    // Bodies over 8 MiB are compared by lines, which skips building the JSON index.
    if (LeftBody.size() <= kMaxJsonCompare && RightBody.size() <= kMaxJsonCompare) {
        Left = TJsonIndex::Build(TSharedText(std::string(LeftBody)), Error);
        // The right body is parsed only when the left one parsed; either failing sends both to the
        // line comparison.
        Right = Left ? TJsonIndex::Build(TSharedText(std::string(RightBody)), Error) : nullptr;
    }
    if (!Left || !Right)
        return CompareLines(LeftHead + Lines(LeftBody), RightHead + Lines(RightBody));
    // Heads are compared by lines first so that CompareJson can append the body rows and marks
    // after them.
    TCompared Result = CompareLines(LeftHead, RightHead);
    CompareJson(Left, Right, Result);
    return Result;
}

TfrmHistoryCompare::TfrmHistoryCompare(QWidget* Parent)
    : QWidget(Parent, Qt::Window), FLeftRequest(new QPlainTextEdit(this)),
      FRightRequest(new QPlainTextEdit(this)), FLeftAnswer(new QPlainTextEdit(this)),
      FRightAnswer(new QPlainTextEdit(this)), FSummary(new QLabel(this)) {
    setObjectName(QStringLiteral("frmHistoryCompare"));
    setWindowTitle(QStringLiteral("Comparar requisições"));
    resize(1100, 700);
    auto* Grid = new QGridLayout(this);
    const std::pair<QPlainTextEdit*, const char*> Panes[] = {
        {FLeftRequest, "memCompareLeftRequest"},
        {FRightRequest, "memCompareRightRequest"},
        {FLeftAnswer, "memCompareLeftAnswer"},
        {FRightAnswer, "memCompareRightAnswer"}};
    for (const auto& [Pane, Name] : Panes) {
        Pane->setObjectName(QLatin1String(Name));
        Pane->setReadOnly(true);
        Pane->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    Grid->addWidget(new QLabel(QStringLiteral("Requisição (mais antiga):"), this), 0, 0);
    Grid->addWidget(new QLabel(QStringLiteral("Requisição (mais recente):"), this), 0, 1);
    Grid->addWidget(FLeftRequest, 1, 0);
    Grid->addWidget(FRightRequest, 1, 1);
    // The answer panes share one label in the left column; the right column has none.
    Grid->addWidget(new QLabel(QStringLiteral("Resposta:"), this), 2, 0);
    Grid->addWidget(FLeftAnswer, 3, 0);
    Grid->addWidget(FRightAnswer, 3, 1);
    FSummary->setObjectName(QStringLiteral("lblCompareSummary"));
    FSummary->setTextFormat(Qt::PlainText);
    FSummary->setWordWrap(true);
    Grid->addWidget(FSummary, 4, 0, 1, 2);
}

void TfrmHistoryCompare::Compare(const TExchange& Left, const TExchange& Right) {
    // Requests are always compared line by line, whatever their bodies hold.
    FRequests = CompareLines(TfrmHistory::RequestText(Left).split(QLatin1Char('\n')),
                             TfrmHistory::RequestText(Right).split(QLatin1Char('\n')));
    // The head is the status line, the headers and a blank separator when there is an answer, then
    // a failure line when the call failed.
    const auto Head = [](const TExchange& X) {
        QStringList Result;
        if (X.answer) {
            Result << FromUtf8(X.answer->statusLine);
            for (const auto& [Name, Value] : X.answer->headers)
                Result << FromUtf8(Name) + QStringLiteral(": ") + FromUtf8(Value);
            Result << QString();
        }
        if (!X.failure.empty())
            Result << QStringLiteral("Falha: ") + FromUtf8(X.failure);
        return Result;
    };
    FAnswers = CompareBodies(Head(Left), Left.answer ? Left.answer->body.view() : "", Head(Right),
                             Right.answer ? Right.answer->body.view() : "");
    // The older, left side is tinted as removed and the newer, right side as added.
    const QColor Removed(255, 220, 220), Added(220, 255, 220);
    Show(FLeftRequest, FRequests.left, FRequests.leftMarked, Removed);
    Show(FRightRequest, FRequests.right, FRequests.rightMarked, Added);
    Show(FLeftAnswer, FAnswers.left, FAnswers.leftMarked, Removed);
    Show(FRightAnswer, FAnswers.right, FAnswers.rightMarked, Added);
    // The summary lists only JSON differences and is blank when there are none.
    FSummary->setText(FAnswers.differences.isEmpty()
                          ? QString()
                          : QStringLiteral("Diferenças no corpo da resposta:\n") +
                                FAnswers.differences.join(QLatin1Char('\n')));
}

void TfrmHistoryCompare::Show(QPlainTextEdit* Pane, const QStringList& Lines,
                              const std::vector<bool>& Marked, const QColor& Colour) {
    Pane->setPlainText(Lines.join(QLatin1Char('\n')));
    QList<QTextEdit::ExtraSelection> Marks;
    QTextBlock Block = Pane->document()->firstBlock();
    // Each mark belongs to the text block with the same index. The loop stops at whichever of the
    // blocks or the marks runs out first.
    for (std::size_t Line = 0; Block.isValid() && Line < Marked.size();
         ++Line, Block = Block.next()) {
        if (!Marked[Line])
            continue;
        QTextEdit::ExtraSelection Mark;
        Mark.cursor = QTextCursor(Block);
        Mark.format.setBackground(Colour);
        // FullWidthSelection tints the whole line width, not just the characters.
        Mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        Marks << Mark;
    }
    Pane->setExtraSelections(Marks);
}
