// The newest frame's display picture and copy, each built from the other on
// demand.
#include "camera/FramePictures.h"

#include <cstring>

namespace tarvex::camera {
namespace {

// Copies rows of rowBytes from src (srcStride apart) into dst (dstStride
// apart) in reverse order: the last row of src becomes the first of dst.
void CopyRowsReversed(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, size_t rowBytes,
                      uint32_t rows)
{
    // The row index is widened to size_t before the multiplication, so large offsets don't wrap at
    // 32 bits. With 3 rows, i = 0 reads source row 2 and i = 2 reads row 0. With no rows the loop
    // never runs, so rows - 1 is never computed.
    for (uint32_t i = 0; i < rows; ++i)
        std::memcpy(dst + size_t(i) * dstStride, src + size_t(rows - 1 - i) * srcStride, rowBytes);
}

} // namespace

void FramePictures::Decoded(Picture decoded, uint32_t width, uint32_t height)
{
    m_width = width;
    m_height = height;
    // Exactly one flag ends up set, so the other picture has to go through Provide before it is
    // read.
    m_displayCurrent = decoded == Picture::Display;
    m_copyCurrent = decoded == Picture::Copy;
}

void FramePictures::DecodedBoth(uint32_t width, uint32_t height)
{
    m_width = width;
    m_height = height;
    m_displayCurrent = true;
    m_copyCurrent = true;
}

void FramePictures::Spoilt(Picture spoilt)
{
    // If the other picture was already out of date, both flags are now false and Provide fails
    // until the next decode.
    if (spoilt == Picture::Display)
        m_displayCurrent = false;
    else
        m_copyCurrent = false;
}

void FramePictures::Reset()
{
    m_displayCurrent = true;
    m_copyCurrent = true;
    m_width = 0;
    m_height = 0;
    asked = false;
}

bool FramePictures::Provide(Picture wanted, uint8_t* display, size_t displayBytes, uint8_t* copy,
                            size_t copyBytes)
{
    if (IsCurrent(wanted))
        return true;
    const Picture other = wanted == Picture::Display ? Picture::Copy : Picture::Display;
    // The source must be current, otherwise an older frame would be passed off as the newest.
    if (!IsCurrent(other) || display == nullptr || copy == nullptr)
        return false;
    // A 5-pixel row is 15 bytes packed and 16 in the display picture, so 4 rows need 60 and 64
    // bytes.
    const size_t row = size_t(m_width) * 3;
    const size_t stride = DisplayRowBytes(m_width);
    if (stride * m_height > displayBytes || row * m_height > copyBytes)
        return false;
    if (wanted == Picture::Display) {
        CopyRowsReversed(display, stride, copy, row, row, m_height);
        // The copy writes only the pixel bytes of each row, so the padding would otherwise keep
        // whatever the buffer held before.
        ClearRowPadding(display, m_width, m_height);
        m_displayCurrent = true;
    } else {
        CopyRowsReversed(copy, row, display, stride, row, m_height);
        m_copyCurrent = true;
    }
    return true;
}

void ClearRowPadding(uint8_t* display, uint32_t width, uint32_t rows)
{
    const size_t row = size_t(width) * 3;
    const size_t stride = DisplayRowBytes(width);
    if (stride == row)
        return;
    for (uint32_t i = 0; i < rows; ++i)
        std::memset(display + size_t(i) * stride + row, 0, stride - row);
}

} // namespace tarvex::camera
