// Small text helpers for the line-based formats (SDP, RTSP headers).
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvex::rtsp {

// Without leading blanks and trailing blanks or CR.
std::string_view Trim(std::string_view s);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);
bool EqualsNoCase(std::string_view a, std::string_view b);
// All of s is a decimal number of at most max.
bool ParseUnsigned(std::string_view s, unsigned long max, unsigned long& out);
// s without its blanks is a decimal number (of any size an unsigned long
// holds).
bool ParseNumber(std::string_view s, unsigned long& out);
// The line of text that starts at pos, trimmed, with pos moved past its
// line end; false when pos is at the end of text.
bool NextLine(std::string_view text, size_t& pos, std::string_view& line);

} // namespace tarvex::rtsp
