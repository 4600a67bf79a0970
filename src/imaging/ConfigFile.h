// Integers in one INI file (the white-balance file).
#pragma once

#include <cstdint>

class CConfigFile {
public:
    CConfigFile();
    virtual ~CConfigFile() = default;

    // Sets the file's path (it starts empty, which names no file). False, with
    // the path unchanged, for a null path or one of 256 characters or more.
    bool SetPath(const wchar_t* path);
    const wchar_t* Path() const { return m_szPath; }

    // 1 when the path names an existing file, else 0.
    int IsFileExist();
    // 1 when an empty file could be created at the path, else 0.
    int CreateConfigFile();
    // Writes value with "%d" under [section] key. 1 when written, else 0.
    int WriteInt(int value, const wchar_t* section, const wchar_t* key);
    // *out receives the integer under [section] key, or defaultValue when the
    // file, section or key is missing.
    void ReadInt(uint32_t* out, const wchar_t* section, const wchar_t* key, int defaultValue);

    wchar_t m_szPath[256];
    wchar_t m_szText[512];
};
