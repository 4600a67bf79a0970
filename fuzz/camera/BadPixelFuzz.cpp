// libFuzzer target: arbitrary bytes as a camera's bad-pixel file, loaded and
// then used by the raw-frame step on a small picture: the list holds every
// whole entry up to its room and nothing more, and no entry reaches outside
// the picture.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "wireless/Kova310W.h"

namespace {

CKOVA_310W& Camera()
{
    static const DiscoveryRecord record{};
    static CKOVA_310W* camera = new CKOVA_310W(nullptr, &record);
    return *camera;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CKOVA_310W& camera = Camera();
    const std::string name = std::to_string(static_cast<int32_t>(camera.m_dwCameraType)) + "_BadPntFile.bpt";
    const std::string path = (tarvex::platform::ProgramFolder() / name).string();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    camera.m_nBadPixelCount = 0;
    camera.LoadBadPixelFile();
    const size_t entries = size / sizeof(BadPixelEntry);
    if (camera.m_nBadPixelCount != (entries < MAX_BAD_PIXELS ? entries : MAX_BAD_PIXELS))
        __builtin_trap();
    // A small raw picture: the entries name sensor coordinates far outside it.
    constexpr uint32_t kWidth = 16, kHeight = 8;
    std::vector<uint8_t> image(kWidth * kHeight * 2, 0x40);
    camera.BadPixelStep(image.data(), kWidth, kHeight);
    camera.CorrectBadPixels(image.data(), camera.m_nBadPixelCount, kWidth, kHeight);
    return 0;
}
