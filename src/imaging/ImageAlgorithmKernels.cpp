// CImageAlgorithm's raw-Bayer operations: auto exposure, flips and
// rotations, demosaic, grey, colour fix, smoothing and the plane filter.
// The pixel work is done by the kernels in tarvex::imaging.
#include "imaging/ImageAlgorithm.h"

#include "imaging/AutoExposureKernels.h"
#include "imaging/ColorFixKernels.h"
#include "imaging/DemosaicKernels.h"
#include "imaging/FlipKernels.h"
#include "imaging/GrayKernels.h"
#include "imaging/MonoKernels.h"

#include <algorithm>

namespace img = tarvex::imaging;

// ---- Auto exposure ----

CamStatus CImageAlgorithm::StartAutoExposure(int lines, uint8_t showMarker, uint32_t enable, AECallBack fn,
                                             void* user)
{
    // Auto exposure and a pending white balance measurement exclude each other: this call is
    // refused until WhiteBalanceStep has cleared the flag, and StartAutoWhiteBalance is refused
    // while m_bAeRunning is set. Both measure in m_Window and reset it afterwards.
    if (m_bAwbPending.load())
        return CAM_ERR_BUSY;
    // An enable of 0 comes through here too: it clears the running flag but still replaces the
    // line count, callback and user pointer.
    m_nAeLines = lines;
    m_pAeUser = user;
    m_pfnAeCallBack = fn;
    m_bAeMarker = showMarker;
    // Stored last, so that the frame thread sees the run's settings with it.
    m_bAeRunning = enable != 0;
    return CAM_OK;
}

// Continuous mode has its own flag beside m_bAeRunning, and AutoExposureStep works while either
// one is set. Turning it off leaves a run started by StartAutoExposure going.
void CImageAlgorithm::SetAutoExposureMode(int lines, uint32_t continuous, int level, uint32_t exposure)
{
    m_bAeContinuous = continuous != 0;
    m_nAeLevel = level;
    m_nAeLines = lines;
    if (continuous == 0) {
        // With the count at 1, the next active step brings it to 0 and measures at once instead of
        // waiting out the rest of an old count.
        m_nAeCountdown = 1;
        // The pointer is loaded once, so the null test and the call use the same value even if
        // another thread stores a new callback in between. The callback runs on the caller's
        // thread, before this method returns.
        if (AECallBack fn = m_pfnAeCallBack.load())
            fn(exposure, 0, m_pAeUser.load());
    }
}

// Adds the stored target level to the caller's line count and colour means. A result of -1 means
// that no change is needed, which AutoExposureStep relies on to end a run.
int CImageAlgorithm::ComputeAeLines(int lines, int meanR, int meanG, int meanB)
{
    return img::ComputeAeLinesForLevel(m_nAeLevel.load(), lines, meanR, meanG, meanB);
}

// Called with each frame, but measures only when the countdown runs out. The returned step tells
// the caller whether a measurement was made, whether the line count changed and which count now
// holds; with both modes off it comes back as constructed.
CImageAlgorithm::AeStepResult CImageAlgorithm::AutoExposureStep(uint32_t width, uint32_t height, uint8_t* frame)
{
    AeStepResult step;
    if (!m_bAeRunning.load() && !m_bAeContinuous.load())
        return step;
    // fetch_sub returns the value before the subtraction, so the extra -1 gives the new count.
    // After a reset to 4, the next calls see 3, 2 and 1 and return early, and the fourth sees 0
    // and measures.
    const int countdown = m_nAeCountdown.fetch_sub(1) - 1;
    // The marker is drawn into the frame itself on every active step, including those that only
    // count down.
    if (m_bAeMarker.load())
        img::DrawAeMarker(frame, width, height, countdown);
    if (countdown > 0)
        return step;
    // The count is reloaded before measuring, so the next three frames pass unmeasured. A new line
    // count thus has some frames to take effect before it is judged.
    m_nAeCountdown = 4;

    const img::AeMeans means = img::MeasureAe(frame, width, height, m_Window, m_nBayerPattern);
    const int lines = m_nAeLines.load();
    // The means are cut to whole levels here, so 99.8 is judged as 99.
    const int result = ComputeAeLines(lines, int(means.r), int(means.g), int(means.b));
    step.measured = true;
    step.changed = result != -1;
    // A changed count is stored as the starting point of the next measurement. When nothing
    // changes, a one-time run ends by clearing m_bAeRunning, while continuous mode has its own
    // flag and goes on measuring.
    if (step.changed)
        m_nAeLines = img::NextAeLines(lines, result);
    else
        m_bAeRunning = 0;
    // The count is held at 0 or above before the cast, because a negative int would turn into a
    // huge unsigned value: -1 would become 4294967295.
    step.lines = uint32_t(std::max(m_nAeLines.load(), 0));
    return step;
}

