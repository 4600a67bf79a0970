// White balance of raw Bayer frames: measurement, tables, application and
// the gains kept in the model's INI section.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/ImageAlgorithm.h"

namespace tarvex::imaging {
namespace {

// min(255, i × scale / gain) for every i. 64-bit products, so large gains
// cannot wrap; a gain of 0 counts as 1.
void FillLut(uint8_t* lut, uint64_t scale, uint32_t gain)
{
    const uint64_t divisor = gain ? gain : 1;
    for (uint64_t i = 0; i < 256; ++i)
        lut[i] = static_cast<uint8_t>(std::min<uint64_t>(255, i * scale / divisor));
}

// The three tables from the gains: each colour scaled to the largest gain,
// blue to that less blueHoldBack (not below 0).
void FillLuts(uint8_t* lutR, uint8_t* lutG, uint8_t* lutB, uint32_t gainR, uint32_t gainG, uint32_t gainB,
              uint32_t blueHoldBack)
{
    const uint32_t top = std::max({gainR, gainG, gainB});
    if (lutR)
        FillLut(lutR, top, gainR);
    if (lutG)
        FillLut(lutG, top, gainG);
    if (lutB)
        FillLut(lutB, top > blueHoldBack ? top - blueHoldBack : 0, gainB);
}

uint32_t Gain(uint64_t sum, uint64_t weight, uint64_t positions)
{
    const uint64_t gain = positions ? sum * weight / positions : 0;
    return gain == 0 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(gain, UINT32_MAX));
}

} // namespace
} // namespace tarvex::imaging

using namespace tarvex::imaging;

CamStatus CImageAlgorithm::StartAutoWhiteBalance(uint32_t apply, uint8_t once, AWBCallBack fn, void* user)
{
    if (m_nColorMode != 0 && m_nColorMode != 3)
        return CAM_ERR_NOT_SUPPORTED;
    if (m_bAeRunning.load())
        return CAM_ERR_BUSY;
    m_bAwbApply = static_cast<int>(apply);
    m_pfnAwbCallBack = fn;
    m_pAwbUser = user;
    m_bAwbPending = once;
    return CAM_OK;
}

void CImageAlgorithm::WhiteBalanceStep(uint32_t width, uint32_t height, uint8_t* frame, uint32_t typeCode)
{
    if (m_bAwbPending.load()) {
        ComputeWhiteBalance(width, height, frame, m_LutR, m_LutG, m_LutB, m_nBayerPattern, typeCode);
        m_bAwbPending = 0;
    }
    if (m_bAwbApply.load())
        ApplyWhiteBalance(width, height, frame, m_LutR, m_LutG, m_LutB, m_nBayerPattern);
}

void CImageAlgorithm::ComputeWhiteBalance(uint32_t width, uint32_t height, const uint8_t* frame, uint8_t* lutR,
                                          uint8_t* lutG, uint8_t* lutB, int pattern, uint32_t typeCode)
{
    uint32_t histR[256] = {};
    uint32_t histG[256] = {};
    uint32_t histB[256] = {};

    // The measuring window, held inside the frame; the whole frame when unset.
    uint32_t x0 = 0, y0 = 0, x1 = width, y1 = height;
    if (m_Window[0] > 0 && m_Window[1] > 0 && m_Window[2] > 0 && m_Window[3] > 0) {
        x0 = std::min<uint32_t>(static_cast<uint32_t>(m_Window[0]), width);
        y0 = std::min<uint32_t>(static_cast<uint32_t>(m_Window[1]), height);
        x1 = std::max(x0, std::min<uint32_t>(static_cast<uint32_t>(m_Window[2]), width));
        y1 = std::max(y0, std::min<uint32_t>(static_cast<uint32_t>(m_Window[3]), height));
    }
    if (!frame)
        x1 = x0, y1 = y0;

    for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t* row = frame + std::size_t(y) * width;
        for (uint32_t x = x0; x < x1; ++x) {
            switch (BayerColourAt(pattern, x, y)) {
            case BayerColour::Red:
                ++histR[row[x]];
                break;
            case BayerColour::Green:
                ++histG[row[x]];
                break;
            case BayerColour::Blue:
                ++histB[row[x]];
                break;
            case BayerColour::None:
                break;
            }
        }
    }
    m_Window[0] = m_Window[1] = m_Window[2] = m_Window[3] = -1;

    const uint64_t positions = uint64_t(x1 - x0) * (y1 - y0);
    uint64_t sumR = 0, sumG = 0, sumB = 0;
    for (uint64_t i = 0; i < 256; ++i) {
        sumR += i * histR[i];
        sumG += i * histG[i];
        sumB += i * histB[i];
    }
    // Red and blue fill a quarter of the positions, green half: each gain is
    // the mean level of its colour.
    m_nGainR = Gain(sumR, 4, positions);
    m_nGainG = Gain(sumG, 2, positions);
    m_nGainB = Gain(sumB, 4, positions);

    // Blue is held a little below the others after a measurement.
    FillLuts(lutR, lutG, lutB, m_nGainR, m_nGainG, m_nGainB, 6);

    SaveWhiteBalance(typeCode);
}

