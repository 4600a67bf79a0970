// IGigECamera: snapshot image files. The BMP writer, the JPEG front end over
// CInterJpeg::WriteJpegFile, the image types shared by the camera operation
// and KZ_FrameToImage, and the camera's snapshot of its newest picture.
//
// Locks: the snapshot copies the picture under m_csFrame (inside
// CopyNewestPicture); the file writing that follows takes no lock.
// m_pSnapshotBuf is used only here, one call per camera at a time.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include <jpeglib.h> // after <cstdio>: it uses FILE and size_t

#include "camera/GigECamera.h"
#include "camera/ImageFiles.h"
#include "imaging/ChannelSwap.h"
#include "imaging/InterJpeg.h"
#include "platform/DibDraw.h"
#include "platform/Files.h"

using namespace tarvex::camera;

namespace tarvex::camera {
namespace {

using tarvex::platform::BitmapInfoHeader;
using tarvex::platform::RgbQuad;

// The 14-byte file header of a BMP file, field for field; the library runs
// on little-endian machines only, so it is written as it lies in memory.
#pragma pack(push, 2)
struct BmpFileHeader {
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};
#pragma pack(pop)
// Two-byte packing puts bfSize at offset 2, right behind bfType. With natural alignment it would
// move to offset 4, the struct would grow to 16 bytes and readers would find every later field in
// the wrong place.
static_assert(sizeof(BmpFileHeader) == 14);

constexpr uint32_t kBmpHeadersBytes = sizeof(BmpFileHeader) + sizeof(BitmapInfoHeader);
constexpr uint32_t kGreyPaletteBytes = 256 * sizeof(RgbQuad);

// path unchanged when it ends in one of the kept suffixes (compared exactly),
// else path with `added` appended.
std::wstring WithSuffix(const wchar_t* path, std::initializer_list<const wchar_t*> kept, const wchar_t* added)
{
    // The callers refuse a null path before they get here. Because case counts, "a.Bmp" becomes
    // "a.Bmp.bmp".
    std::wstring name(path);
    for (const wchar_t* suffix : kept) {
        const size_t n = std::wcslen(suffix);
        if (name.size() >= n && name.compare(name.size() - n, n, suffix) == 0)
            return name;
    }
    name += added;
    return name;
}

// width x height x bytesPerPixel, or nothing when it does not fit a size_t.
std::optional<size_t> PackedBytes(uint32_t width, uint32_t height, uint32_t bytesPerPixel)
{
    // Three 32-bit factors can need 96 bits, so the product is formed in 128 bits and compared
    // before it is narrowed.
    const unsigned __int128 n = static_cast<unsigned __int128>(width) * height * bytesPerPixel;
    if (n > std::numeric_limits<size_t>::max())
        return std::nullopt;
    return static_cast<size_t>(n);
}

// Whether libjpeg can code a picture of this size.
bool JpegCanHold(uint32_t width, uint32_t height)
{
    return width >= 1 && height >= 1 && width <= JPEG_MAX_DIMENSION && height <= JPEG_MAX_DIMENSION;
}

bool WriteBytes(std::FILE* file, const void* data, size_t size)
{
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

// Writes headers, palette and rows strictly in sequence, with no seeking back, because the layout
// already holds the final sizes. The layout must come from BmpLayoutFor for the same width, height
// and depth. The caller keeps ownership of the file and closes it.
bool WriteBmp(std::FILE* file, const uint8_t* bits, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
              uint32_t rowOrder, const BmpLayout& layout)
{
    BmpFileHeader fileHeader{};
    fileHeader.bfType = 0x4D42; // "BM"
    fileHeader.bfSize = layout.fileBytes;
    fileHeader.bfOffBits = layout.dataOffset;

    const bool palette = bitsPerPixel == 8;
    BitmapInfoHeader info{};
    info.biSize = sizeof(BitmapInfoHeader);
    info.biWidth = static_cast<int32_t>(width);
    info.biHeight = static_cast<int32_t>(height); // positive: bottom row first
    info.biPlanes = 1;
    info.biBitCount = static_cast<uint16_t>(bitsPerPixel);
    info.biCompression = tarvex::platform::kBiRgb;
    info.biSizeImage = layout.imageBytes;
    info.biClrUsed = palette ? 256 : 0;
    info.biClrImportant = palette ? 256 : 0;

    if (!WriteBytes(file, &fileHeader, sizeof fileHeader) || !WriteBytes(file, &info, sizeof info))
        return false;
    if (palette) {
        RgbQuad grey[256];
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<uint8_t>(i);
            // Entry v is the grey of brightness v, so an 8-bit pixel is shown with its own value.
            grey[i] = RgbQuad{v, v, v, 0};
        }
        if (!WriteBytes(file, grey, sizeof grey))
            return false;
    }

    static constexpr uint8_t kPad[3] = {0, 0, 0};
    // Rounding a row up to a multiple of four adds at most 3 bytes, which is why kPad needs no
    // more.
    const size_t pad = layout.paddedRow - layout.packedRow;
    for (uint32_t i = 0; i < height; ++i) {
        // The file takes the bottom row first. Order 1 means the memory already starts with the
        // bottom row; order 0 means it starts with the top row, so a height of 3 is written as
        // rows 2, 1, 0.
        const uint32_t row = rowOrder == 1 ? i : height - 1 - i;
        if (!WriteBytes(file, bits + size_t(row) * layout.packedRow, layout.packedRow) || !WriteBytes(file, kPad, pad))
            return false;
    }
    return true;
}

} // namespace

// Computes every size in 64 bits before any file is opened. A 5 x 2 picture at 24 bits has 15-byte
// packed rows padded to 16, so 32 image bytes; behind 54 header bytes that makes a file of 86.
std::optional<BmpLayout> BmpLayoutFor(uint32_t width, uint32_t height, uint32_t bitsPerPixel)
{
    if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)
        return std::nullopt;
    // The header keeps width and height as signed 32-bit numbers.
    constexpr uint32_t kMaxSide = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return std::nullopt;
    const uint64_t packedRow = uint64_t(bitsPerPixel / 8) * width;
    const uint64_t paddedRow = (packedRow + 3) / 4 * 4;
    const uint64_t dataOffset = kBmpHeadersBytes + (bitsPerPixel == 8 ? kGreyPaletteBytes : 0);
    const uint64_t limit = std::numeric_limits<uint32_t>::max();
    // The first test keeps the product within 64 bits for the second. Taking dataOffset off the
    // limit leaves room for the headers, so the 32-bit sum for fileBytes below cannot wrap.
    if (paddedRow > limit || paddedRow * height > limit - dataOffset)
        return std::nullopt;
    BmpLayout layout{};
    layout.dataOffset = static_cast<uint32_t>(dataOffset);
    layout.packedRow = static_cast<uint32_t>(packedRow);
    layout.paddedRow = static_cast<uint32_t>(paddedRow);
    layout.imageBytes = static_cast<uint32_t>(paddedRow * height);
    layout.fileBytes = layout.dataOffset + layout.imageBytes;
    return layout;
}

} // namespace tarvex::camera

