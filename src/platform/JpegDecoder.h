// JPEG decoding from memory into DIB-style pixel rows (libjpeg-turbo below).
//
// Three calls, always in this order for one picture:
//   JpegInit(&props)                        fills the block with defaults
//   JpegRead(&props, JpegReadMode::Params)  reads the picture's size
//   JpegRead(&props, JpegReadMode::WholeImage)  decodes into dibBytes
//   JpegFree(&props)                        releases the decoder's resources
//
// One initialised block decodes any number of pictures: Params, then
// WholeImage, for each. A WholeImage read that follows a Params read of the
// same input (the same jpegBytes and jpegSizeBytes, unchanged between the
// two) goes on from the header that read took, so each picture's header is
// read once.
//
// The input is read only inside [jpegBytes, jpegBytes + jpegSizeBytes), and
// nothing is written outside [dibBytes, dibBytes + dibCapacity) and the
// optional row copy [rowCopyBytes, rowCopyBytes + rowCopyCapacity). A broken,
// truncated or hostile stream comes back as a status; the decoder never
// prints, never exits and never aborts the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::platform {

enum class JpegStatus : int {
    Ok = 0,
    BadArgument = -1,   // null block, null input or output, unknown mode, block not initialised
    DataError = -2,     // not a JPEG picture, or broken beyond decoding (pixels, if any, are partial)
    Damaged = -3,       // decoded, but the stream was truncated or corrupt: some pixels are made up
    OutputInvalid = -4, // the output description does not match the picture or does not fit dibCapacity
    Unsupported = -5,   // a colour conversion the decoder cannot do (e.g. CMYK to BGR)
    NoMemory = -6,      // the decoder's working memory could not be allocated
};

enum class JpegReadMode : int {
    Params = 1,     // picture size and colour only
    WholeImage = 3, // the whole picture into dibBytes
};

enum class JpegColor : int {
    Rgb = 1,
    Bgr = 2,
    YCbCr = 3,
    Gray = 4,
    Other = 255,
};

// Bytes the decoder keeps inside the property block between JpegInit and
// JpegFree (so that no allocation of ours is needed per picture).
inline constexpr std::size_t kJpegDecoderStateBytes = 2048;

struct JpegDecodeProperties {
    JpegDecodeProperties() = default;
    JpegDecodeProperties(const JpegDecodeProperties&) = delete;
    JpegDecodeProperties& operator=(const JpegDecodeProperties&) = delete;

    // Input: the compressed picture in memory.
    const uint8_t* jpegBytes = nullptr;
    uint32_t jpegSizeBytes = 0;

    // Set by a Params read (and by a WholeImage read).
    uint32_t jpegWidth = 0;
    uint32_t jpegHeight = 0;
    uint32_t jpegChannels = 0;
    // Colour of the compressed data. A Params read stores what the stream
    // says; for a 3-component picture the caller may set YCbCr or Rgb before
    // the WholeImage read to say how it is to be taken. Pictures with another
    // number of components are always taken by their own colour.
    JpegColor jpegColor = JpegColor::YCbCr;

    // Output description for the WholeImage read. dibWidth and |dibHeight|
    // must equal the picture's size. A positive height stores the top row
    // first; a negative one the bottom row first. Each row holds
    // dibWidth * dibChannels bytes followed by dibPadBytes bytes that are
    // left untouched. dibCapacity is the number of bytes at dibBytes and must
    // hold |dibHeight| whole rows. Supported: Bgr or Rgb with 3 channels, Gray
    // with 1 channel.
    uint32_t dibWidth = 0;
    int32_t dibHeight = 0;
    uint32_t dibChannels = 3;
    JpegColor dibColor = JpegColor::Bgr;
    uint8_t* dibBytes = nullptr;
    uint32_t dibPadBytes = 0;
    std::size_t dibCapacity = 0;
    // A second picture, optional: each row, as soon as it is decoded, is
    // also copied into rowCopyBytes, top row first in packed rows of
    // dibWidth * dibChannels bytes. rowCopyCapacity must hold them all.
    uint8_t* rowCopyBytes = nullptr;
    std::size_t rowCopyCapacity = 0;
    // Optional: called with each row as soon as it is decoded (and copied),
    // top row first: (rowSinkContext, row index, the row's dibWidth pixels
    // of dibChannels bytes, dibWidth). The row may be read, not kept.
    void (*rowSink)(void* context, uint32_t row, const uint8_t* pixels, uint32_t width) = nullptr;
    void* rowSinkContext = nullptr;

    // The decoder's own state; callers leave it alone.
    alignas(16) unsigned char internal[kJpegDecoderStateBytes] = {};
};

// Sets every field to its default and prepares the decoder. Never reads the
// block's earlier contents; a block that was initialised must be freed first.
JpegStatus JpegInit(JpegDecodeProperties* props);

JpegStatus JpegRead(JpegDecodeProperties* props, JpegReadMode mode);

// Releases what JpegInit took. Harmless on a block that was never
// initialised (value-initialised) or is already freed.
JpegStatus JpegFree(JpegDecodeProperties* props);

} // namespace tarvex::platform
