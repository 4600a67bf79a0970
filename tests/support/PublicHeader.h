// The KZ_ functions that the public header declares, read from its text.
#pragma once

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace tarvex::testsupport {

inline std::set<std::string> DeclaredExports(const std::string& headerPath)
{
    std::ifstream in(headerPath);
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    std::set<std::string> names;
    const std::regex declaration(R"(TARVEX_API\s+CamStatus\s+(KZ_\w+)\s*\()");
    for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

} // namespace tarvex::testsupport
