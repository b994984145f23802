#pragma once
// The mapping shared by every record class: each record describes its fields once
// in a descriptor table (key, kind, member), and one generic reader and one generic
// writer serve them all.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// How a record writes its date-times. Utc is the records' own form,
// 2019-08-08T19:09:52.000Z; Unzoned is the same without the "Z", for a reader
// that must not take the service's zone-less clock time for UTC.
enum class TDateTimeForm { Utc, Unzoned };

namespace records_detail {

enum class FieldKind { Text, Number, Date, DateTime, List };

struct RecordInfo;

// One row of a record's descriptor table. The accessors are plain functions so
// that the reader and writer need no template per record.
struct FieldInfo {
    std::string_view key;
    FieldKind kind;
    std::string* (*text)(void* record) = nullptr;    // Text
    double* (*number)(void* record) = nullptr;       // Number, Date, DateTime
    const RecordInfo* (*entry)() = nullptr;          // List: the entry class
    void (*listClear)(void* record) = nullptr;       // List
    void* (*listAppend)(void* record) = nullptr;     // List: new entry, returns it
    void (*listAppendEmpty)(void* record) = nullptr; // List: an empty slot
    std::size_t (*listSize)(const void* record) = nullptr;
    const void* (*listAt)(const void* record, std::size_t index) = nullptr; // nullptr = empty slot
};

struct RecordInfo {
    std::string_view className;
    std::span<const FieldInfo> fields; // in the record's field order
};

// Each record module specialises this for its classes; the classes befriend it.
template <class T> const RecordInfo& InfoOf();

// Reads `text` into `record` (which starts at its initial values). NoRecord is
// "no record" (blank text or the literal null); a failure throws ERecordError.
enum class Reading { Record, NoRecord };
Reading ReadInto(const std::string& text, const RecordInfo& info, void* record);
std::string Write(const RecordInfo& info, const void* record,
                  TDateTimeForm form = TDateTimeForm::Utc);

template <class T> std::unique_ptr<T> Read(const std::string& text) {
    auto record = std::make_unique<T>();
    if (ReadInto(text, InfoOf<T>(), record.get()) != Reading::Record)
        return nullptr;
    return record;
}

// Builders for descriptor rows from member pointers.
template <class C, class V> C ClassOfMember(V C::*);
template <class C, class E> E EntryOfList(std::vector<std::unique_ptr<E>> C::*);

template <auto M> using ClassOf = decltype(ClassOfMember(M));

template <auto M> constexpr FieldInfo TextField(std::string_view key) {
    FieldInfo f{key, FieldKind::Text};
    f.text = [](void* r) -> std::string* { return &(static_cast<ClassOf<M>*>(r)->*M); };
    return f;
}

template <auto M> constexpr FieldInfo NumberField(std::string_view key, FieldKind kind) {
    FieldInfo f{key, kind};
    f.number = [](void* r) -> double* { return &(static_cast<ClassOf<M>*>(r)->*M); };
    return f;
}

template <auto M> constexpr FieldInfo ListField(std::string_view key) {
    using C = ClassOf<M>;
    using E = decltype(EntryOfList(M));
    FieldInfo f{key, FieldKind::List};
    f.entry = []() -> const RecordInfo* { return &InfoOf<E>(); };
    f.listClear = [](void* r) { (static_cast<C*>(r)->*M).clear(); };
    f.listAppend = [](void* r) -> void* {
        auto& list = static_cast<C*>(r)->*M;
        list.push_back(std::make_unique<E>());
        return list.back().get();
    };
    f.listAppendEmpty = [](void* r) { (static_cast<C*>(r)->*M).emplace_back(); };
    f.listSize = [](const void* r) -> std::size_t { return (static_cast<const C*>(r)->*M).size(); };
    f.listAt = [](const void* r, std::size_t i) -> const void* {
        return (static_cast<const C*>(r)->*M)[i].get();
    };
    return f;
}

} // namespace records_detail
