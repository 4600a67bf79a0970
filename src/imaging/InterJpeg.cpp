/*
 * Decodes JPEG frames into 24-bit BGR rows through the platform decoder, and writes RGB pixels to
 * JPEG files through libjpeg. Decoding keeps one decoder in the object, creates it on first use
 * and runs it twice per frame, first for the header and then for the pixels. Writing is static and
 * shares nothing with the decoder: grey pictures are first reduced to one byte per pixel, then
 * both kinds go through the same compressor. A libjpeg error there shows a message and jumps back
 * to the compressor's recovery point, which cleans up and reports 0.
 */
#include "imaging/InterJpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include <jpeglib.h>

#include "platform/Diagnostics.h"
#include "platform/Files.h"
#include "tarvex.h"

namespace tarvex::imaging {

using tarvex::platform::JpegColor;
using tarvex::platform::JpegReadMode;
using tarvex::platform::JpegStatus;

namespace {

// The writer's error manager: libjpeg's manager followed by the jump buffer of
// the writer's recovery point.
struct JpegErrorManager {
    // Must stay the first member: libjpeg only knows a pointer to this part, and JpegErrorExit
    // casts it back to the whole struct to find the jump buffer.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

int ToCamStatus(JpegStatus status)
{
    switch (status) {
    case JpegStatus::Ok:
        return CAM_OK;
    case JpegStatus::BadArgument:
        return CAM_ERR_NULL_POINTER;
    case JpegStatus::OutputInvalid:
        return CAM_ERR_INVALID_ARG;
    case JpegStatus::Unsupported:
        return CAM_ERR_NOT_SUPPORTED;
    case JpegStatus::NoMemory:
        return CAM_ERR_NO_MEMORY;
    case JpegStatus::DataError:
    case JpegStatus::Damaged:
        break;
    }
    // Damaged or unreadable data ends here, as does any status value that the switch does not
    // list.
    return static_cast<int>(CAM_ERR_FAILED);
}

uint64_t BgrStride(uint32_t width)
{
    // Rounds the row up to a multiple of 4: width 5 gives 15 bytes, 15 + 3 = 18, and clearing the
    // low two bits leaves 16. The 64-bit product keeps large widths from wrapping.
    return (uint64_t(width) * 3 + 3) & ~uint64_t(3);
}

// Kept out of the function that holds the recovery point, so that no object
// with a destructor lives across a jump.
void ShowCantOpen(const wchar_t* path)
{
    constexpr std::size_t kTextChars = 256; // including the terminator
    std::wstring text = L"JpegFile :\nCan't open ";
    if (path)
        text += path;
    text += L"\n";
    if (text.size() > kTextChars - 1)
        text.resize(kTextChars - 1);
    tarvex::platform::ShowMessage(L"YR", text.c_str());
}

// Compresses height rows of width × components bytes into a new file. The
// values that the recovery path needs (the file) are volatile, so the jump
// back from JpegErrorExit finds them as they were when libjpeg failed.
int CompressToFile(const wchar_t* path, const uint8_t* rows, uint32_t width, uint32_t height, int components,
                   int quality)
{
    jpeg_compress_struct cinfo;
    JpegErrorManager jerr;
    std::FILE* volatile file = nullptr;

    // The error manager has to be in place before jpeg_create_compress, which can already report
    // an error through it.
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = JpegErrorExit;
    // setjmp returns 0 on the direct pass and 1 when JpegErrorExit jumps here, so this block runs
    // only after a libjpeg failure. The file may not be open yet, hence the test.
    if (setjmp(jerr.jump)) {
        jpeg_destroy_compress(&cinfo);
        if (file)
            std::fclose(file);
        return 0;
    }

    jpeg_create_compress(&cinfo);
    // A null path is treated like a file that cannot be opened.
    file = path ? tarvex::platform::OpenFile(path, "wb") : nullptr;
    if (!file) {
        ShowCantOpen(path);
        jpeg_destroy_compress(&cinfo);
        return 0;
    }
    jpeg_stdio_dest(&cinfo, file);

    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    // The colour space must be set before jpeg_set_defaults, which derives the file's components
    // from it. The quality follows, because the defaults would overwrite it.
    cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    const std::size_t rowBytes = std::size_t(width) * std::size_t(components);
    // libjpeg advances next_scanline itself, so it serves as both loop counter and row index. The
    // cast is needed because the library takes non-const rows, though it only reads them.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(rows + std::size_t(cinfo.next_scanline) * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);

    // The volatile pointer is cleared before closing, so the recovery path could not close the
    // same file a second time.
    std::FILE* written = file;
    file = nullptr;
    // Buffered bytes may reach the disk only at this point, so a failed close counts as a failed
    // write.
    const int closed = std::fclose(written);
    jpeg_destroy_compress(&cinfo);
    return closed == 0 ? 1 : 0;
}

} // namespace
} // namespace tarvex::imaging

using namespace tarvex::imaging;

std::size_t CInterJpeg::BgrBufferSize(uint32_t width, uint32_t height)
{
    const uint64_t stride = BgrStride(width);
    // Dividing first detects a product that size_t cannot hold, and the largest value is returned
    // instead of a wrapped, too small one. A height of 0 gives 0; 5 × 4 pixels give 16 × 4 = 64.
    if (height != 0 && stride > std::numeric_limits<std::size_t>::max() / height)
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(stride * height);
}

int CInterJpeg::DecodeToBgr(const uint8_t* jpeg, uint8_t* out, uint32_t jpegSize, uint32_t* width,
                            uint32_t* height, std::size_t outCapacity, BgrRows rows, uint8_t* packedCopy,
                            std::size_t packedCopyCapacity, JpegRowSink rowSink)
{
    namespace p = tarvex::platform;
    // Checked apart from the other pointers, so that the size can be zeroed before any later error
    // returns.
    if (!width || !height)
        return CAM_ERR_NULL_POINTER;
    *width = 0;
    *height = 0;
    if (!jpeg || !out)
        return CAM_ERR_NULL_POINTER;

    // A failed creation leaves the flag false, so the next call tries again.
    if (!m_bDecoderReady) {
        const JpegStatus made = p::JpegInit(&m_Props);
        m_nStatus = static_cast<int>(made);
        if (made != JpegStatus::Ok)
            return ToCamStatus(made);
        m_bDecoderReady = true;
    }

    m_Props.jpegBytes = jpeg;
    m_Props.jpegSizeBytes = jpegSize;
    m_Props.jpegColor = JpegColor::YCbCr;
    // This pass reads only the header. The size it finds is needed to set up the row layout for
    // the second pass.
    JpegStatus status = p::JpegRead(&m_Props, JpegReadMode::Params);
    m_nStatus = static_cast<int>(status);
    *width = m_Props.jpegWidth;
    *height = m_Props.jpegHeight;

    if (status == JpegStatus::Ok) {
        const uint32_t w = m_Props.jpegWidth;
        m_Props.dibWidth = w;
        const auto h = static_cast<int32_t>(m_Props.jpegHeight); // JPEG heights are < 2^16
        m_Props.dibHeight = rows == BgrRows::BottomUpPadded ? -h : h; // negative: bottom row first
        m_Props.dibChannels = 3;
        m_Props.dibColor = JpegColor::Bgr;
        m_Props.dibBytes = out;
        // For width 5, padded rows get 16 - 15 = 1 byte of padding.
        m_Props.dibPadBytes =
            rows == BgrRows::TopDownPacked ? 0 : static_cast<uint32_t>(BgrStride(w) - uint64_t(w) * 3);
        m_Props.dibCapacity = outCapacity;
        m_Props.rowCopyBytes = packedCopy;
        m_Props.rowCopyCapacity = packedCopyCapacity;
        m_Props.rowSink = rowSink.fn;
        m_Props.rowSinkContext = rowSink.context;
        m_Props.jpegColor = JpegColor::YCbCr;
        status = p::JpegRead(&m_Props, JpegReadMode::WholeImage);
        m_nStatus = static_cast<int>(status);
    }
    // Nothing of this frame stays pointed at.
    m_Props.jpegBytes = nullptr;
    // m_Props outlives the call while these buffers belong to the caller, so the pointers are
    // cleared on success and failure alike.
    m_Props.dibBytes = nullptr;
    m_Props.rowCopyBytes = nullptr;
    m_Props.rowSink = nullptr;
    m_Props.rowSinkContext = nullptr;
    return ToCamStatus(status);
}

CInterJpeg::~CInterJpeg()
{
    // Only a decoder that JpegInit completed is released.
    if (m_bDecoderReady)
        tarvex::platform::JpegFree(&m_Props);
}

uint8_t CInterJpeg::GreyOf(uint8_t r, uint8_t g, uint8_t b)
{
    // Green, then red, then blue, in double precision, truncated.
    const double grey = 0.587 * g + 0.299 * r + 0.114 * b;
    // The weights add up to 1, so the result fits a byte: r 200, g 100, b 50 gives 58.7 + 59.8 +
    // 5.7 = 124.2, stored as 124.
    return static_cast<uint8_t>(grey);
}

int CInterJpeg::WriteJpegFile(const wchar_t* path, const uint8_t* pixels, uint32_t width, uint32_t height,
                              int colour, int quality)
{
    if (!pixels || width == 0 || height == 0)
        return 0;
    if (colour)
        return CompressToFile(path, pixels, width, height, 3, quality);

    const uint64_t count = uint64_t(width) * height;
    // The limit is a third of size_t's range because the loop below indexes the RGB source at i *
    // 3. A picture over it takes the same path as a failed allocation.
    uint8_t* grey = count <= std::numeric_limits<std::size_t>::max() / 3
                        ? static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(count)))
                        : nullptr;
    if (!grey) {
        tarvex::platform::ShowMessage(L"YR", L"Memory error");
        return 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t* px = pixels + i * 3;
        grey[i] = GreyOf(px[0], px[1], px[2]);
    }
    const int result = CompressToFile(path, grey, width, height, 1, quality);
    // Reached after libjpeg errors too, since CompressToFile catches the jump itself and returns
    // normally.
    std::free(grey);
    return result;
}

// Works in place, and a second call restores the original order. It turns packed rows from
// DecodeToBgr into the R,G,B order that WriteJpegFile expects; padded rows would shift the pixels
// after the first row.
int SwapRedBlueRgb(uint8_t* pixels, uint32_t width, uint32_t height)
{
    if (!pixels)
        return 0;
    const std::size_t count = std::size_t(width) * height;
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t* px = pixels + i * 3;
        const uint8_t r = px[0];
        px[0] = px[2];
        px[2] = r;
    }
    return 1;
}

// Usable only while CompressToFile is active, because it relies on that function's error manager
// and its live jump buffer. libjpeg does not expect error_exit to return, so the jump is required.
void JpegErrorExit(jpeg_common_struct* cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    tarvex::platform::ShowMessage("JPEG Fatal Error", text);
    // The writer's error manager is a JpegErrorManager with libjpeg's part first.
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}