int SaveBmpFile(const wchar_t* path, const uint8_t* bits, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                uint32_t rowOrder)
{
    if (path == nullptr || bits == nullptr || rowOrder > 1)
        return 0;
    // The layout is checked before the file is opened, because mode "wb" would already have
    // emptied an existing file of that name.
    const std::optional<BmpLayout> layout = BmpLayoutFor(width, height, bitsPerPixel);
    if (!layout)
        return 0;
    std::FILE* file = tarvex::platform::OpenFile(WithSuffix(path, {L".bmp", L".BMP"}, L".bmp").c_str(), "wb");
    if (file == nullptr)
        return 0;
    const bool written = WriteBmp(file, bits, width, height, bitsPerPixel, rowOrder, *layout);
    // Closing is a statement of its own so that it also happens after a failed write; inside the
    // && below it would be skipped and the handle lost.
    const bool closed = std::fclose(file) == 0; // a full disk may show only here
    return written && closed ? 1 : 0;
}

int SaveJpegFile(const wchar_t* path, const uint8_t* bits, uint32_t flipRows, uint32_t colour, uint32_t width,
                 uint32_t height, uint16_t bitsPerPixel, uint32_t quality)
{
    const uint32_t bytes = bitsPerPixel / 8u;
    if (path == nullptr || (bytes != 1 && bytes != 3 && bytes != 4))
        return 0;
    // The pixels are read, never changed: they go to the conversion as they are.
    const std::wstring name = WithSuffix(path, {L".jpg", L".JPG", L".jpeg", L".JPEG"}, L".jpg");
    // The two functions order their arguments differently: here quality comes before width and
    // height. All three are uint32_t, so a mix-up would compile without a word.
    return SaveJpegFromBits(name.c_str(), bits, flipRows, colour, quality, width, height, bitsPerPixel);
}

