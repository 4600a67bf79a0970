// libtarvex.so exports its KZ_ functions and nothing else.
#include "ElfSymbols.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(ExportsTest, LibraryExportsOnlyKzFunctions)
{
    std::vector<DynamicSymbol> symbols;
    std::string error;
    ASSERT_TRUE(ReadDynamicSymbols(TARVEX_LIBRARY_PATH, symbols, error)) << error;
    EXPECT_EQ(ForeignExports(symbols), std::vector<std::string>{}) << "exported from " TARVEX_LIBRARY_PATH;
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
