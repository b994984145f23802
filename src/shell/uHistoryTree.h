#pragma once
// The Tree view's model of an answer: one row per value, with its key (or its
// position in an array), its value and its type. A container's members are
// listed the first time they are asked for, and handed to the view a batch at
// a time as it scrolls down to them, so opening a listing of a hundred
// thousand conversations costs the rows in sight.
#include "shell/uHistoryJson.h"

#include <QAbstractItemModel>

#include <memory>
#include <unordered_map>
#include <vector>

class TJsonTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum EColumn { ColKey, ColValue, ColType, ColCount };
    static constexpr int kBatch = 1000;

    using QAbstractItemModel::QAbstractItemModel;
    void SetIndex(std::shared_ptr<const TJsonIndex> Index);
    const TJsonIndex* Index() const { return FIndex.get(); }

    // The line of the index's value in the answer's TJsonIndex.
    std::size_t LineOf(const QModelIndex& Index) const;
    // The index of a line's row (first column), its parents' members listed.
    QModelIndex IndexOfLine(std::size_t Line);
    // What "Copiar valor" copies: a string decoded, anything else as written.
    QString ValueText(std::size_t Line) const;

    QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    bool hasChildren(const QModelIndex& Parent = {}) const override;
    bool canFetchMore(const QModelIndex& Parent) const override;
    void fetchMore(const QModelIndex& Parent) override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

private:
    // Above the rows shown first: the top value's members, or the top value
    // itself when it has none.
    static constexpr std::uint32_t kTop = UINT32_MAX;
    struct TPlace {
        std::uint32_t parent;
        int row;
    };
    std::uint32_t ParentKey(const QModelIndex& Index) const;
    const std::vector<std::uint32_t>& Children(std::uint32_t Parent) const;
    // All the members a container has, and how many of them the view has.
    int Total(const QModelIndex& Parent) const;
    int Shown(const QModelIndex& Parent) const;
    void ShowUpTo(const QModelIndex& Parent, int Count);

    std::shared_ptr<const TJsonIndex> FIndex;
    mutable std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> FChildren;
    mutable std::unordered_map<std::uint32_t, TPlace> FPlaces;
    std::unordered_map<std::uint32_t, int> FShown; // by parent, past the first batch
};
