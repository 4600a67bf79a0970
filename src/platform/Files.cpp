// File helpers.
#include "platform/Files.h"

#include "platform/WideText.h"

#include <cerrno>
#include <string>
#include <system_error>

namespace tarvex::platform {

std::filesystem::path ProgramFolder()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // read_symlink reports through ec instead of throwing, and the empty path is the caller's only
    // sign of failure.
    if (ec)
        return {};
    return exe.parent_path();
}

bool ToPath(const wchar_t* path, std::filesystem::path& out)
{
    std::string utf8;
    if (!WideToUtf8(path, utf8))
        return false;
    out = std::filesystem::path(std::move(utf8));
    return true;
}

std::FILE* OpenFile(const wchar_t* path, const char* mode)
{
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    std::string utf8;
    if (!WideToUtf8(path, utf8)) {
        errno = EILSEQ;
        return nullptr;
    }
    return std::fopen(utf8.c_str(), mode);
}

bool FileExists(const wchar_t* path)
{
    std::filesystem::path p;
    if (!ToPath(path, p))
        return false;
    std::error_code ec;
    // The link itself is looked at, not what it points to, so a dangling symbolic link counts as
    // existing. When the lookup fails, the status has no known type and the answer is false.
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

} // namespace tarvex::platform
