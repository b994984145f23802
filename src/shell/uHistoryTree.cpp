/*
 * Implements TJsonTreeModel over a TJsonIndex. Each model index carries, as its internal id, the
 * line of its value in the index. Children() lists a container's members the first time they are
 * asked for, caches them in FChildren, and records each member's parent and row in FPlaces, which
 * parent() reads later. Rows reach the view a batch at a time: Shown() starts at kBatch, and
 * fetchMore() or IndexOfLine() grow it through ShowUpTo(). SetIndex() drops every cache, because
 * line numbers from one index mean nothing in another.
 */
#include "shell/uHistoryTree.h"

#include <algorithm>

namespace {

// A long value shows its beginning in the tree; "Copiar valor" takes it whole.
constexpr int kShownChars = 1000;

QString FromUtf8(std::string_view Bytes) {
    return QString::fromUtf8(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

// The default branch covers Null and any kind not listed above.
QString TypeName(EJsonKind Kind) {
    switch (Kind) {
    case EJsonKind::Object:
        return QStringLiteral("objeto");
    case EJsonKind::Array:
        return QStringLiteral("array");
    case EJsonKind::String:
        return QStringLiteral("texto");
    case EJsonKind::Number:
        return QStringLiteral("número");
    case EJsonKind::Bool:
        return QStringLiteral("booleano");
    default:
        return QStringLiteral("nulo");
    }
}

} // namespace

// The caches are cleared inside the reset, so the view never pairs one index's lines with
// another's caches. A null Index leaves a model with no rows.
void TJsonTreeModel::SetIndex(std::shared_ptr<const TJsonIndex> Index) {
    beginResetModel();
    FIndex = std::move(Index);
    FChildren.clear();
    FPlaces.clear();
    FShown.clear();
    endResetModel();
}

// index() stores the line itself as the internal id.
std::size_t TJsonTreeModel::LineOf(const QModelIndex& Index) const {
    return static_cast<std::size_t>(Index.internalId());
}

// An invalid index stands for the top and is keyed kTop, so all top rows share one cache entry.
std::uint32_t TJsonTreeModel::ParentKey(const QModelIndex& Index) const {
    return Index.isValid() ? static_cast<std::uint32_t>(Index.internalId()) : kTop;
}

const std::vector<std::uint32_t>& TJsonTreeModel::Children(std::uint32_t Parent) const {
    const auto Found = FChildren.find(Parent);
    if (Found != FChildren.end())
        return Found->second;
    std::vector<std::uint32_t>& Kids = FChildren[Parent];
    const std::uint32_t Of = Parent == kTop ? 0 : Parent;
    if (Parent == kTop && !FIndex->IsOpen(0)) {
        Kids.push_back(0);
    } else {
        Kids.reserve(FIndex->ChildCount(Of));
        const std::size_t Close = FIndex->Line(Of).match;
        for (std::size_t Line = Of + 1; Line < Close; Line = FIndex->Next(Line))
            Kids.push_back(static_cast<std::uint32_t>(Line));
    }
    // This is the only place FPlaces is filled, so parent() can answer only for members whose
    // parent has been listed.
    for (std::size_t Row = 0; Row < Kids.size(); ++Row)
        FPlaces[Kids[Row]] = {Parent, static_cast<int>(Row)};
    return Kids;
}

QModelIndex TJsonTreeModel::IndexOfLine(std::size_t Line) {
    if (!FIndex || Line >= FIndex->Count())
        return {};
    // A closing bracket is shown by its container's row.
    if (FIndex->Line(Line).kind == EJsonKind::Close)
        Line = FIndex->Parent(Line);
    // The chain climbs from the line to the top value, whose Parent() is npos.
    std::vector<std::size_t> Chain;
    for (std::size_t At = Line; At != std::string::npos; At = FIndex->Parent(At))
        Chain.push_back(At);
    // The top container has no row of its own when its members stand at the top.
    if (FIndex->IsOpen(0) && Chain.back() == 0) {
        Chain.pop_back();
        if (Chain.empty())
            return {};
    }
    QModelIndex Result;
    // Walking down from the top, each step makes its row shown before calling index(), because
    // index() refuses rows past Shown(). For example, a member at row 2500 of a parent showing
    // 1000 first inserts rows 1000 to 2500.
    for (auto At = Chain.rbegin(); At != Chain.rend(); ++At) {
        const std::vector<std::uint32_t>& Kids = Children(ParentKey(Result));
        const auto Found = std::find(Kids.begin(), Kids.end(), static_cast<std::uint32_t>(*At));
        if (Found == Kids.end())
            return {};
        const int Row = static_cast<int>(Found - Kids.begin());
        ShowUpTo(Result, Row + 1);
        Result = index(Row, 0, Result);
    }
    return Result;
}

QString TJsonTreeModel::ValueText(std::size_t Line) const {
    if (!FIndex || Line >= FIndex->Count())
        return {};
    const std::string_view Text = FIndex->Text(Line);
    return FromUtf8(FIndex->Line(Line).kind == EJsonKind::String ? DecodeJsonString(Text) : Text);
}

// The member list was cached when Shown() counted the rows, and the row is already checked against
// it.
QModelIndex TJsonTreeModel::index(int Row, int Column, const QModelIndex& Parent) const {
    if (!FIndex || Row < 0 || Column < 0 || Column >= ColCount)
        return {};
    if (Row >= Shown(Parent))
        return {};
    const std::vector<std::uint32_t>& Kids = Children(ParentKey(Parent));
    return createIndex(Row, Column, static_cast<quintptr>(Kids[static_cast<std::size_t>(Row)]));
}

// The child's place was recorded when its parent's members were listed. The parent's own row comes
// from the place recorded when its parent was listed in turn.
QModelIndex TJsonTreeModel::parent(const QModelIndex& Child) const {
    if (!FIndex || !Child.isValid())
        return {};
    const auto Place = FPlaces.find(static_cast<std::uint32_t>(Child.internalId()));
    if (Place == FPlaces.end() || Place->second.parent == kTop)
        return {};
    const std::uint32_t Parent = Place->second.parent;
    return createIndex(FPlaces.at(Parent).row, 0, static_cast<quintptr>(Parent));
}

// Only column 0 has children. At the top, the count is the top container's member count, or 1 for
// the single row of a scalar.
int TJsonTreeModel::Total(const QModelIndex& Parent) const {
    if (!FIndex || Parent.column() > 0)
        return 0;
    if (!Parent.isValid())
        return FIndex->IsOpen(0) ? static_cast<int>(FIndex->ChildCount(0)) : 1;
    return static_cast<int>(FIndex->ChildCount(LineOf(Parent)));
}

// A parent with no entry in FShown shows its first batch: 1000 of 2500 members, or all 40 of 40.
int TJsonTreeModel::Shown(const QModelIndex& Parent) const {
    const auto Found = FShown.find(ParentKey(Parent));
    return Found != FShown.end() ? Found->second : std::min(Total(Parent), kBatch);
}

// The new rows are announced before FShown grows, because beginInsertRows() must see the old
// count. For example, with Now 1000, Total 2500 and Count 2000, rows 1000 to 1999 are inserted.
void TJsonTreeModel::ShowUpTo(const QModelIndex& Parent, int Count) {
    const int Now = Shown(Parent);
    Count = std::min(Count, Total(Parent));
    if (Count <= Now)
        return;
    beginInsertRows(Parent, Now, Count - 1);
    FShown[ParentKey(Parent)] = Count;
    endInsertRows();
}

bool TJsonTreeModel::canFetchMore(const QModelIndex& Parent) const {
    return Shown(Parent) < Total(Parent);
}

// Each fetch adds one batch, clamped to Total: 1000, then 2000, then 2500 for 2500 members.
void TJsonTreeModel::fetchMore(const QModelIndex& Parent) {
    ShowUpTo(Parent, Shown(Parent) + kBatch);
}

int TJsonTreeModel::rowCount(const QModelIndex& Parent) const {
    return Shown(Parent);
}

int TJsonTreeModel::columnCount(const QModelIndex&) const {
    return ColCount;
}

bool TJsonTreeModel::hasChildren(const QModelIndex& Parent) const {
    return Total(Parent) > 0;
}

// A tooltip shows the same text as its cell.
QVariant TJsonTreeModel::data(const QModelIndex& Index, int Role) const {
    if (!FIndex || !Index.isValid() || (Role != Qt::DisplayRole && Role != Qt::ToolTipRole))
        return {};
    const std::size_t Line = LineOf(Index);
    const TJsonLine& L = FIndex->Line(Line);
    switch (Index.column()) {
    // A keyed member shows its decoded key, a scalar top value shows "$", and an array member
    // shows its position.
    case ColKey: {
        const auto Place = FPlaces.find(static_cast<std::uint32_t>(Line));
        const std::uint32_t Parent = Place == FPlaces.end() ? kTop : Place->second.parent;
        if (L.keyStart != TJsonLine::kNoKey)
            return FromUtf8(DecodeJsonString(FIndex->Key(Line)));
        if (Parent == kTop && !FIndex->IsOpen(0))
            return QStringLiteral("$");
        return QString::number(Index.row());
    }
    case ColValue:
        // A container shows its member count, such as {3} or [3], instead of its text.
        if (L.kind == EJsonKind::Object || L.kind == EJsonKind::Array) {
            const QString Count = QString::number(FIndex->ChildCount(Line));
            return L.kind == EJsonKind::Object ? QLatin1Char('{') + Count + QLatin1Char('}')
                                               : QLatin1Char('[') + Count + QLatin1Char(']');
        }
        return ValueText(Line).left(kShownChars);
    case ColType:
        return TypeName(L.kind);
    default:
        return {};
    }
}

// Vertical headers and other roles fall back to the base class.
QVariant TJsonTreeModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole)
        return QAbstractItemModel::headerData(Section, Orientation, Role);
    switch (Section) {
    case ColKey:
        return QStringLiteral("Chave");
    case ColValue:
        return QStringLiteral("Valor");
    case ColType:
        return QStringLiteral("Tipo");
    default:
        return {};
    }
}
