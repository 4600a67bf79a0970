// A scratch folder for one test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/WideText.h"

class TempDir {
public:
    TempDir()
    {
        // mkdtemp overwrites the six X's in place, so it needs a writable string. If it fails,
        // m_path stays empty.
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempDir()
    {
        // The error_code overload reports failures without throwing, which a destructor must not
        // do.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would remove the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The wide path of name (UTF-8) inside the folder.
    std::wstring wide(const std::string& name) const
    {
        std::wstring out;
        tarvex::platform::Utf8ToWide((m_path / name).c_str(), out);
        return out;
    }

private:
    std::filesystem::path m_path;
};

inline std::string ReadText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteText(const std::filesystem::path& p, const std::string& text)
{
    // Truncating lets a test rewrite a file with shorter text, and the stream closes on return, so
    // the next reader sees all of it.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}
