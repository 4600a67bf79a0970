// Small helpers of the imaging tests: a temporary folder and a capture of
// what goes to the diagnostics sink.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Diagnostics.h"

namespace support {

class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/tarvex-imaging-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_path = made ? made : "";
    }
    ~TempDir()
    {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code error;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, error);
    }
    const std::filesystem::path& path() const { return m_path; }
    std::wstring wide(const std::string& name) const { return (m_path / name).wstring(); }
    std::string narrow(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Collects lines for as long as it lives. The sink holds this object's address, so it must stay
// where it was built, and destruction leaves no sink set instead of restoring an earlier one.
class MessageCapture {
public:
    MessageCapture() { tarvex::platform::SetDiagnosticsSink(&MessageCapture::Collect, this); }
    ~MessageCapture() { tarvex::platform::SetDiagnosticsSink(nullptr, nullptr); }
    const std::vector<std::string>& lines() const { return m_lines; }

private:
    static void Collect(const char* line, void* user) { static_cast<MessageCapture*>(user)->m_lines.emplace_back(line); }
    std::vector<std::string> m_lines;
};

} // namespace support
