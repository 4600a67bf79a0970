// Small text helpers for the line-based formats (SDP, RTSP headers).
#pragma once

#include <string_view>

namespace tarvex::rtsp {

// Without leading blanks and trailing blanks or CR.
std::string_view Trim(std::string_view s);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);
bool EqualsNoCase(std::string_view a, std::string_view b);
// All of s is a decimal number of at most max.
bool ParseUnsigned(std::string_view s, unsigned long max, unsigned long& out);

} // namespace tarvex::rtsp
