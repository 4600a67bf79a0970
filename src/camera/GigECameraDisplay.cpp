// IGigECamera: display and frame delivery, region of interest and frame
// copies.
//
// Locks: everything here that touches the display state, the region or the
// display buffer runs inside m_csFrame. The receive thread holds it around
// DisplayFrame (and the host's callbacks inside it); host-thread callers take
// it here, and leave it before they stop or start the stream.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "camera/FrameBuffer.h"
#include "camera/GigECamera.h"
#include "camera/RegionCopy.h"
#include "platform/DrawDib.h"
#include "platform/Event.h"

using namespace tarvex::camera;

namespace tarvex::camera {
namespace {

using tarvex::platform::BitmapInfo;
using tarvex::platform::BitmapInfoHeader;
namespace platform = tarvex::platform;

using Lock = std::lock_guard<std::recursive_mutex>;

bool QuarterTurn(int rotation)
{
    return rotation == 4 || rotation == 5;
}

// A rectangle of the image buffer, and the size the buffer is taken as.
struct Window {
    int32_t x, y, width, height;
    int32_t bufferWidth, bufferHeight;
};

// Where the region (x, y, w, h), kept in the coordinates of the unturned
// W x H image, lies in an image buffer that the orientation mode has turned.
// Rows count in memory order.
Window RegionInBuffer(int rotation, int32_t x, int32_t y, int32_t w, int32_t h, int32_t W, int32_t H,
                      int32_t imageWidth, int32_t imageHeight)
{
    switch (rotation) {
    case 1: return {W - w - x, y, w, h, imageWidth, imageHeight};
    case 2: return {x, H - h - y, w, h, imageWidth, imageHeight};
    case 3: return {W - w - x, H - h - y, w, h, imageWidth, imageHeight};
    case 4: return {H - h - y, x, h, w, imageHeight, imageWidth};
    case 5: return {y, W - w - x, h, w, imageHeight, imageWidth};
    default: return {x, y, w, h, imageWidth, imageHeight};
    }
}

// The region's rectangle in the drawn bitmap, whose top row is the top of
// the picture as shown (the last row in memory).
platform::Rect RegionInBitmap(int rotation, int32_t x, int32_t y, int32_t w, int32_t h, int32_t W, int32_t H)
{
    switch (rotation) {
    case 1: return {W - w - x, H - h - y, w, h};
    case 2: return {x, y, w, h};
    case 3: return {W - w - x, y, w, h};
    case 4: return {H - h - y, W - w - x, h, w};
    case 5: return {y, x, h, w};
    default: return {x, H - h - y, w, h};
    }
}

// The region (x, y, width, height) if it lies inside an imageWidth x
// imageHeight image, else the whole image. True when it was taken as given.
bool ApplyRegion(IGigECamera& camera, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t imageWidth,
                 uint32_t imageHeight)
{
    const bool valid = x >= 0 && y >= 0 && width >= 1 && height >= 1
                       && static_cast<uint32_t>(x) + static_cast<uint32_t>(width) <= imageWidth
                       && static_cast<uint32_t>(y) + static_cast<uint32_t>(height) <= imageHeight;
    if (valid) {
        camera.m_nRoiX = static_cast<uint32_t>(x);
        camera.m_nRoiY = static_cast<uint32_t>(y);
        camera.m_nRoiWidth = static_cast<uint32_t>(width);
        camera.m_nRoiHeight = static_cast<uint32_t>(height);
    } else {
        camera.m_nRoiX = 0;
        camera.m_nRoiY = 0;
        camera.m_nRoiWidth = imageWidth;
        camera.m_nRoiHeight = imageHeight;
    }
    return valid;
}

} // namespace

namespace {

enum class Direction { OutOfImage, IntoImage };

// The copy shared by CropRegion and PasteRegion: the width x height window
// at (x, y) of an imageWidth x imageHeight image, to or from packed rows.
int CopyWindow(Direction direction, uint8_t* image, uint8_t* packed, int32_t x, int32_t y, int32_t width,
               int32_t height, int32_t imageWidth, int32_t imageHeight, int32_t bitsPerPixel)
{
    if (width > imageWidth || height > imageHeight)
        return 0;
    if (height < 1)
        return 1;
    // The whole window must lie inside the picture.
    if (x < 0 || y < 0 || width < 0 || int64_t{x} + width > imageWidth || int64_t{y} + height > imageHeight)
        return 0;
    const size_t b = static_cast<size_t>(bitsPerPixel > 0 ? bitsPerPixel / 8 : 0);
    const size_t rowBytes = static_cast<size_t>(width) * b;
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* inImage =
            image + (static_cast<size_t>(y + r) * static_cast<size_t>(imageWidth) + static_cast<size_t>(x)) * b;
        uint8_t* inPacked = packed + static_cast<size_t>(r) * rowBytes;
        if (direction == Direction::OutOfImage)
            std::memcpy(inPacked, inImage, rowBytes);
        else
            std::memcpy(inImage, inPacked, rowBytes);
    }
    return 1;
}

} // namespace
} // namespace tarvex::camera

