// Every function the public header declares has its comment directly above
// it, so that no export can be added bare.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tarvex.h"

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The KZ_ functions declared in header whose declaration does not follow
// the end of a comment on the line right above it.
std::vector<std::string> BareDeclarations(const std::string& header)
{
    static const std::regex declaration(R"(^\s*TARVEX_API\s+\w+\s+(KZ_\w+)\s*\()");
    static const std::regex commentEnd(R"(\*/\s*$)");
    std::vector<std::string> bare;
    std::istringstream lines(header);
    std::string line, previous;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, declaration) && !std::regex_search(previous, commentEnd))
            bare.push_back(m[1]);
        previous = line;
    }
    return bare;
}

TEST(HeaderComments, EveryExportHasItsCommentRightAboveIt)
{
    const std::string header = ReadText(TARVEX_HEADER_PATH);
    ASSERT_FALSE(header.empty()) << TARVEX_HEADER_PATH;
    EXPECT_EQ(BareDeclarations(header), std::vector<std::string>{});
}

TEST(HeaderComments, CheckFindsABareOrSeparatedDeclaration)
{
    const std::string fixture = "/* Documented. */\n"
                                "TARVEX_API CamStatus KZ_Documented(int32_t index);\n"
                                "TARVEX_API CamStatus KZ_Bare(int32_t index);\n"
                                "/* A comment, then a blank line. */\n"
                                "\n"
                                "TARVEX_API CamStatus KZ_Separated(void);\n"
                                "// not the header's style\n"
                                "TARVEX_API CamStatus KZ_LineComment(void);\n";
    EXPECT_EQ(BareDeclarations(fixture), (std::vector<std::string>{"KZ_Bare", "KZ_Separated", "KZ_LineComment"}));
}

TEST(HeaderComments, TheOneHeaderGivesTheVersion)
{
    const std::string version = std::to_string(TARVEX_VERSION_MAJOR) + "." + std::to_string(TARVEX_VERSION_MINOR) +
                                "." + std::to_string(TARVEX_VERSION_PATCH);
    EXPECT_EQ(version, TARVEX_VERSION_STRING);
}

} // namespace
