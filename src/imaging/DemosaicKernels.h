// Bayer demosaic: 8-bit raw mosaic (rows top-down) to 24-bit B, G, R
// pictures stored bottom-up, and the output-format dispatch around it.
//
// A pixel is built from a 2 x 2 window of samples: its blue and red samples,
// and the two greens halved first and then added. Each pattern has its own
// rules at the picture's edges. The colour routines need a width and a
// height that are even and at least 4; any other size writes nothing.
#pragma once

#include <cstdint>

namespace tarvex::imaging {

// True when the colour and grey routines accept the frame size.
constexpr bool DemosaicSizeOk(uint32_t width, uint32_t height)
{
    return width >= 4 && height >= 4 && width % 2 == 0 && height % 2 == 0;
}

// Pattern routines. DemosaicRGGB and DemosaicGRBG write every row but the
// last raw row (the ColorFrom routines then copy the edge rows);
// DemosaicBGGR and DemosaicGBRG write the complete picture.
void DemosaicRGGB(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
void DemosaicGRBG(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
void DemosaicBGGR(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
void DemosaicGBRG(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
// One G B raw row (upper) over one R G raw row (lower), as whole cells:
// writes the lower row's pixels at outRow and the upper row's pixels at the
// memory row after it (3 x width bytes further on). width must be even.
void DemosaicEdgeRow(uint32_t width, uint8_t* outRow, const uint8_t* lower, const uint8_t* upper);

// Complete colour pictures, one per pattern.
void ColorFromBGGR(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
void ColorFromGBRG(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
void ColorFromRGGB(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);
void ColorFromGRBG(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw);

// The colour routine of a pattern; false (nothing written) for a pattern
// outside 1 to 4.
bool ColorFromPattern(uint32_t pattern, uint32_t width, uint32_t height, uint8_t* out,
                      const uint8_t* raw);

// In every memory row of a 24-bit picture, byte 0 takes the value of byte 3.
// Needs width >= 2; a narrower picture is left alone.
void CopySecondBlueToFirst(uint32_t width, uint32_t height, uint8_t* out);

// What the demosaic reads besides the frame.
struct DemosaicSettings {
    uint32_t pattern = 3;        // BayerPattern of the colour and grey paths (RGGB)
    int colorMode = 0;           // 1 and 2: the samples are grey values
    int monoSmooth = 0;          // 1 asks for smoothed grey
    int cameraMonoSmoothing = 0; // 1 when the camera allows smoothed grey
};

// One raw frame to the picture of an output format: 0 and 5 colour, 1 grey
// 24-bit, 2 grey 8-bit, 3 raw copy, 4 raw 16-bit copy, 6 and above nothing.
void DemosaicToFormat(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw,
                      uint32_t format, const DemosaicSettings& settings);

} // namespace tarvex::imaging
