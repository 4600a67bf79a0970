// How often a string occurs in captured output.
#pragma once

#include <string>

namespace tarvex::test {

inline int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size()))
        ++n;
    return n;
}

} // namespace tarvex::test
