// File helpers: wide paths, the host program's folder.
#pragma once

#include <cstdio>
#include <filesystem>

namespace tarvex::platform {

// The folder of the running program (directory of /proc/self/exe); empty
// when it cannot be read.
std::filesystem::path ProgramFolder();

// fopen for a wide path; nullptr (errno EILSEQ) when the path does not
// convert to UTF-8, (errno EINVAL) when path or mode is null.
std::FILE* OpenFile(const wchar_t* path, const char* mode);

// Wide path to a filesystem path; false when it is null or does not convert.
bool ToPath(const wchar_t* path, std::filesystem::path& out);

// True when something exists at the wide path (false when it does not
// convert).
bool FileExists(const wchar_t* path);

} // namespace tarvex::platform
