// One camera's image-processing state: white balance, auto exposure, the
// raw-Bayer kernels, and the camera's JPEG codec.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "imaging/ConfigFile.h"
#include "tarvex.h"

class CInterJpeg;
class IGigECamera;

// Colour layout of a 2 × 2 Bayer cell: top-left, top-right / bottom-left,
// bottom-right.
enum BayerPattern : uint8_t {
    BAYER_BGGR = 1,
    BAYER_GBRG = 2,
    BAYER_RGGB = 3,
    BAYER_GRBG = 4,
};

namespace tarvex::imaging {

// The colour of the sample at column x, row y (counted from the buffer's
// first sample) under a pattern.
enum class BayerColour { Red, Green, Blue, None };
BayerColour BayerColourAt(int pattern, uint32_t x, uint32_t y);

} // namespace tarvex::imaging

class CImageAlgorithm {
public:
    CImageAlgorithm();
    virtual ~CImageAlgorithm();
    CImageAlgorithm(const CImageAlgorithm&) = delete;
    CImageAlgorithm& operator=(const CImageAlgorithm&) = delete;

    // The white-balance INI section of a camera model ("AWB" for models
    // without a section of their own).
    static std::wstring WhiteBalanceSection(uint32_t typeCode);

    // White balance. Frames are width × height 8-bit raw Bayer samples, rows
    // of width bytes without padding. typeCode is the owning camera's
    // CameraTypeCode: it picks the INI section the gains are saved to and
    // loaded from.
    CamStatus StartAutoWhiteBalance(uint32_t apply, uint8_t once, AWBCallBack fn, void* user);
    void WhiteBalanceStep(uint32_t width, uint32_t height, uint8_t* frame, uint32_t typeCode);
    void ComputeWhiteBalance(uint32_t width, uint32_t height, const uint8_t* frame, uint8_t* lutR, uint8_t* lutG,
                             uint8_t* lutB, int pattern, uint32_t typeCode);
    void ApplyWhiteBalance(uint32_t width, uint32_t height, uint8_t* frame, const uint8_t* lutR,
                           const uint8_t* lutG, const uint8_t* lutB, int pattern);
    void BuildWhiteBalanceLuts(uint8_t* lutR, uint8_t* lutG, uint8_t* lutB);
    int SaveWhiteBalance(uint32_t typeCode);
    int LoadWhiteBalance(uint32_t typeCode);

    // Fields. Those that the host's thread and the frame thread share are
    // atomic words.
    CConfigFile m_ConfigFile;
    IGigECamera* m_pCamera = nullptr;     // the owning camera, set by it; never called through
    int m_nColorMode = 1;                 // 0 and 3 colour (Bayer), 1 and 2 monochrome
    uint8_t m_nDemosaicPattern = BAYER_RGGB;
    uint8_t m_nBayerPattern = BAYER_RGGB; // white balance, auto exposure, colour fix
    std::atomic<int> m_bAeMarker{1};
    std::atomic<int> m_bAeRunning{0};
    std::atomic<void*> m_pAeUser{nullptr};
    std::atomic<int> m_nAeCountdown{5};
    std::atomic<int> m_nAeLevel{1};
    std::atomic<int> m_nAeLines{0};
    std::atomic<int> m_bAeContinuous{0};
    void* m_pAwbUser = nullptr;
    std::atomic<AECallBack> m_pfnAeCallBack{nullptr};
    AWBCallBack m_pfnAwbCallBack = nullptr;
    std::atomic<int> m_bAwbPending{0};
    std::atomic<int> m_bAwbApply{0};
    uint8_t m_LutR[256];
    uint8_t m_LutG[256];
    uint8_t m_LutB[256];
    uint32_t m_nGainR = 0;
    uint32_t m_nGainG = 0;
    uint32_t m_nGainB = 0;
    int32_t m_ColorFixLut[256];           // the identity until a table is loaded
    std::atomic<int> m_bLutEnable{0};
    std::atomic<int> m_bColorEnhance{0};
    int m_nMonoSmooth = 0;
    int32_t m_Window[4] = {-1, -1, -1, -1}; // first column, first row, end column, end row (ends exclusive)
    CInterJpeg* m_pJpeg = nullptr;          // owned

    // Raw-Bayer kernels: auto exposure, flips and rotations, demosaic, grey, colour fix, smoothing.
    // Frames are 8-bit raw samples, rows top-down with no padding; pictures
    // are written to separate caller-owned buffers of the full size.