// The closing half of a step, to be called after AutoExposureStep with the exposure to report. It
// looks only at the two mode flags, so every call made while both are off resets the state and
// reports through the callback.
void CImageAlgorithm::EndAutoExposureStep(uint32_t exposure)
{
    if (!m_bAeRunning.load() && !m_bAeContinuous.load()) {
        m_nAeCountdown = 1;
        // Entries of -1 mark the window as unset, which ComputeWhiteBalance takes as the whole
        // frame. A window therefore serves one run and must be set again for the next.
        std::fill(std::begin(m_Window), std::end(m_Window), -1);
        if (AECallBack fn = m_pfnAeCallBack.load())
            fn(exposure, 0, m_pAeUser.load());
    }
}

// ---- Flips and rotations ----

void CImageAlgorithm::FlipPlane(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t mode)
{
    img::FlipPlane(dst, src, width, height, mode);
}

void CImageAlgorithm::MirrorHorizontal8(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height)
{
    // This and the next two methods are FlipPlane with the orientation fixed, so a change to that
    // kernel affects all of them.
    img::FlipPlane(dst, src, width, height, img::kOrientMirror);
}

void CImageAlgorithm::FlipVertical8(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height)
{
    img::FlipPlane(dst, src, width, height, img::kOrientFlipVertical);
}

void CImageAlgorithm::Rotate180_8(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height)
{
    img::FlipPlane(dst, src, width, height, img::kOrientHalfTurn);
}

void CImageAlgorithm::CopyFlipVertical8(uint32_t width, uint32_t height, uint8_t* dst, const uint8_t* src)
{
    // Here the sizes come before the buffers, the reverse of FlipVertical8. Both buffers are byte
    // pointers and both sizes are integers, but swapping the groups does not compile.
    img::CopyFlipVertical8(width, height, dst, src);
}

void CImageAlgorithm::GrayToBgrFlip(uint32_t width, uint32_t height, uint8_t* dst, const uint8_t* src)
{
    img::GrayToBgrFlip(width, height, dst, src);
}

int CImageAlgorithm::Rotate(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, int format,
                            uint32_t rotation)
{
    // The kernel's result is handed on unchanged, as in RotateLeft and RotateRight, so callers see
    // its codes directly.
    return img::Rotate(dst, src, width, height, format, rotation);
}

int CImageAlgorithm::RotateLeft(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, int bitsPerPixel)
{
    return img::RotateLeft(dst, src, width, height, bitsPerPixel);
}

int CImageAlgorithm::RotateRight(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, int bitsPerPixel)
{
    return img::RotateRight(dst, src, width, height, bitsPerPixel);
}

// ---- Demosaic and grey ----

void CImageAlgorithm::Demosaic(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw, uint32_t format,
                               int cameraMonoSmoothing)
{
    // The settings are copied from the object for this one call. The pattern is
    // m_nDemosaicPattern, not the m_nBayerPattern that exposure, white balance and the colour fix
    // use, so setting one does not change the other.
    img::DemosaicSettings settings;
    settings.pattern = m_nDemosaicPattern;
    settings.colorMode = m_nColorMode;
    settings.monoSmooth = m_nMonoSmooth;
    settings.cameraMonoSmoothing = cameraMonoSmoothing;
    img::DemosaicToFormat(width, height, out, raw, format, settings);
}

// Each whole-frame entry calls its kernel with the frame and, for the grey
// entries, the pattern and depth.
#define TARVEX_FRAME_ENTRY(name, kernel, ...)                                                          \
    void CImageAlgorithm::name(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw)      \
    {                                                                                                  \
        img::kernel(width, height, out, raw __VA_OPT__(, ) __VA_ARGS__);                               \
    }
// The img:: in the macro keeps a method from calling itself where member and kernel share a name.
// __VA_OPT__ drops the comma when no extra arguments follow; Gray24FromBGGR becomes
// img::BayerToGray(width, height, out, raw, BAYER_BGGR, 3), where 3 is the bytes per output pixel.
TARVEX_FRAME_ENTRY(ColorFromBGGR, ColorFromBGGR)
TARVEX_FRAME_ENTRY(ColorFromGBRG, ColorFromGBRG)
TARVEX_FRAME_ENTRY(ColorFromRGGB, ColorFromRGGB)
TARVEX_FRAME_ENTRY(ColorFromGRBG, ColorFromGRBG)
TARVEX_FRAME_ENTRY(DemosaicRGGB, DemosaicRGGB)
TARVEX_FRAME_ENTRY(DemosaicGRBG, DemosaicGRBG)
TARVEX_FRAME_ENTRY(DemosaicBGGR, DemosaicBGGR)
TARVEX_FRAME_ENTRY(DemosaicGBRG, DemosaicGBRG)
TARVEX_FRAME_ENTRY(Gray24FromBGGR, BayerToGray, BAYER_BGGR, 3)
TARVEX_FRAME_ENTRY(Gray8FromBGGR, BayerToGray, BAYER_BGGR, 1)
TARVEX_FRAME_ENTRY(Gray24FromGBRG, BayerToGray, BAYER_GBRG, 3)
TARVEX_FRAME_ENTRY(Gray8FromGBRG, BayerToGray, BAYER_GBRG, 1)
TARVEX_FRAME_ENTRY(Gray24FromRGGB, BayerToGray, BAYER_RGGB, 3)
TARVEX_FRAME_ENTRY(Gray8FromRGGB, BayerToGray, BAYER_RGGB, 1)
TARVEX_FRAME_ENTRY(Gray24FromGRBG, BayerToGray, BAYER_GRBG, 3)
TARVEX_FRAME_ENTRY(Gray8FromGRBG, BayerToGray, BAYER_GRBG, 1)
#undef TARVEX_FRAME_ENTRY

