// A camera base object that takes raw Bayer frames (its type code is not a
// wireless one), with test frames and a way to fill its bad-pixel list.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "wireless/Kova310W.h"

namespace rawtest {

using Bytes = std::vector<uint8_t>;

// A raw camera type of the tests' own; each test that writes the bad-pixel
// file takes another, so that no two share a file.
inline constexpr uint32_t RAW_CAMERA_TYPE = 0x10000000u;

class RawCamera : public CKOVA_310W {
public:
    explicit RawCamera(CNIC* nic = nullptr, uint32_t type = RAW_CAMERA_TYPE) : CKOVA_310W(nic, &kZero)
    {
        m_dwCameraType = type;
    }
    ~RawCamera() override { m_pNIC = nullptr; }

    void SetList(std::initializer_list<std::pair<uint16_t, uint16_t>> entries)
    {
        m_nBadPixelCount = 0;
        for (auto [x, y] : entries)
            m_BadPixels[m_nBadPixelCount++] = {x, y};
    }

private:
    static inline const DiscoveryRecord kZero{};
};

inline std::unique_ptr<RawCamera> MakeCamera(uint32_t maxWidth, uint32_t maxHeight, CNIC* nic = nullptr,
                                             uint32_t type = RAW_CAMERA_TYPE)
{
    auto camera = std::make_unique<RawCamera>(nic, type);
    camera->m_nMaxWidth = maxWidth;
    camera->m_nMaxHeight = maxHeight;
    return camera;
}

// A frame of width × height samples with a pattern that no stage leaves
// as it is.
inline Bytes Pattern(uint32_t width, uint32_t height, uint32_t seed = 1)
{
    Bytes f(size_t(width) * height);
    uint32_t s = seed * 2654435761u;
    for (auto& b : f) {
        s = s * 1103515245u + 12345u;
        b = uint8_t(40 + (s >> 16) % 160);
    }
    return f;
}

inline uint8_t& At(Bytes& f, uint32_t width, uint32_t x, uint32_t y) { return f[size_t(y) * width + x]; }

} // namespace rawtest
