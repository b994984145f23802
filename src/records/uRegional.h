#pragma once
// The user's regional decimal separator, which the Boolean-as-text properties
// accept when they read a number. Start-up sets the program-wide one from the
// user's locale, once; a reading that runs with other regional forms puts its
// own in a TDecimalSeparatorScope, which only its thread sees. The core never
// asks the C locale.
#include <string>

void SetRegionalDecimalSeparator(const std::string& separator);
// The innermost scope's separator on this thread, else the program-wide one.
const std::string& RegionalDecimalSeparator();

class TDecimalSeparatorScope {
public:
    explicit TDecimalSeparatorScope(std::string separator);
    ~TDecimalSeparatorScope();
    TDecimalSeparatorScope(const TDecimalSeparatorScope&) = delete;
    TDecimalSeparatorScope& operator=(const TDecimalSeparatorScope&) = delete;

private:
    std::string FSeparator;
    const std::string* FOuter;
};

// Boolean-as-text conversions. Reading accepts a number in the regional form
// (true when not zero), else "True"/"False" in any letter case, else throws
// ERecordError "'<text>' is not a valid boolean value". Writing gives "-1" or "0".
bool TextToBoolean(const std::string& text);
std::string BooleanToText(bool value);
