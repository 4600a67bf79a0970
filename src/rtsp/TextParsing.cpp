#include "rtsp/TextParsing.h"

namespace tarvex::rtsp {

namespace {

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(s[i]) != Lower(prefix[i]))
            return false;
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // Equal sizes turn the prefix test into a full comparison.
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

bool ParseUnsigned(std::string_view s, unsigned long max, unsigned long& out)
{
    if (s.empty())
        return false;
    unsigned long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<unsigned long>(c - '0');
        // Tests before multiplying, so v cannot wrap. With max 255 and v 25, digit 5 passes (250 /
        // 10 = 25) and digit 6 fails (249 / 10 = 24).
        if (v > (max - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    out = v;
    return true;
}

bool ParseNumber(std::string_view s, unsigned long& out)
{
    return ParseUnsigned(Trim(s), ~0ul, out);
}

bool NextLine(std::string_view text, size_t& pos, std::string_view& line)
{
    if (pos >= text.size())
        return false;
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos)
        eol = text.size();
    line = Trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    return true;
}

} // namespace tarvex::rtsp
