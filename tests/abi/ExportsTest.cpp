// libtarvex.so exports exactly the KZ_ functions its public header declares,
// and nothing else.
#include "ElfSymbols.h"
#include "PublicHeader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <iterator>
#include <set>

namespace {

TEST(ExportsTest, LibraryExportsOnlyKzFunctions)
{
    std::vector<DynamicSymbol> symbols;
    std::string error;
    // Has to be fatal: after a failed read the list could be empty, and an empty list would pass
    // the next check.
    ASSERT_TRUE(ReadDynamicSymbols(TARVEX_LIBRARY_PATH, symbols, error)) << error;
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // offending names.
    EXPECT_EQ(ForeignExports(symbols), std::vector<std::string>{}) << "exported from " TARVEX_LIBRARY_PATH;
}

// Puts a space before each name, so the text can follow the colon of a message: KZ_A and KZ_B give
// " KZ_A KZ_B", and an empty set gives nothing.
std::string Names(const std::set<std::string>& names)
{
    std::string text;
    for (const std::string& n : names)
        text += " " + n;
    return text;
}

TEST(ExportsTest, LibraryExportsExactlyTheFunctionsThePublicHeaderDeclares)
{
    const std::set<std::string> declared = tarvex::testsupport::DeclaredExports(TARVEX_HEADER_PATH);
    // The comparison below cannot notice a function that vanished from header and library alike;
    // the fixed count does. It has to change together with the header.
    EXPECT_EQ(declared.size(), 72u) << "the header declares the 72 exports";

    std::vector<DynamicSymbol> symbols;
    std::string error;
    ASSERT_TRUE(ReadDynamicSymbols(TARVEX_LIBRARY_PATH, symbols, error)) << error;
    std::set<std::string> exported;
    for (const DynamicSymbol& s : symbols) {
        if (s.defined && s.binding != STB_LOCAL && s.type == STT_FUNC && s.name.rfind("KZ_", 0) == 0)
            exported.insert(s.name);
    }
    // set_difference needs sorted input, which std::set provides, and works one way only, hence
    // two calls. Declared {A, B} against exported {B, C} gives A as missing and C as undeclared.
    std::set<std::string> missing, undeclared;
    std::set_difference(declared.begin(), declared.end(), exported.begin(), exported.end(),
                        std::inserter(missing, missing.end()));
    std::set_difference(exported.begin(), exported.end(), declared.begin(), declared.end(),
                        std::inserter(undeclared, undeclared.end()));
    EXPECT_TRUE(missing.empty()) << "declared in tarvex.h, not exported:" << Names(missing);
    EXPECT_TRUE(undeclared.empty()) << "exported, not declared in tarvex.h:" << Names(undeclared);
}

TEST(ExportsTest, CheckFindsALeakedFunctionAndObject)
{
    std::vector<DynamicSymbol> symbols;
    std::string error;
    ASSERT_TRUE(ReadDynamicSymbols(LEAKY_FIXTURE_PATH, symbols, error)) << error;
    // Without this, the last expectation would also hold if the fixture had no such function at
    // all.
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
    // This source file is plain text, so even when it can be opened it fails the ELF magic check.
    EXPECT_FALSE(ReadDynamicSymbols(__FILE__, symbols, error));
    EXPECT_FALSE(error.empty());
    // Fails at opening. Only the result is checked, because error still holds the text of the
    // previous call.
    EXPECT_FALSE(ReadDynamicSymbols("/nonexistent/libnothing.so", symbols, error));
}

} // namespace