// Converts into a buffer of its own, so the caller's pixels stay as they were. Source rows must be
// packed, without padding. The path is used as given, with no suffix added.
int SaveJpegFromBits(const wchar_t* path, const uint8_t* bits, uint32_t flipRows, uint32_t colour,
                     uint32_t quality, uint32_t width, uint32_t height, uint16_t bitsPerPixel)
{
    const uint32_t bytes = bitsPerPixel / 8u;
    // Refusing a height of 0 here also keeps height - 1 - row in the row lookup below from
    // wrapping.
    if (bits == nullptr || (bytes != 1 && bytes != 3 && bytes != 4) || !JpegCanHold(width, height))
        return 0;
    const std::optional<size_t> rgbBytes = PackedBytes(width, height, 3);
    if (!rgbBytes)
        return 0;
    std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[*rgbBytes]);
    if (!rgb)
        return 0;

    // One pass into packed B, G, R rows, top row first.
    const size_t srcRow = size_t(width) * bytes;
    const size_t rgbRow = size_t(width) * 3;
    // With flipRows 1 and a height of 480, output row 0 is read from source row 479. Any other
    // value of flipRows keeps the memory order.
    auto source = [&](uint32_t row) { return bits + size_t(flipRows == 1 ? height - 1 - row : row) * srcRow; };
    switch (bytes) {
    case 3:
        if (flipRows == 1)
            FlipRowsCopy(bits, rgb.get(), height, width, 24);
        else
            std::memcpy(rgb.get(), bits, *rgbBytes);
        break;
    case 4:
        for (uint32_t r = 0; r < height; ++r)
            BgraToBgr(width * 4u, rgb.get() + r * rgbRow, source(r));
        break;
    default:
        for (uint32_t r = 0; r < height; ++r) {
            const uint8_t* grey = source(r);
            uint8_t* out = rgb.get() + r * rgbRow;
            for (uint32_t x = 0; x < width; ++x, out += 3)
                out[0] = out[1] = out[2] = grey[x];
        }
        break;
    }
    // All three branches leave blue first, while the writer is handed red first. Grey pixels have
    // three equal bytes, so the swap does not alter them.
    SwapRedBlueRgb(rgb.get(), width, height);
    // The comparison is made unsigned, before the cast, so a huge value becomes 100 and not a
    // negative number.
    const int q = quality > 100u ? 100 : static_cast<int>(quality);
    return CInterJpeg::WriteJpegFile(path, rgb.get(), width, height, colour != 0 ? 1 : 0, q);
}

// Source and destination must not overlap: rows are copied with memcpy, and an in-place flip would
// overwrite rows still to be read.
void FlipRowsCopy(const uint8_t* src, uint8_t* dst, uint32_t height, uint32_t width, uint16_t bitsPerPixel)
{
    const size_t row = size_t(bitsPerPixel) * width / 8;
    for (uint32_t i = 0; i < height; ++i)
        std::memcpy(dst + size_t(i) * row, src + size_t(height - 1 - i) * row, row);
}