void CImageAlgorithm::DemosaicEdgeRow(uint32_t width, uint8_t* outRow, const uint8_t* lower, const uint8_t* upper)
{
    img::DemosaicEdgeRow(width, outRow, lower, upper);
}

void CImageAlgorithm::BayerToGray(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw,
                                  uint32_t pattern, int bytesPerPixel)
{
    img::BayerToGray(width, height, out, raw, pattern, bytesPerPixel);
}

void CImageAlgorithm::BayerRowPairToGray(uint32_t width, uint8_t* outRow, const uint8_t* rawPair,
                                         uint32_t pattern, int bytesPerPixel)
{
    img::BayerRowPairToGray(width, outRow, rawPair, pattern, bytesPerPixel);
}

void CImageAlgorithm::BayerLastRowsToGray(uint32_t width, uint8_t* outRow, const uint8_t* rawPair,
                                          uint32_t pattern, int bytesPerPixel)
{
    img::BayerLastRowsToGray(width, outRow, rawPair, pattern, bytesPerPixel);
}

// ---- Colour fix ----

CamStatus CImageAlgorithm::ColorFix(uint8_t* raw, uint32_t width, uint32_t height)
{
    // The frame stays untouched while a white balance measurement is pending. The caller gets
    // CAM_OK, so success does not mean that pixels were changed.
    if (m_bAwbPending.load())
        return CAM_OK;
    if (!m_bColorEnhance.load() && !m_bLutEnable.load())
        return CAM_OK;
    // Both stages work in place on raw, so ColorFixCells sees the values that the highlight stage
    // left. The highlight status can be dropped because those methods return CAM_OK in every case.
    switch (m_nBayerPattern) {
    case BAYER_BGGR:
        HighlightFixPattern1(raw, width, height);
        return ColorFixPattern1(raw, width, height);
    case BAYER_GBRG:
        HighlightFixPattern2(raw, width, height);
        return ColorFixPattern2(raw, width, height);
    case BAYER_RGGB:
        HighlightFixPattern3(raw, width, height);
        return ColorFixPattern3(raw, width, height);
    case BAYER_GRBG:
        HighlightFixPattern4(raw, width, height);
        return ColorFixPattern4(raw, width, height);
    default:
        // Reached only with a stage switched on and no measurement pending; otherwise an unknown
        // pattern has already returned CAM_OK above.
        return CAM_ERR_NOT_SUPPORTED;
    }
}

// The highlight half acts only with colour enhancement on, whereas the cell half runs whenever it
// is called. With just the table enabled, the first does nothing and the second gets false and
// m_ColorFixLut; with the table off it gets a null pointer in its place.
#define TARVEX_COLOUR_FIX(n)                                                                           \
    CamStatus CImageAlgorithm::HighlightFixPattern##n(uint8_t* raw, uint32_t width, uint32_t height)   \
    {                                                                                                  \
        if (m_bColorEnhance.load())                                                                    \
            img::HighlightFix(n, raw, width, height);                                                  \
        return CAM_OK;                                                                                 \
    }                                                                                                  \
    CamStatus CImageAlgorithm::ColorFixPattern##n(uint8_t* raw, uint32_t width, uint32_t height)       \
    {                                                                                                  \
        img::ColorFixCells(n, raw, width, height, m_bColorEnhance.load() != 0,                         \
                           m_bLutEnable.load() ? m_ColorFixLut : nullptr);                             \
        return CAM_OK;                                                                                 \
    }
// The number forms the method names and is also passed to the kernels, so it must match the switch
// in ColorFix: 1 is BGGR, 2 GBRG, 3 RGGB and 4 GRBG.
TARVEX_COLOUR_FIX(1)
TARVEX_COLOUR_FIX(2)
TARVEX_COLOUR_FIX(3)
TARVEX_COLOUR_FIX(4)
#undef TARVEX_COLOUR_FIX

// ---- Smoothing and the plane filter ----

int CImageAlgorithm::SmoothMono(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw, uint32_t bits)
{
    // The kernel returns 0 even when the depth or frame size makes it write nothing, so the result
    // does not tell whether out was filled.
    return img::SmoothMono(width, height, out, raw, bits);
}

void CImageAlgorithm::FilterPlanes(uint8_t* out, uint8_t* planeR, uint8_t* planeG, uint8_t* planeB,
                                   uint32_t width, uint32_t height, int sharpness, uint32_t bits)
{
    // Despite its name, out is the picture being read; the three plane buffers are what the kernel
    // fills.
    img::FilterPlanes(out, planeR, planeG, planeB, width, height, sharpness, bits);
}