int CropRegion(uint8_t* dst, const uint8_t* src, int32_t x, int32_t y, int32_t width, int32_t height,
               int32_t srcWidth, int32_t srcHeight, int32_t bitsPerPixel)
{
    return CopyWindow(Direction::OutOfImage, const_cast<uint8_t*>(src), dst, x, y, width, height, srcWidth, srcHeight,
                      bitsPerPixel);
}

int PasteRegion(uint8_t* dst, const uint8_t* src, int32_t x, int32_t y, int32_t dstWidth, int32_t dstHeight,
                int32_t width, int32_t height, int32_t bitsPerPixel)
{
    return CopyWindow(Direction::IntoImage, dst, const_cast<uint8_t*>(src), x, y, width, height, dstWidth, dstHeight,
                      bitsPerPixel);
}

CamStatus IGigECamera::InitDisplay(HWND window)
{
    m_nFrameBytes = m_nLineWidth * m_nLineCount;

    char name[48];
    std::snprintf(name, sizeof name, "Local\\VEZerURuroza_%d", m_nIndex);
    m_hFrameEvent = platform::OpenNamedEvent(name, false, false);

    if (m_hDrawDib == nullptr)
        m_hDrawDib = platform::DrawDibOpen();
    if (m_pBitmapInfo == nullptr) {
        m_pBitmapInfo = new (std::nothrow) BitmapInfo{};
        if (m_pBitmapInfo != nullptr) {
            for (int i = 0; i < 256; ++i) {
                const auto v = static_cast<uint8_t>(i);
                m_pBitmapInfo->bmiColors[i] = platform::RgbQuad{v, v, v, v};
            }
        }
    }

    {
        Lock lock(m_csFrame);
        m_hWnd = window;
        SetupDisplay(m_nWidth, m_nHeight, m_nBitsPerPixel, window);
        m_rcDest[0] = 0;
        m_rcDest[1] = 0;
        m_rcDest[2] = static_cast<int32_t>(m_nWidth);
        m_rcDest[3] = static_cast<int32_t>(m_nHeight);
    }
    m_bReceiving = 0;
    return CAM_OK;
}

void IGigECamera::SetupDisplay(uint32_t width, uint32_t height, uint32_t bitsPerPixel, HWND window)
{
    Lock lock(m_csFrame);
    const uint32_t keptX = m_nRoiX, keptY = m_nRoiY, keptWidth = m_nRoiWidth, keptHeight = m_nRoiHeight;
    m_nRoiX = 0;
    m_nRoiY = 0;
    m_nRoiWidth = width;
    m_nRoiHeight = height;

    const bool turned = QuarterTurn(m_nRotation);
    const uint32_t bitmapWidth = turned ? height : width;
    const uint32_t bitmapHeight = turned ? width : height;

    if (window == nullptr) {
        ReleaseWindowDC();
        m_bDisplayOff = 1;
        return;
    }

    const uint32_t bits = m_nOutputFormat == 4 ? 8 : bitsPerPixel;
    BitmapInfoHeader header{};
    header.biSize = sizeof(BitmapInfoHeader);
    header.biWidth = static_cast<int32_t>(bitmapWidth);
    header.biHeight = static_cast<int32_t>(bitmapHeight);
    header.biPlanes = 1;
    header.biBitCount = static_cast<uint16_t>(bits);
    header.biCompression = platform::kBiRgb;
    header.biSizeImage = platform::DibRowBytes(static_cast<int32_t>(bitmapWidth), bits) * bitmapHeight;
    header.biClrUsed = bits == 8 ? 256 : 0;
    header.biClrImportant = bits == 8 ? 256 : 0;

    ReleaseWindowDC();
    HDC dc = platform::GetDC(window);
    if (m_pBitmapInfo != nullptr)
        m_pBitmapInfo->bmiHeader = header;
    platform::SetBkMode(dc, platform::kTransparent);
    platform::SetStretchBltMode(dc, platform::kColorOnColor);
    m_bDisplayOff = 0;
    m_hDC = dc;

    // The previous region stays when it fits the new picture.
    if (!m_bRecording)
        ApplyRegion(*this, static_cast<int32_t>(keptX), static_cast<int32_t>(keptY), static_cast<int32_t>(keptWidth),
                    static_cast<int32_t>(keptHeight), width, height);
}

