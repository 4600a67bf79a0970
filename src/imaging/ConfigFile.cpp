/*
 * Stores and reads integers through the profile functions, using one path held in the object.
 * SetPath comes first, because with an empty path the existence test and file creation both answer
 * 0. m_szText is scratch space for WriteInt, so concurrent writes through one object would share
 * it.
 */
#include "imaging/ConfigFile.h"

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/Files.h"
#include "platform/ProfileIni.h"
#include "platform/WideText.h"

CConfigFile::CConfigFile() : m_szPath{}, m_szText{} {}

bool CConfigFile::SetPath(const wchar_t* path)
{
    if (!path)
        return false;
    const std::size_t length = std::wcslen(path);
    if (length >= std::size(m_szPath))
        return false;
    std::wmemcpy(m_szPath, path, length + 1);
    return true;
}

int CConfigFile::IsFileExist()
{
    if (m_szPath[0] == L'\0')
        return 0;
    std::filesystem::path path;
    if (!tarvex::platform::ToPath(m_szPath, path))
        return 0;
    std::error_code error;
    // The error_code overload reports a failure without throwing; that counts as no file, and so
    // does a directory.
    return std::filesystem::is_regular_file(path, error) ? 1 : 0;
}

int CConfigFile::CreateConfigFile()
{
    // The path in the system's code page (UTF-8), at most 512 bytes with its terminator.
    std::string narrow;
    if (m_szPath[0] == L'\0' || !tarvex::platform::WideToUtf8(m_szPath, narrow) || narrow.size() >= 512)
        return 0;
    // Mode wb empties a file that already exists, so its settings would be lost.
    std::FILE* file = std::fopen(narrow.c_str(), "wb");
    if (!file)
        return 0;
    std::fclose(file);
    return 1;
}

int CConfigFile::WriteInt(int value, const wchar_t* section, const wchar_t* key)
{
    std::swprintf(m_szText, std::size(m_szText), L"%d", value);
    return tarvex::platform::WriteProfileString(section, key, m_szText, m_szPath) ? 1 : 0;
}

// A negative value wraps when stored: -1 arrives in *out as 4294967295.
void CConfigFile::ReadInt(uint32_t* out, const wchar_t* section, const wchar_t* key, int defaultValue)
{
    if (!out)
        return;
    *out = static_cast<uint32_t>(tarvex::platform::ReadProfileInt(section, key, defaultValue, m_szPath));
}
