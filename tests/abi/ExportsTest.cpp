// libtarvex.so exports its KZ_ functions and nothing else.
#include "ElfSymbols.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

TEST(ExportsTest, LibraryExportsOnlyKzFunctions)
{
    std::vector<DynamicSymbol> symbols;
    std::string error;
    ASSERT_TRUE(ReadDynamicSymbols(TARVEX_LIBRARY_PATH, symbols, error)) << error;
    EXPECT_EQ(ForeignExports(symbols), std::vector<std::string>{}) << "exported from " TARVEX_LIBRARY_PATH;
}

// The KZ_ names the public header declares.
std::set<std::string> DeclaredExports()
{
    std::ifstream in(TARVEX_HEADER_PATH);
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    std::set<std::string> names;
    const std::regex declaration(R"(TARVEX_API\s+CamStatus\s+(KZ_\w+)\s*\()");
    for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

TEST(ExportsTest, EveryExportIsDeclaredInThePublicHeader)
{
    const std::set<std::string> declared = DeclaredExports();
    EXPECT_EQ(declared.size(), 72u) << "the header declares the 72 exports";

    std::vector<DynamicSymbol> symbols;
    std::string error;
    ASSERT_TRUE(ReadDynamicSymbols(TARVEX_LIBRARY_PATH, symbols, error)) << error;
    for (const DynamicSymbol& s : symbols) {
        if (s.defined && s.name.rfind("KZ_", 0) == 0) {
            EXPECT_TRUE(declared.count(s.name)) << s.name << " is exported but not declared in tarvex.h";
        }
    }
}

TEST(ExportsTest, CheckFindsALeakedFunctionAndObject)
{
    std::vector<DynamicSymbol> symbols;
    std::string error;
    ASSERT_TRUE(ReadDynamicSymbols(LEAKY_FIXTURE_PATH, symbols, error)) << error;
    ASSERT_TRUE(std::any_of(symbols.begin(), symbols.end(),
                            [](const DynamicSymbol& s) { return s.name == "KZ_Allowed" && s.defined; }));
    // A sanitizer build adds symbols of its own; the two leaks must be among
    // what is found, the KZ_ function not.
    const std::vector<std::string> foreign = ForeignExports(symbols);
    EXPECT_THAT(foreign, ::testing::IsSupersetOf({"leaked_helper", "leaked_table"}));
    EXPECT_THAT(foreign, ::testing::Not(::testing::Contains("KZ_Allowed")));
}

TEST(ExportsTest, NonElfFileIsRefused)
{
    std::vector<DynamicSymbol> symbols;
    std::string error;
    EXPECT_FALSE(ReadDynamicSymbols(__FILE__, symbols, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(ReadDynamicSymbols("/nonexistent/libnothing.so", symbols, error));
}

} // namespace
