/*
 * Checks the conversions between wide text and UTF-8 in both directions. Good text must survive
 * the round trip, while bad or null input must return false, with the output string left as it was
 * for bad text.
 */
#include "platform/WideText.h"

#include <gtest/gtest.h>

using namespace tarvex::platform;

namespace {

TEST(WideTextTest, RoundTripsEveryEncodingLength)
{
    // The characters need 1, 2, 3, 4 and 1 bytes in UTF-8, which covers each encoded length.
    const std::wstring wide = L"A\u00E9\u65E5\U0001F600z";
    std::string utf8;
    ASSERT_TRUE(WideToUtf8(wide.c_str(), utf8));
    EXPECT_EQ(utf8, "A\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80z");
    std::wstring back;
    ASSERT_TRUE(Utf8ToWide(utf8.c_str(), back));
    EXPECT_EQ(back, wide);

    // utf8 still holds the earlier text, so this also shows that success replaces the output
    // instead of appending.
    ASSERT_TRUE(WideToUtf8(L"", utf8));
    EXPECT_EQ(utf8, "");
}

TEST(WideTextTest, WideTextThatDoesNotConvertIsRefused)
{
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xDC00), 0};
    // One past U+10FFFF, the last code point.
    const wchar_t tooLarge[] = {static_cast<wchar_t>(0x110000), 0};
    const wchar_t negative[] = {static_cast<wchar_t>(-1), 0};
    for (const wchar_t* text : {surrogate, tooLarge, negative}) {
        std::string out = "untouched";
        EXPECT_FALSE(WideToUtf8(text, out));
        EXPECT_EQ(out, "untouched");
    }
    std::string out;
    EXPECT_FALSE(WideToUtf8(nullptr, out));
}

TEST(WideTextTest, Utf8ThatDoesNotConvertIsRefused)
{
    const char* bad[] = {
        "\x80",             // lone continuation byte
        "a\xC3",            // truncated two-byte sequence
        "\xE6\x97",         // truncated three-byte sequence
        "\xC0\xAF",         // overlong '/'
        "\xE0\x80\xAF",     // overlong '/'
        "\xED\xA0\x80",     // encoded surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xFF",             // never valid
        "\xC3\x28",         // bad continuation
    };
    for (const char* text : bad) {
        std::wstring out = L"untouched";
        // PrintToString escapes the invalid bytes, which keeps the failure message readable.
        EXPECT_FALSE(Utf8ToWide(text, out)) << ::testing::PrintToString(std::string(text));
        EXPECT_EQ(out, L"untouched");
    }
    std::wstring out;
    EXPECT_FALSE(Utf8ToWide(nullptr, out));
}

} // namespace