void IGigECamera::ReleaseWindowDC()
{
    Lock lock(m_csFrame);
    if (m_hDC != nullptr)
        platform::ReleaseDC(m_hWnd, m_hDC);
    m_hDC = nullptr;
}

void IGigECamera::ReleaseDisplayObjects()
{
    Lock lock(m_csFrame);
    ReleaseWindowDC(); // a context still held would keep its window connection open
    platform::DrawDibClose(m_hDrawDib);
    m_hDrawDib = nullptr;
    delete m_pBitmapInfo;
    m_pBitmapInfo = nullptr;
    m_bDisplayOff = 1;
}

CamStatus IGigECamera::SetNewHwnd(HWND window)
{
    const bool wasLive = m_bLive != 0;
    if (wasLive)
        StopStream();
    AttachWindow(window);
    if (wasLive)
        StartStream();
    return CAM_OK;
}

void IGigECamera::AttachWindow(HWND window)
{
    Lock lock(m_csFrame);
    ReleaseWindowDC();
    m_hWnd = window;
    SetupDisplay(m_nWidth, m_nHeight, m_nBitsPerPixel, window);
}

bool IGigECamera::ProvidePicture(uint8_t* buffer)
{
    Lock lock(m_csFrame);
    if (buffer == nullptr || (buffer != m_pDisplayBuf && buffer != m_pFrameCopyBuf))
        return true;
    const auto wanted = buffer == m_pDisplayBuf ? FramePictures::Picture::Display : FramePictures::Picture::Copy;
    return m_FramePictures.Provide(wanted, m_pDisplayBuf, FrameBufferBytes(m_pDisplayBuf), m_pFrameCopyBuf,
                                   FrameBufferBytes(m_pFrameCopyBuf));
}

bool IGigECamera::WindowDrawnFromCopy(uint32_t width) const
{
    return !m_bDisplayOff && m_hDC != nullptr && m_pBitmapInfo != nullptr && !m_bRoiShow && m_nRotation == 0
           && m_pBitmapInfo->bmiHeader.biBitCount == 24 && DisplayRowBytes(width) == size_t(width) * 3;
}

bool IGigECamera::BeginWindowRows(uint32_t width, uint32_t height)
{
    if (m_bDisplayOff || m_hDC == nullptr || m_pBitmapInfo == nullptr || m_bRoiShow || m_nRotation != 0)
        return false;
    const BitmapInfoHeader& header = m_pBitmapInfo->bmiHeader;
    if (header.biBitCount != 24 || header.biWidth != static_cast<int32_t>(width)
        || header.biHeight != static_cast<int32_t>(height))
        return false; // the display is set up for another size: drawn whole, after the set-up
    return platform::DrawDibBeginRows(m_hDrawDib, m_hDC, m_rcDest[0], m_rcDest[1], m_rcDest[2], m_rcDest[3],
                                      m_pBitmapInfo, 0, 0, static_cast<int32_t>(width),
                                      static_cast<int32_t>(height));
}

void IGigECamera::DrawWindowRow(void* camera, uint32_t row, const uint8_t* pixels, uint32_t width)
{
    platform::DrawDibRow(static_cast<IGigECamera*>(camera)->m_hDrawDib, row, pixels, width);
}

void IGigECamera::EndWindowRows(bool decodedWhole)
{
    m_FramePlan.drawnByRows = platform::DrawDibEndRows(m_hDrawDib, decodedWhole) && decodedWhole;
}

void IGigECamera::SettleFramePlan(const uint8_t* copy, uint32_t width, uint32_t height)
{
    // Drawn while it was decoded, or else, when the frame lies only in the
    // copy and the window can show it from there, drawn from the copy,
    // before the frame callback gets it: either way the window shows the
    // frame as decoded, whatever the callback writes into its buffer.
    m_FramePlan.drawnFromCopy = !m_FramePlan.drawnByRows && copy == m_pFrameCopyBuf && WindowDrawnFromCopy(width)
                                && !m_FramePictures.IsCurrent(FramePictures::Picture::Display)
                                && m_FramePictures.IsCurrent(FramePictures::Picture::Copy)
                                && m_pBitmapInfo->bmiHeader.biWidth == static_cast<int32_t>(width)
                                && m_pBitmapInfo->bmiHeader.biHeight == static_cast<int32_t>(height);
    m_FramePlan.settled = true;
}

