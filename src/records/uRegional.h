#pragma once
// The user's regional decimal separator, which the Boolean-as-text properties
// accept when they read a number. The window sets it from its locale at start-up;
// the core never asks the C locale.
#include <string>

void SetRegionalDecimalSeparator(const std::string& separator);
const std::string& RegionalDecimalSeparator();

// Boolean-as-text conversions. Reading accepts a number in the regional form
// (true when not zero), else "True"/"False" in any letter case, else throws
// ERecordError "'<text>' is not a valid boolean value". Writing gives "-1" or "0".
bool TextToBoolean(const std::string& text);
std::string BooleanToText(bool value);
