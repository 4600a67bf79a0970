// IGigECamera: the bad-pixel file, loaded at initialisation and replaced by
// detection.
#include <cstdio>
#include <string>

#include "camera/BadPixelFile.h"
#include "camera/GigECamera.h"
#include "platform/Files.h"

using namespace tarvex::camera;

namespace tarvex::camera {

std::filesystem::path BadPixelFilePath(uint32_t cameraType)
{
    const std::string name = std::to_string(static_cast<int32_t>(cameraType)) + "_BadPntFile.bpt";
    return tarvex::platform::ProgramFolder() / name;
}

bool WriteBadPixelFile(uint32_t cameraType, const BadPixelEntry* entries, uint32_t count)
{
    std::FILE* file = std::fopen(BadPixelFilePath(cameraType).c_str(), "wb");
    if (!file)
        return false;
    const size_t bytes = size_t(count) * sizeof(BadPixelEntry);
    const bool written = std::fwrite(entries, 1, bytes, file) == bytes;
    return std::fclose(file) == 0 && written;
}

} // namespace tarvex::camera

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
