// IGigECamera: the raw-frame pipeline and the bad-pixel list.
//
// A raw frame is an 8-bit Bayer mosaic, width bytes a row, top row first.
// ProcessFrame corrects its bad pixels, balances and exposes it, fixes its
// colours (all in place), then turns and demosaics it into the output
// format, filters the planes, and makes the quarter turns. Detection finds
// the bad pixels of one frame on request; correction runs on every other
// frame over the whole list, touching only the listed pixels.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "camera/BadPixelFile.h"
#include "camera/CameraRegisters.h"
#include "camera/GigECamera.h"
#include "imaging/FlipKernels.h"
#include "protocol/Nic.h"

using namespace tarvex::camera;

using tarvex::protocol::WireOrderWord;

namespace tarvex::camera {
namespace {

// The wireless cameras send JPEG pictures; their frames are not raw.
bool DeliversJpeg(uint32_t cameraType)
{
    return cameraType == CAMERA_TYPE_KOVA_310W || cameraType == CAMERA_TYPE_WIRELESS_B0 ||
           cameraType == CAMERA_TYPE_WIRELESS_A0;
}

// Detection requests count frames down from this value: detection runs when
// the countdown reaches BAD_PIXEL_DETECT_AT, the request ends at 1.
constexpr int BAD_PIXEL_COUNTDOWN = 9;
constexpr int BAD_PIXEL_DETECT_AT = 3;
// Upload mode sends this many entries of the list.
constexpr uint32_t BAD_PIXEL_UPLOAD_ENTRIES = 16;
// The output format that copies the frame as 16-bit samples: it reads two
// bytes a pixel, more than an 8-bit frame holds.
constexpr int OUTPUT_FORMAT_RAW16 = 4;
// Same-colour neighbours of a Bayer sample lie two samples away.
constexpr int64_t NEIGHBOUR = 2;

// A pixel of an image, in image coordinates.
struct Pixel {
    int64_t x, y;
};

// Sensor coordinates of a list entry reduced to the image, by binning mode;
// false when the entry does not belong to the image.
bool Unbinned(const BadPixelEntry& e, int64_t offX, int64_t offY, int64_t w, int64_t h, Pixel& p)
{
    if (!(offX + 2 < e.x && e.x < offX + w - 2 && offY + 2 < e.y && e.y < offY + h - 2))
        return false;
    p = {e.x - (offX & ~int64_t(1)), e.y - (offY & ~int64_t(1))};
    return true;
}

// Binned images keep every other Bayer cell (two by two) or one cell in
// four (four by four) of the sensor's: a cell of 2 × factor sensor samples
// becomes one cell of 2 samples. Only the samples the binning reads count.
bool Binned(const BadPixelEntry& e, int64_t offX, int64_t offY, int64_t w, int64_t h, int64_t factor, Pixel& p)
{
    const int64_t x = e.x, y = e.y;
    const bool xTaken = offX < x && x < offX + factor * w && (x % 4 == 2 || x % 4 == 3);
    const bool yTaken = offY < y && y < offY + factor * h && (y % 4 == 0 || y % 4 == 1);
    if (!xTaken || !yTaken)
        return false;
    const int64_t span = 2 * factor;
    p = {2 * (x / span) + (x % 2), 2 * (y / span) + (y % 2)};
    return p.x != 0 && p.y != 0;
}

// One auto-exposure step on a raw frame: a measured step's line count is
// converted with the camera's line timing, written when it changed, and
// handed back so that a finished run is reported.
void AutoExposureOnFrame(IGigECamera& camera, uint32_t width, uint32_t height, uint8_t* raw)
{
    const CImageAlgorithm::AeStepResult step = camera.m_ImageAlgorithm.AutoExposureStep(width, height, raw);
    if (!step.measured)
        return;
    const uint32_t exposure = camera.LinesToExposure(step.lines);
    if (step.changed)
        camera.SetExposure(exposure);
    camera.m_ImageAlgorithm.EndAutoExposureStep(exposure);
}

} // namespace
} // namespace tarvex::camera

CamStatus IGigECamera::ProcessFrame(uint8_t* raw, uint32_t width, uint32_t height, uint8_t* out, uint8_t* work)
{
    if (DeliversJpeg(m_dwCameraType))
        return CAM_OK;
    if (!raw || !out)
        return CAM_ERR_NULL_POINTER;
    // A frame larger than the camera's buffers are made for is not touched.
    if (width == 0 || height == 0 || width > m_nMaxWidth || height > m_nMaxHeight)
        return CAM_ERR_INVALID_ARG;
    if (m_nOutputFormat == OUTPUT_FORMAT_RAW16)
        return CAM_ERR_NOT_SUPPORTED;

    BadPixelStep(raw, width, height);
    m_ImageAlgorithm.WhiteBalanceStep(width, height, raw, m_dwCameraType);
    AutoExposureOnFrame(*this, width, height, raw);
    m_ImageAlgorithm.ColorFix(raw, width, height);

    const uint8_t* source = raw;
    if (!m_bDirectRaw && work) {
        m_ImageAlgorithm.FlipPlane(work, raw, width, height, uint32_t(m_nRotation));
        source = work;
    }
    m_ImageAlgorithm.Demosaic(width, height, out, source, uint32_t(m_nOutputFormat), m_bMonoSmoothing);
    m_ImageAlgorithm.FilterPlanes(out, m_pPlaneR, m_pPlaneG, m_pPlaneB, width, height, m_nSharpness,
                                  m_nBitsPerPixel);

    const bool quarterTurn = m_nRotation == int(tarvex::imaging::kOrientTurnLeft) ||
                             m_nRotation == int(tarvex::imaging::kOrientTurnRight);
    // The turn needs the work buffer, and only a picture really turned is
    // copied back.
    if (quarterTurn && work &&
        m_ImageAlgorithm.Rotate(work, out, width, height, m_nOutputFormat, uint32_t(m_nRotation)) == 0)
        std::memcpy(out, work, size_t(m_nBitsPerPixel) * width * height / 8);
    return CAM_OK;
}