FramePlan IGigECamera::TakeFramePlan(const uint8_t* copy, uint32_t width, uint32_t height)
{
    if (!m_FramePlan.settled)
        SettleFramePlan(copy, width, height); // shown without a decode of its own
    return std::exchange(m_FramePlan, FramePlan{});
}

CamStatus IGigECamera::DisplayFrame(uint8_t* image, uint32_t width, uint32_t height, struct timeval time,
                                    uint8_t* copy)
{
    Lock lock(m_csFrame);
    const int rotation = m_nRotation;
    const bool turned = QuarterTurn(rotation);
    const auto W = static_cast<int32_t>(m_nWidth);
    const auto H = static_cast<int32_t>(m_nHeight);
    const auto rx = static_cast<int32_t>(m_nRoiX);
    const auto ry = static_cast<int32_t>(m_nRoiY);
    const auto rw = static_cast<int32_t>(m_nRoiWidth);
    const auto rh = static_cast<int32_t>(m_nRoiHeight);
    const bool roiOn = m_bRoiShow != 0;

    const FramePlan plan = TakeFramePlan(copy, width, height);
    const bool drawnByRows = plan.drawnByRows;
    const bool drawnFromCopy = plan.drawnFromCopy;
    if (drawnFromCopy) {
        BitmapInfo topDown = *m_pBitmapInfo;
        topDown.bmiHeader.biHeight = -topDown.bmiHeader.biHeight;
        platform::DrawDibDraw(m_hDrawDib, m_hDC, m_rcDest[0], m_rcDest[1], m_rcDest[2], m_rcDest[3], &topDown, copy,
                              0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height),
                              platform::kDdfBackgroundPal);
    }

    const auto [callback, user] = m_FrameCallBack.Get(); // one pair, whatever the host replaces meanwhile
    if (callback != nullptr && m_bReceiving) {
        FrameInfo info{};
        info.bitsPerPixel = m_nBitsPerPixel;
        info.timeSec = static_cast<int32_t>(time.tv_sec);
        info.timeUsec = static_cast<int32_t>(time.tv_usec);
        bool delivered = false;
        if (roiOn && m_pRoiBuf != nullptr && ProvidePicture(image)) {
            const Window win = RegionInBuffer(rotation, rx, ry, rw, rh, W, H, static_cast<int32_t>(width),
                                              static_cast<int32_t>(height));
            const auto bpp = static_cast<int32_t>(m_nBitsPerPixel);
            if (CropRegion(m_pRoiBuf, image, win.x, win.y, win.width, win.height, win.bufferWidth, win.bufferHeight,
                           bpp)) {
                info.width = static_cast<uint32_t>(win.width);
                info.height = static_cast<uint32_t>(win.height);
                callback(m_pRoiBuf, &info, user);
                PasteRegion(image, m_pRoiBuf, win.x, win.y, win.bufferWidth, win.bufferHeight, win.width, win.height,
                            bpp);
                delivered = true;
            }
        }
        if (!delivered) {
            // Region off, or a region that does not lie inside this picture:
            // the whole frame, as the host gets it.
            info.width = turned ? height : width;
            info.height = turned ? width : height;
            ProvidePicture(copy);
            callback(copy, &info, user);
        }
    }

    if (m_bDisplayOff)
        return CAM_OK;
    if (!drawnFromCopy && !drawnByRows) {
        if (m_hDC != nullptr)
            ProvidePicture(image); // nothing is drawn without a context

        platform::Rect source;
        if (!roiOn)
            source = {0, 0, static_cast<int32_t>(turned ? height : width),
                      static_cast<int32_t>(turned ? width : height)};
        else
            source = RegionInBitmap(rotation, rx, ry, rw, rh, W, H);
        platform::DrawDibDraw(m_hDrawDib, m_hDC, m_rcDest[0], m_rcDest[1], m_rcDest[2], m_rcDest[3], m_pBitmapInfo,
                              image, source.x, source.y, source.width, source.height, platform::kDdfBackgroundPal);
    }

    const auto [userDraw, drawUser] = m_UserDrawCallBack.Get();
    if (userDraw != nullptr && m_hDC != nullptr)
        userDraw(m_hDC, 0, drawUser);
    platform::FlushDC(m_hDC);
    return CAM_OK;
}

// ---- region of interest ----

