/*
 * Holds text behind one shared pointer: an empty string is held as no pointer, reads of it fall
 * back to one static empty string, and lossy decoding hands valid text back unchanged.
 */
#include "tools/uSharedText.h"

#include "api/uUtf8.h"

#include <ostream>
#include <utility>

TSharedText::TSharedText(std::string text)
    : FText(text.empty() ? nullptr : std::make_shared<std::string>(std::move(text))) {}

const std::string& TSharedText::Empty() {
    static const std::string empty;
    return empty;
}

std::ostream& operator<<(std::ostream& out, const TSharedText& text) {
    return out << text.str();
}

TSharedText DecodeUtf8Lossy(const TSharedText& bytes) {
    if (IsValidUtf8(bytes.view()))
        return bytes;
    return TSharedText(DecodeUtf8Lossy(bytes.str()));
}
