// Conversion between wide text (wchar_t, UTF-32 on Linux) and UTF-8.
#pragma once

#include <string>

namespace tarvex::platform {

// False, with out untouched, when the text is null or holds something that is
// not a valid code point / not valid UTF-8 (surrogates, values above U+10FFFF,
// overlong or truncated sequences). Never substitutes characters.
bool WideToUtf8(const wchar_t* text, std::string& out);
bool Utf8ToWide(const char* text, std::wstring& out);

} // namespace tarvex::platform
