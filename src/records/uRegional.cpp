#include "records/uRegional.h"

#include "records/uRecordError.h"
#include "tools/uAsciiCase.h"

#include <utility>

namespace {

std::string& Separator() {
    static std::string separator = ".";
    return separator;
}

thread_local const std::string* tScoped = nullptr;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A number in the regional form: optional sign, digits, optionally the regional
// separator and digits (at least one digit in all), optionally an exponent
// ("e" or "E", optional sign, digits). No blanks, no group separators. Only
// zero against non-zero matters, and that is decided by the mantissa's digits,
// so no conversion to double is needed (and none can overflow).
bool ReadRegionalNumber(const std::string& text, bool& nonZero) {
    const std::string& separator = RegionalDecimalSeparator();
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        ++pos;
    std::size_t digits = 0;
    nonZero = false;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos, ++digits)
        nonZero = nonZero || text[pos] != '0';
    if (!separator.empty() && text.compare(pos, separator.size(), separator) == 0) {
        pos += separator.size();
        for (; pos < text.size() && IsDigit(text[pos]); ++pos, ++digits)
            nonZero = nonZero || text[pos] != '0';
    }
    if (digits == 0)
        return false;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            ++pos;
        std::size_t exponentDigits = 0;
        for (; pos < text.size() && IsDigit(text[pos]); ++pos)
            ++exponentDigits;
        if (exponentDigits == 0)
            return false;
    }
    return pos == text.size();
}

} // namespace

void SetRegionalDecimalSeparator(const std::string& separator) {
    Separator() = separator;
}

const std::string& RegionalDecimalSeparator() {
    return tScoped != nullptr ? *tScoped : Separator();
}

TDecimalSeparatorScope::TDecimalSeparatorScope(std::string separator)
    : FSeparator(std::move(separator)), FOuter(tScoped) {
    tScoped = &FSeparator;
}

TDecimalSeparatorScope::~TDecimalSeparatorScope() {
    tScoped = FOuter;
}

bool TextToBoolean(const std::string& text) {
    bool nonZero = false;
    if (ReadRegionalNumber(text, nonZero))
        return nonZero;
    if (IsAsciiCaseEqual(text, "true"))
        return true;
    if (IsAsciiCaseEqual(text, "false"))
        return false;
    throw ERecordError("'" + text + "' is not a valid boolean value");
}

std::string BooleanToText(bool value) {
    return value ? "-1" : "0";
}
