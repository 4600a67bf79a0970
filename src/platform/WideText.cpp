// UTF-32 (wchar_t) <-> UTF-8, strict in both directions.
#include "platform/WideText.h"

#include <cstdint>

static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32");

namespace tarvex::platform {

namespace {

// The range 0xD800 to 0xDFFF is reserved for UTF-16 surrogates, which are not characters and have
// no valid UTF-8 form. Both directions share this test, so they accept the same set of code
// points.
bool IsScalarValue(uint32_t cp)
{
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

} // namespace

bool WideToUtf8(const wchar_t* text, std::string& out)
{
    if (!text)
        return false;
    std::string result;
    for (const wchar_t* p = text; *p; ++p) {
        // Where wchar_t is signed, a negative value becomes a huge unsigned one here and fails the
        // range test.
        const uint32_t cp = static_cast<uint32_t>(*p);
        if (!IsScalarValue(cp))
            return false;
        // The lead byte carries the length and the top bits, each following byte six more. U+20AC
        // takes the three-byte branch: 0xE0|2, 0x80|2, 0x80|0x2C, giving E2 82 AC.
        if (cp < 0x80) {
            result += static_cast<char>(cp);
        } else if (cp < 0x800) {
            result += static_cast<char>(0xC0 | (cp >> 6));
            result += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            result += static_cast<char>(0xE0 | (cp >> 12));
            result += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            result += static_cast<char>(0xF0 | (cp >> 18));
            result += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            result += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // The result is built apart and moved in last, so text may even point into out.
    out = std::move(result);
    return true;
}

bool Utf8ToWide(const char* text, std::wstring& out)
{
    if (!text)
        return false;
    std::wstring result;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char lead = *p++;
        uint32_t cp;
        int more;
        // The smallest code point that needs this many bytes, used below to reject overlong forms.
        uint32_t min;
        if (lead < 0x80) {
            result += static_cast<wchar_t>(lead);
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1F;
            more = 1;
            min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0F;
            more = 2;
            min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            cp = lead & 0x07;
            more = 3;
            min = 0x10000;
        } else {
            return false; // continuation byte or 0xF8..0xFF as a lead
        }
        for (int i = 0; i < more; ++i) {
            // A NUL here is a truncated sequence; the loop stops on it.
            if ((*p & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (*p++ & 0x3F);
        }
        // C1 BF decodes to 0x7F, below the two-byte minimum 0x80, and is refused; ED A0 80 decodes
        // to the surrogate 0xD800 and is refused as well.
        if (cp < min || !IsScalarValue(cp))
            return false;
        result += static_cast<wchar_t>(cp);
    }
    out = std::move(result);
    return true;
}

} // namespace tarvex::platform
