// Private-profile INI files: integers and strings under [section] key=value.
//
// Section and key names compare without regard to case. Reading a missing
// file, section or key gives the default. Writing creates what is missing,
// keeps every other line as it was and replaces the file atomically; writers
// in one process are serialised.
#pragma once

#include <string>

namespace tarvex::platform {

int ReadProfileInt(const wchar_t* section, const wchar_t* key, int defaultValue, const wchar_t* path);
std::wstring ReadProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                               const wchar_t* path);
// False when the file cannot be written (nothing is changed then).
bool WriteProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* value, const wchar_t* path);

} // namespace tarvex::platform
