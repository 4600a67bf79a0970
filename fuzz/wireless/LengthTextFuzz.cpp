// libFuzzer target: the length text a camera sends before a file's bytes.
// The parser reads nothing past the text and answers what a plain decimal
// conversion of the digits after the blanks and an optional '+' gives,
// none when there are no digits or the number does not fit 32 bits.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "wireless/FileDownload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly size bytes, so that a read past the text shows.
    const std::vector<uint8_t> text(data, data + size);
    const std::optional<uint32_t> parsed = tarvex::wireless::ParseLengthText(text.data(), text.size());

    const char* p = reinterpret_cast<const char*>(text.data());
    const char* end = p + text.size();
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    if (p < end && *p == '+')
        ++p;
    uint32_t expected = 0;
    const bool digit = p < end && *p >= '0' && *p <= '9';
    const std::from_chars_result r = digit ? std::from_chars(p, end, expected) : std::from_chars_result{p, std::errc::invalid_argument};
    const bool ok = r.ec == std::errc();
    if (parsed.has_value() != ok || (ok && *parsed != expected))
        std::abort();
    return 0;
}