void IGigECamera::BadPixelStep(uint8_t* image, uint32_t width, uint32_t height)
{
    if (m_bDetectBadPixels) {
        --m_nBadPixelCountdown;
        if (m_nBadPixelCountdown == BAD_PIXEL_DETECT_AT)
            DetectBadPixels(image, width, height, &m_nBadPixelCount);
        if (m_nBadPixelCountdown <= 1) {
            m_bDetectBadPixels = 0;
            m_nBadPixelCountdown = BAD_PIXEL_COUNTDOWN;
        }
        return;
    }
    if (m_nBadPixelCount != 0)
        CorrectBadPixels(image, m_nBadPixelCount, width, height);
}

void IGigECamera::DetectBadPixels(const uint8_t* image, uint32_t width, uint32_t height, uint32_t* count)
{
    const int threshold = int(std::min<uint32_t>(m_nBadPixelThreshold, 256));
    uint32_t found = 0;
    if (width >= 6 && height >= 6) {
        for (uint32_t y = 2; y <= height - 4; ++y) {
            const uint8_t* row = image + size_t(y) * width;
            const uint8_t* above = row - 2 * size_t(width);
            const uint8_t* below = row + 2 * size_t(width);
            for (uint32_t x = 2; x <= width - 4; ++x) {
                const int p = row[x];
                const int horizontal = (row[x - 2] + row[x + 2]) / 2;
                const int vertical = (above[x] + below[x]) / 2;
                if (std::abs(p - horizontal) < threshold || std::abs(p - vertical) < threshold)
                    continue;
                if (found < MAX_BAD_PIXELS)
                    m_BadPixels[found++] = {uint16_t(x + m_nOffsetX), uint16_t(y + m_nOffsetY)};
            }
            *count = found;
        }
    }

    if (m_bUploadBadPixels) {
        // The first entries go to the camera instead of the file; without a
        // channel there is nowhere to send them.
        if (m_pNIC) {
            uint32_t addresses[BAD_PIXEL_UPLOAD_ENTRIES];
            uint32_t values[BAD_PIXEL_UPLOAD_ENTRIES];
            for (uint32_t k = 0; k < BAD_PIXEL_UPLOAD_ENTRIES; ++k) {
                addresses[k] = WireOrderWord(REG_BAD_PIXELS);
                values[k] = WireOrderWord(uint32_t(m_BadPixels[k].x) << 16 | m_BadPixels[k].y);
            }
            m_pNIC->WriteReg(&m_NicTarget, addresses[0], values[BAD_PIXEL_UPLOAD_ENTRIES - 1]);
            m_pNIC->WriteRegs(&m_NicTarget, addresses, values, BAD_PIXEL_UPLOAD_ENTRIES);
        }
        m_bUploadBadPixels = 0;
        return;
    }
    // Only a frame of nearly the whole sensor makes a list worth keeping.
    if (width >= uint32_t(0.8 * m_nMaxWidth) && height >= uint32_t(0.8 * m_nMaxHeight))
        WriteBadPixelFile(m_dwCameraType, m_BadPixels, *count);
}

void IGigECamera::CorrectBadPixels(uint8_t* image, uint32_t count, uint32_t width, uint32_t height)
{
    const int64_t w = width, h = height;
    const int64_t offX = m_nOffsetX, offY = m_nOffsetY;
    const bool binnedBy2 = m_nBinning == 1 && width <= m_nMaxWidth / 2 && height <= m_nMaxHeight / 2;
    const bool binnedBy4 = m_nBinning == 2 && width <= m_nMaxWidth / 4 && height <= m_nMaxHeight / 4;
    count = std::min(count, MAX_BAD_PIXELS);
    for (uint32_t i = 0; i < count; ++i) {
        const BadPixelEntry& e = m_BadPixels[i];
        Pixel p;
        const bool taken = binnedBy2   ? Binned(e, offX, offY, w, h, 2, p)
                           : binnedBy4 ? Binned(e, offX, offY, w, h, 4, p)
                                       : Unbinned(e, offX, offY, w, h, p);
        // The pixel and its four same-colour neighbours must lie inside the
        // image, whatever the list (read from a file) holds.
        if (!taken || p.x < NEIGHBOUR || p.y < NEIGHBOUR || p.x + NEIGHBOUR >= w || p.y + NEIGHBOUR >= h)
            continue;
        uint8_t* at = image + p.y * w + p.x;
        const int sum = at[-NEIGHBOUR * w] + at[NEIGHBOUR * w] + at[-NEIGHBOUR] + at[NEIGHBOUR];
        *at = uint8_t(sum / 4);
    }
}
