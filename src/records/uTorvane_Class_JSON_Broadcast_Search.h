/*
 * Declares one search answer as a list of items, each holding a description and an id as text.
 * Both classes keep their members private and befriend records_detail::InfoOf, so only the
 * descriptor tables reach them directly; callers use the getters and setters.
 */
#pragma once
// Response record(s) of one answer kind; read with FromJsonString, written with ToJsonString.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "records/uJsonMapping.h"

class TRootBroadcastSearchItem {
public:
    TRootBroadcastSearchItem() = default;
    static std::unique_ptr<TRootBroadcastSearchItem> FromJsonString(const std::string& AJsonString);
    std::string ToJsonString() const;

    const std::string& descricao() const { return FDescricao; }
    void set_descricao(const std::string& value) { FDescricao = value; }
    const std::string& id() const { return FId; }
    void set_id(const std::string& value) { FId = value; }

private:
    template <class T> friend const records_detail::RecordInfo& records_detail::InfoOf();

    std::string FDescricao;
    std::string FId;
};

class TRootBroadcastSearch {
public:
    TRootBroadcastSearch() = default;
    static std::unique_ptr<TRootBroadcastSearch> FromJsonString(const std::string& AJsonString);
    std::string ToJsonString(TDateTimeForm Form = TDateTimeForm::Utc) const;

    // Entries may be null, because the reader's empty-slot append adds an empty pointer, so check
    // each before use.
    const std::vector<std::unique_ptr<TRootBroadcastSearchItem>>& root() const { return FRoot; }
    // Takes the vector by value and moves it in, so the caller hands over its items.
    void set_root(std::vector<std::unique_ptr<TRootBroadcastSearchItem>> value) {
        FRoot = std::move(value);
    }

private:
    template <class T> friend const records_detail::RecordInfo& records_detail::InfoOf();

    std::vector<std::unique_ptr<TRootBroadcastSearchItem>> FRoot;
};
