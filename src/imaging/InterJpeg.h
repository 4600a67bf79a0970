// The camera's JPEG codecs: frame decoding into BGR rows, and JPEG snapshot
// files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/JpegDecoder.h"

struct jpeg_common_struct;

namespace tarvex::imaging {

// Row layouts of DecodeToBgr's output.
enum class BgrRows {
    TopDownPadded,  // top row first, each row padded to a multiple of 4 bytes
    TopDownPacked,  // top row first, rows of width x 3 bytes
    BottomUpPadded, // bottom row first, padded rows: a bottom-up 24-bit DIB
};

// Where DecodeToBgr hands each row as soon as it is decoded (see
// tarvex::platform::JpegDecodeProperties::rowSink).
struct JpegRowSink {
    void (*fn)(void* context, uint32_t row, const uint8_t* pixels, uint32_t width) = nullptr;
    void* context = nullptr;
};

} // namespace tarvex::imaging

class CInterJpeg {
public:
    CInterJpeg() = default;
    // Releases the frame decoder.
    virtual ~CInterJpeg();
    CInterJpeg(const CInterJpeg&) = delete;
    CInterJpeg& operator=(const CInterJpeg&) = delete;

    // Decodes the jpegSize bytes at jpeg into 24-bit B,G,R rows, laid out as
    // rows says: by default top row first, each row padded to a multiple of 4
    // bytes (padding bytes are left as they were). outCapacity is the
    // number of bytes at out; a picture that needs more is refused and out is
    // not written. *width and *height receive the size the picture's header
    // announces (0 × 0 when the header cannot be read), also when the picture
    // is refused or fails, so check the result before using the pixels.
    //
    // Result: CAM_OK; CAM_ERR_NULL_POINTER (null argument);
    // CAM_ERR_INVALID_ARG (the picture does not fit outCapacity);
    // CAM_ERR_NOT_SUPPORTED (a colour layout that cannot become BGR, e.g. CMYK);
    // CAM_ERR_NO_MEMORY (decoder memory); CAM_ERR_FAILED (not a JPEG picture,
    // or truncated / corrupt: the rows may then be partly written).
    // packedCopy, when given, also receives the picture, top row first in
    // packed rows, each row copied as soon as it is decoded; it holds
    // packedCopyCapacity bytes and must hold the whole picture. rowSink,
    // when given, is handed each row as soon as it is decoded.
    int DecodeToBgr(const uint8_t* jpeg, uint8_t* out, uint32_t jpegSize, uint32_t* width, uint32_t* height,
                    std::size_t outCapacity, tarvex::imaging::BgrRows rows = tarvex::imaging::BgrRows::TopDownPadded,
                    uint8_t* packedCopy = nullptr, std::size_t packedCopyCapacity = 0,
                    tarvex::imaging::JpegRowSink rowSink = {});

    // Bytes DecodeToBgr needs for a width × height picture in padded rows.
    static std::size_t BgrBufferSize(uint32_t width, uint32_t height);

    // Writes a baseline JPEG file. pixels: height packed rows of width × 3
    // bytes in R,G,B order, top row first. colour 0 writes a one-component
    // grey picture computed from the RGB rows. Returns 1 when written, 0
    // otherwise (a message goes to the diagnostics sink, except for a null
    // buffer or a zero size).
    static int WriteJpegFile(const wchar_t* path, const uint8_t* pixels, uint32_t width, uint32_t height,
                             int colour, int quality);

    // The grey value the writer makes of one R,G,B pixel.
    static uint8_t GreyOf(uint8_t r, uint8_t g, uint8_t b);

    int m_nStatus = 0; // status of the last decoder call (a platform JpegStatus)
    // The frame decoder: made by the first DecodeToBgr and kept for every
    // frame after it, until the object goes.
    tarvex::platform::JpegDecodeProperties m_Props;
    bool m_bDecoderReady = false;
};

// Exchanges bytes 0 and 2 of every 3-byte pixel of height packed rows of
// width × 3 bytes. Returns 0 for a null buffer, else 1.
int SwapRedBlueRgb(uint8_t* pixels, uint32_t width, uint32_t height);

// libjpeg error_exit of the writer: shows the message and jumps back to the
// writer's recovery point. Never returns.
[[noreturn]] void JpegErrorExit(jpeg_common_struct* cinfo);
