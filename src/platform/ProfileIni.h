// Private-profile INI files: integers and strings under [section] key=value.
//
// Files are UTF-8 (a leading byte-order mark is kept). Section and key names
// compare without regard to case; names and values are trimmed of blanks,
// and a value in matching quotes loses them. Lines starting with ';' or '#'
// are comments. Reading a missing file, section or key gives the default.
// Writing creates what is missing, keeps every other line as it was and
// replaces the file atomically (a temporary file in the same folder, then
// rename); writers in one process are serialised.
#pragma once

#include <string>

namespace tarvex::platform {

// The key's value as a decimal integer (optional sign, digits up to the first
// other character; 0 when there are none). The default when the file,
// section or key is missing or the value is empty.
int ReadProfileInt(const wchar_t* section, const wchar_t* key, int defaultValue, const wchar_t* path);
// The key's value; the default (empty when null) when the file, section or
// key is missing.
std::wstring ReadProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                               const wchar_t* path);
// Sets the key. A null value removes the key, a null key the whole section.
// False when the file cannot be read or written, or a name or value does not
// fit an INI line (line breaks, '=' in a key, ']' in a section, text that
// does not convert); nothing is changed then.
bool WriteProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* value, const wchar_t* path);

} // namespace tarvex::platform
