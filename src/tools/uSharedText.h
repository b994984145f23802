#pragma once
// Text held once however many hold it. An answer's body is both what the call
// returns and part of the record of its exchange; one of megabytes must take
// its memory once, not once for each holder. The text never changes after it
// is made, so holders on different threads need no lock, and the last one to
// let go frees it.
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

class TSharedText {
public:
    TSharedText() = default;
    // Takes the string's buffer: moved in, the text is not copied.
    explicit TSharedText(std::string text);

    const std::string& str() const { return FText ? *FText : Empty(); }
    // Read wherever a string is read; a std::string made from it is a copy.
    operator const std::string&() const { return str(); }
    std::string_view view() const { return str(); }
    std::size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }

    friend bool operator==(const TSharedText& a, const TSharedText& b) {
        return a.FText == b.FText || a.view() == b.view();
    }
    friend bool operator==(const TSharedText& a, std::string_view b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const TSharedText& text);

private:
    static const std::string& Empty();
    std::shared_ptr<const std::string> FText;
};

// DecodeUtf8Lossy (api/uUtf8.h) for bytes that others hold too (an answer's
// body kept in the record of its exchange): valid UTF-8 is handed back as the
// same text, shared, and only a text with replacements is made anew.
TSharedText DecodeUtf8Lossy(const TSharedText& bytes);
