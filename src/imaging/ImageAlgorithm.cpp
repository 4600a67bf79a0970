/*
 * Sets up and tears down a camera's image-processing state, and answers two lookups that use no
 * object state: a model's white-balance section name and the colour of a raw sample.
 */
#include "imaging/ImageAlgorithm.h"

#include "imaging/InterJpeg.h"

CImageAlgorithm::CImageAlgorithm()
{
    // Until the first load or measurement the tables pass samples unchanged,
    // so that switching a table step on leaves frames as they were.
    for (int i = 0; i < 256; ++i) {
        m_LutR[i] = static_cast<uint8_t>(i);
        m_LutG[i] = static_cast<uint8_t>(i);
        m_LutB[i] = static_cast<uint8_t>(i);
        m_ColorFixLut[i] = i;
    }
    m_pJpeg = new CInterJpeg;
}

CImageAlgorithm::~CImageAlgorithm()
{
    // The constructor allocated the codec and copying is deleted, so it is freed once.
    delete m_pJpeg;
    m_pJpeg = nullptr;
}

std::wstring CImageAlgorithm::WhiteBalanceSection(uint32_t typeCode)
{
    struct Model {
        uint32_t typeCode;
        const wchar_t* prefix;
    };
    static constexpr Model kModels[] = {
        {0x14000, L"Orvane_"},     {0x140b0, L"Pellig_"},     {0x20000, L"Sundro_"},
        {0x20002, L"Sundrix_"},    {0x400b0, L"Merevo_"},     {0x50000, L"Kalvon_"},
        {0x10003600, L"Trisca_"},  {0x100120b2, L"Bodrel_"},  {0x10013000, L"Fenwar_"},
        {0x100130b2, L"Gastil_"},  {0x100200b2, L"Hollen_"},  {0x10030000, L"Istrav_"},
        {0x10050000, L"Jorrel_"},
    };
    // Codes must match exactly: 0x20000 and 0x20002 have their own entries, but 0x20001 gets the
    // plain section. Gains saved under a section are not found again if its prefix changes.
    for (const Model& model : kModels)
        if (model.typeCode == typeCode)
            return std::wstring(model.prefix) + L"AWB";
    return L"AWB";
}

namespace tarvex::imaging {

BayerColour BayerColourAt(int pattern, uint32_t x, uint32_t y)
{
    // Only parity matters, so a crop starting at an odd column or row needs another pattern. In
    // RGGB, (2, 0) is red, (3, 1) blue and (1, 0) green.
    const bool oddX = x & 1;
    const bool oddY = y & 1;
    switch (pattern) {
    case BAYER_BGGR:
        return oddX && oddY ? BayerColour::Red : !oddX && !oddY ? BayerColour::Blue : BayerColour::Green;
    case BAYER_GBRG:
        return !oddX && oddY ? BayerColour::Red : oddX && !oddY ? BayerColour::Blue : BayerColour::Green;
    case BAYER_RGGB:
        return !oddX && !oddY ? BayerColour::Red : oddX && oddY ? BayerColour::Blue : BayerColour::Green;
    case BAYER_GRBG:
        return oddX && !oddY ? BayerColour::Red : !oddX && oddY ? BayerColour::Blue : BayerColour::Green;
    default:
        return BayerColour::None;
    }
}

} // namespace tarvex::imaging