// Drops the fourth byte of each pixel. The count is in source bytes, and a remainder below 4 is
// ignored: 10 bytes give 2 pixels, 6 bytes out.
void BgraToBgr(uint32_t byteCount, uint8_t* dst, const uint8_t* src)
{
    for (uint32_t n = byteCount / 4; n != 0; --n, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

int FrameToImageNoop(const wchar_t*, const uint8_t*, uint32_t, uint32_t, uint32_t) { return 1; }

namespace tarvex::camera {

CamStatus ImageRequestStatus(uint32_t type, uint32_t bitsPerPixel)
{
    if (type > IMAGE_TYPE_NONE)
        return CAM_ERR_INVALID_ARG;
    // A BMP takes exactly 8 or 24 bits; a JPEG takes 1 or 3 bytes per pixel
    // (bits / 8, rounded down).
    if (type == IMAGE_TYPE_BMP && bitsPerPixel != 8 && bitsPerPixel != 24)
        return CAM_ERR_NOT_SUPPORTED;
    if (type == IMAGE_TYPE_JPEG && bitsPerPixel / 8 != 1 && bitsPerPixel / 8 != 3)
        return CAM_ERR_NOT_SUPPORTED;
    return CAM_OK;
}

// Type and depth are judged first, then pointers, then size. The savers repeat some of these
// checks but return only 0, so testing here is what gives the caller a specific status.
CamStatus SaveImage(const wchar_t* path, uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                    uint32_t type)
{
    if (const CamStatus refused = ImageRequestStatus(type, bitsPerPixel); refused != CAM_OK)
        return refused;
    switch (type) {
    case IMAGE_TYPE_BMP:
        if (path == nullptr || pixels == nullptr)
            return CAM_ERR_NULL_POINTER;
        if (!BmpLayoutFor(width, height, bitsPerPixel))
            return CAM_ERR_INVALID_ARG;
        return SaveBmpFile(path, pixels, width, height, bitsPerPixel, 1) ? CAM_OK : CAM_ERR_FAILED;
    case IMAGE_TYPE_JPEG:
        if (path == nullptr || pixels == nullptr)
            return CAM_ERR_NULL_POINTER;
        if (!JpegCanHold(width, height))
            return CAM_ERR_INVALID_ARG;
        // The picture's bottom row is first in memory. BMP stores it that way, hence order 1
        // above, but JPEG starts at the top, so the rows are flipped here.
        return SaveJpegFile(path, pixels, 1, bitsPerPixel == 24 ? 1 : 0, width, height,
                            static_cast<uint16_t>(bitsPerPixel), 100)
                   ? CAM_OK
                   : CAM_ERR_FAILED;
    case IMAGE_TYPE_SWAP_RB:
        if (pixels == nullptr)
            return CAM_ERR_NULL_POINTER;
        if (bitsPerPixel == 24) {
            if (!PackedBytes(width, height, 3))
                return CAM_ERR_INVALID_ARG;
            // Works in place on the caller's buffer and writes no file, so the path may be null.
            // Depths other than 24 leave the pixels alone and still succeed.
            SwapRedBlue(width, height, pixels);
        }
        FrameToImageNoop(path, pixels, width, height, bitsPerPixel);
        return CAM_OK;
    default: // IMAGE_TYPE_NONE
        FrameToImageNoop(path, pixels, width, height, bitsPerPixel);
        return CAM_OK;
    }
}

} // namespace tarvex::camera

bool IGigECamera::CopyNewestPicture(uint8_t* dst, PictureCopy* copied)
{
    // Held from the checks through the copy, so the receive thread cannot change the picture in
    // between. ProvidePicture locks the same mutex again, which works because it is recursive.
    std::lock_guard<std::recursive_mutex> lock(m_csFrame);
    *copied = PictureCopy{};
    // Set before the first failure return, since GetFrameToImage judges the requested type by this
    // depth even when no picture was copied.
    copied->bitsPerPixel = m_nBitsPerPixel;
    if (dst == nullptr || m_pDisplayBuf == nullptr || m_nDecodedWidth == 0 || m_nDecodedHeight == 0)
        return false;
    if (!ProvidePicture(m_pDisplayBuf))
        return false;
    // Takes the decoded size, where GetFrame passes m_nWidth and m_nHeight. A width of 0 means the
    // region did not fit inside that picture; the result then keeps only the depth.
    const PictureCopy picture = CopyShownPicture(dst, m_nDecodedWidth, m_nDecodedHeight);
    if (picture.width == 0)
        return false;
    *copied = picture;
    return true;
}

CamStatus IGigECamera::GetFrameToImage(const wchar_t* path, uint32_t type, uintptr_t, uint32_t)
{
    if (path == nullptr)
        return CAM_ERR_NULL_POINTER;
    if (m_bCaptureOnDevice)
        return CaptureToFile(path, type);

    // The camera's own preparation does not decide whether the picture in
    // memory is saved.
    PrepareSnapshot(path, type);
    PictureCopy picture{};
    const bool copied = CopyNewestPicture(m_pSnapshotBuf, &picture);

    if (const CamStatus refused = ImageRequestStatus(type, picture.bitsPerPixel); refused != CAM_OK)
        return refused;
    // Nothing to swap before the first picture: no file either way.
    if (type == IMAGE_TYPE_NONE || (type == IMAGE_TYPE_SWAP_RB && !copied))
        return CAM_OK;
    if (!copied)
        return CAM_ERR_FAILED; // no whole picture decoded yet in this live session
    return SaveImage(path, m_pSnapshotBuf, picture.width, picture.height, picture.bitsPerPixel, type);
}