CamStatus IGigECamera::MCResolutionShow(uint32_t on)
{
    Lock lock(m_csFrame);
    if (m_bRecording)
        return CAM_ERR_BUSY;
    m_bRoiShow = on;
    return CAM_OK;
}

CamStatus IGigECamera::IsMCResolutionShow(uint32_t* on)
{
    if (on == nullptr)
        return CAM_ERR_NULL_POINTER;
    Lock lock(m_csFrame);
    *on = m_bRoiShow;
    return CAM_OK;
}

CamStatus IGigECamera::SetMCResolution(int32_t x, int32_t y, int32_t width, int32_t height)
{
    Lock lock(m_csFrame);
    if (m_bRecording)
        return CAM_ERR_BUSY;
    return ApplyRegion(*this, x, y, width, height, m_nWidth, m_nHeight) ? CAM_OK : CAM_ERR_INVALID_ARG;
}

CamStatus IGigECamera::GetMCResolution(uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height)
{
    // All four or none: a null one stores nothing anywhere.
    if (x == nullptr || y == nullptr || width == nullptr || height == nullptr)
        return CAM_ERR_NULL_POINTER;
    Lock lock(m_csFrame);
    *x = m_nRoiX;
    *y = m_nRoiY;
    *width = m_nRoiWidth;
    *height = m_nRoiHeight;
    return CAM_OK;
}

CamStatus IGigECamera::GetFrame(uint8_t* buffer)
{
    if (buffer == nullptr)
        return CAM_ERR_NULL_POINTER;
    if (m_nTriggerMode != 0) {
        // A triggered frame is read through the driver channel, which this
        // library never has: no frame can arrive.
        return CAM_ERR_NO_FRAME;
    }
    Lock lock(m_csFrame);
    m_FramePictures.asked = true;
    if (!m_bNewFrame || m_pDisplayBuf == nullptr)
        return CAM_ERR_FAILED;
    if (!ProvidePicture(m_pDisplayBuf)) {
        m_bNewFrame = 0; // no whole picture of the frame is left
        return CAM_ERR_FAILED;
    }
    CopyShownPicture(buffer, m_nWidth, m_nHeight);
    m_bNewFrame = 0;
    return CAM_OK;
}

PictureCopy IGigECamera::CopyShownPicture(uint8_t* buffer, uint32_t width, uint32_t height)
{
    const auto W = static_cast<int32_t>(width);
    const auto H = static_cast<int32_t>(height);
    const auto bpp = static_cast<int32_t>(m_nBitsPerPixel);
    if (!m_bRoiShow) {
        std::memcpy(buffer, m_pDisplayBuf, static_cast<size_t>(m_nBitsPerPixel) * width * height / 8);
        const bool turned = QuarterTurn(m_nRotation);
        return {turned ? height : width, turned ? width : height, m_nBitsPerPixel};
    }
    const Window win = RegionInBuffer(m_nRotation, static_cast<int32_t>(m_nRoiX), static_cast<int32_t>(m_nRoiY),
                                      static_cast<int32_t>(m_nRoiWidth), static_cast<int32_t>(m_nRoiHeight), W, H, W, H);
    if (!CropRegion(buffer, m_pDisplayBuf, win.x, win.y, win.width, win.height, win.bufferWidth, win.bufferHeight, bpp))
        return {};
    return {static_cast<uint32_t>(win.width), static_cast<uint32_t>(win.height), m_nBitsPerPixel};
}

CamStatus IGigECamera::SetOutputFormat(uint32_t format)
{
    const bool wasLive = m_bLive != 0;
    if (wasLive)
        StopStream();

    uint32_t bits = 0;
    bool accepted = false;
    switch (format) {
    case 0: accepted = m_nSensorKind == 0 || m_nSensorKind == 3; bits = 24; break;
    case 1: accepted = true; bits = 24; break;
    case 2:
    case 3: accepted = true; bits = 8; break;
    case 5: accepted = m_nSensorKind == 0; bits = 24; break;
    default: break; // 4 (raw 16-bit) and anything outside 0..5
    }
    if (!accepted) {
        if (wasLive)
            StartStream();
        return CAM_ERR_NOT_SUPPORTED;
    }
    {
        Lock lock(m_csFrame);
        m_nBitsPerPixel = bits;
        m_nOutputFormat = static_cast<int>(format);
        SetColorEnhance(format == 5 ? 1 : 0);
        SetupDisplay(m_nWidth, m_nHeight, m_nBitsPerPixel, m_hWnd);
    }
    if (wasLive)
        StartStream();
    return CAM_OK;
}

