#pragma once
// An answer's JSON as the history window's Pretty and Tree views read it: one
// pass of the reader over the body makes a table of lines, one per value (a key
// and its value share one) and one per closing bracket, each pointing into the
// body where its text stands. Nothing is copied out of the body: a listing of
// tens of megabytes costs its table, a score of bytes a value, and the views
// draw only the lines in sight. Numbers and strings are shown as written.
#include "tools/uSharedText.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class EJsonKind : std::uint8_t { Object, Array, String, Number, Bool, Null, Close };

struct TJsonLine {
    static constexpr std::uint32_t kNoKey = UINT32_MAX;
    std::uint32_t keyStart = kNoKey; // the key's opening quote, in an object
    std::uint32_t start = 0;         // the value's first byte (the bracket of a Close)
    std::uint32_t end = 0;           // past the value's last byte; past "}" for an empty container
    // An open container: the line of its Close (its own line when empty). A
    // Close: the number of members or elements of its container.
    std::uint32_t match = 0;
    std::uint16_t depth = 0;
    EJsonKind kind = EJsonKind::Null;
};

class TJsonIndex {
public:
    // Bodies larger than this are shown raw only.
    static constexpr std::size_t kMaxBody = 1u << 30;
    static constexpr std::uint16_t kMaxDepth = 4096;

    // Reads the body; nullptr with `error` set when it is not one JSON value
    // (or is past the bounds above). `stop`, when set, ends the reading early.
    static std::shared_ptr<const TJsonIndex> Build(TSharedText body, std::string& error,
                                                   const std::atomic<bool>* stop = nullptr);

    std::string_view Body() const { return FBody.view(); }
    std::size_t Count() const { return FLines.size(); }
    const TJsonLine& Line(std::size_t line) const { return FLines[line]; }
    // The key as written, quotes included; empty when the line has none.
    std::string_view Key(std::size_t line) const;
    // The value as written ("{" for an open container).
    std::string_view Token(std::size_t line) const;
    // A container's whole text, brackets included; a scalar's token.
    std::string_view Text(std::size_t line) const;
    bool IsOpen(std::size_t line) const; // a container with members
    // The members or elements of a container line.
    std::size_t ChildCount(std::size_t line) const;
    // The line after this one's value (past its Close for a container).
    std::size_t Next(std::size_t line) const;
    // The line holding byte `offset` of the body.
    std::size_t LineAt(std::size_t offset) const;
    // The container line holding this one; npos for the top value.
    std::size_t Parent(std::size_t line) const;
    // Where the value stands, as "$.data[3].name".
    std::string Path(std::size_t line) const;
    // The table's bytes (the body is shared, not counted).
    std::size_t MemoryBytes() const { return FLines.capacity() * sizeof(TJsonLine); }

private:
    friend class TJsonIndexHandler;
    TSharedText FBody;
    std::vector<TJsonLine> FLines;
};

// A JSON string token ("\"Ol\\u00e1\"") decoded into UTF-8; the token itself
// when it does not read as one.
std::string DecodeJsonString(std::string_view token);
