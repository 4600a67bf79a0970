// IGigECamera: loading the bad-pixel list from the bad-pixel file.
#include <cstdio>
#include <string>

#include "camera/GigECamera.h"
#include "platform/Files.h"

namespace {

// "<type code as signed decimal>_BadPntFile.bpt" in the host program's folder.
std::filesystem::path BadPixelFilePath(uint32_t cameraType)
{
    const std::string name = std::to_string(static_cast<int32_t>(cameraType)) + "_BadPntFile.bpt";
    return tarvex::platform::ProgramFolder() / name;
}

} // namespace

int IGigECamera::LoadBadPixelFile()
{
    const std::filesystem::path path = BadPixelFilePath(m_dwCameraType);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return 0;
    // The file holds 4-byte little-endian entries and nothing else; at most
    // MAX_BAD_PIXELS of them are read.
    static_assert(sizeof(m_BadPixels) == MAX_BAD_PIXELS * sizeof(BadPixelEntry));
    const size_t bytes = std::fread(m_BadPixels, 1, sizeof(m_BadPixels), file);
    std::fclose(file);
    m_nBadPixelCount = static_cast<uint32_t>(bytes / sizeof(BadPixelEntry));
    return 0;
}