    // Auto exposure. The owning camera converts line counts to exposures:
    // SetAutoExposureMode takes the exposure of its lines. A step that
    // measures tells the camera the new line count; the camera writes the
    // exposure of those lines when they changed and hands it back to
    // EndAutoExposureStep, which ends a finished run and reports it.
    struct AeStepResult {
        bool measured = false; // the frame was measured: EndAutoExposureStep follows
        bool changed = false;  // the line count changed: the camera writes the exposure
        uint32_t lines = 0;    // the line count to convert (m_nAeLines, at least 0)
    };
    CamStatus StartAutoExposure(int lines, uint8_t showMarker, uint32_t enable, AECallBack fn, void* user);
    void SetAutoExposureMode(int lines, uint32_t continuous, int level, uint32_t exposure);
    AeStepResult AutoExposureStep(uint32_t width, uint32_t height, uint8_t* frame);
    void EndAutoExposureStep(uint32_t exposure);
    int ComputeAeLines(int lines, int meanR, int meanG, int meanB);

    // Flips and rotations.
    void FlipPlane(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t mode);
    void MirrorHorizontal8(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height);
    void FlipVertical8(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height);
    void Rotate180_8(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height);
    void CopyFlipVertical8(uint32_t width, uint32_t height, uint8_t* dst, const uint8_t* src);
    void GrayToBgrFlip(uint32_t width, uint32_t height, uint8_t* dst, const uint8_t* src);
    int Rotate(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, int format, uint32_t rotation);
    int RotateLeft(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, int bitsPerPixel);
    int RotateRight(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, int bitsPerPixel);

    // Demosaic into an output format (IGigECamera::m_nOutputFormat).
    // cameraMonoSmoothing is the owning camera's m_bMonoSmoothing: 1 when it
    // allows the smoothed grey.
    void Demosaic(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw, uint32_t format,
                  int cameraMonoSmoothing);
    void ColorFromBGGR(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
    void ColorFromGBRG(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
    void ColorFromRGGB(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
    void ColorFromGRBG(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
    void DemosaicRGGB(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
    void DemosaicGRBG(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
    void DemosaicBGGR(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
    void DemosaicGBRG(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
    void DemosaicEdgeRow(uint32_t width, uint8_t* outRow, const uint8_t* lower, const uint8_t* upper);

    // Grey from the Bayer mosaic.
    void BayerToGray(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw, uint32_t pattern,
                     int bytesPerPixel);
    void BayerRowPairToGray(uint32_t width, uint8_t* outRow, const uint8_t* rawPair, uint32_t pattern,
                            int bytesPerPixel);
    void BayerLastRowsToGray(uint32_t width, uint8_t* outRow, const uint8_t* rawPair, uint32_t pattern,
                             int bytesPerPixel);
    void Gray24FromBGGR(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
    void Gray8FromBGGR(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
    void Gray24FromGBRG(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
    void Gray8FromGBRG(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
    void Gray24FromRGGB(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
    void Gray8FromRGGB(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
    void Gray24FromGRBG(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
    void Gray8FromGRBG(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);

    // Colour fix, in place, before the demosaic.
    CamStatus ColorFix(uint8_t* raw, uint32_t width, uint32_t height);
    CamStatus HighlightFixPattern1(uint8_t* raw, uint32_t width, uint32_t height);
    CamStatus HighlightFixPattern2(uint8_t* raw, uint32_t width, uint32_t height);
    CamStatus HighlightFixPattern3(uint8_t* raw, uint32_t width, uint32_t height);
    CamStatus HighlightFixPattern4(uint8_t* raw, uint32_t width, uint32_t height);
    CamStatus ColorFixPattern1(uint8_t* raw, uint32_t width, uint32_t height);
    CamStatus ColorFixPattern2(uint8_t* raw, uint32_t width, uint32_t height);
    CamStatus ColorFixPattern3(uint8_t* raw, uint32_t width, uint32_t height);
    CamStatus ColorFixPattern4(uint8_t* raw, uint32_t width, uint32_t height);

    // Smoothed grey of monochrome frames, and the plane filter stage.
    int SmoothMono(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw, uint32_t bits);
    void FilterPlanes(uint8_t* out, uint8_t* planeR, uint8_t* planeG, uint8_t* planeB, uint32_t width,
                      uint32_t height, int sharpness, uint32_t bits);
};