void CImageAlgorithm::ApplyWhiteBalance(uint32_t width, uint32_t height, uint8_t* frame, const uint8_t* lutR,
                                        const uint8_t* lutG, const uint8_t* lutB, int pattern)
{
    if (!frame || !lutR || !lutG || !lutB || pattern < BAYER_BGGR || pattern > BAYER_GRBG)
        return;
    auto lutFor = [&](uint32_t x, uint32_t y) {
        switch (BayerColourAt(pattern, x, y)) {
        case BayerColour::Red:
            return lutR;
        case BayerColour::Blue:
            return lutB;
        default:
            return lutG;
        }
    };
    for (uint32_t y = 0; y < height; ++y) {
        // Each row alternates between two tables.
        const uint8_t* even = lutFor(0, y);
        const uint8_t* odd = lutFor(1, y);
        uint8_t* row = frame + std::size_t(y) * width;
        uint32_t x = 0;
        for (; x + 1 < width; x += 2) {
            row[x] = even[row[x]];
            row[x + 1] = odd[row[x + 1]];
        }
        if (x < width)
            row[x] = even[row[x]];
    }
}

void CImageAlgorithm::BuildWhiteBalanceLuts(uint8_t* lutR, uint8_t* lutG, uint8_t* lutB)
{
    FillLuts(lutR, lutG, lutB, m_nGainR, m_nGainG, m_nGainB, 0);
}

int CImageAlgorithm::SaveWhiteBalance(uint32_t typeCode)
{
    if (!m_ConfigFile.IsFileExist() && !m_ConfigFile.CreateConfigFile())
        return 0;
    const std::wstring section = WhiteBalanceSection(typeCode);
    // The gains go out as "%d" of their 32-bit value.
    m_ConfigFile.WriteInt(static_cast<int>(m_nGainR), section.c_str(), L"RValue");
    m_ConfigFile.WriteInt(static_cast<int>(m_nGainG), section.c_str(), L"GValue");
    m_ConfigFile.WriteInt(static_cast<int>(m_nGainB), section.c_str(), L"BValue");
    return 1;
}

int CImageAlgorithm::LoadWhiteBalance(uint32_t typeCode)
{
    if (!m_ConfigFile.IsFileExist())
        return 0;
    const std::wstring section = WhiteBalanceSection(typeCode);
    m_ConfigFile.ReadInt(&m_nGainR, section.c_str(), L"RValue", 1);
    m_ConfigFile.ReadInt(&m_nGainG, section.c_str(), L"GValue", 1);
    m_ConfigFile.ReadInt(&m_nGainB, section.c_str(), L"BValue", 1);
    // A stored 0 would divide by zero: a gain is at least 1.
    m_nGainR = std::max<uint32_t>(m_nGainR, 1);
    m_nGainG = std::max<uint32_t>(m_nGainG, 1);
    m_nGainB = std::max<uint32_t>(m_nGainB, 1);
    BuildWhiteBalanceLuts(m_LutR, m_LutG, m_LutB);
    return 1;
}
