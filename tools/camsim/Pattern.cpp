#include "camsim/Pattern.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace tarvex::camsim {
namespace {

constexpr int kCols = 8;
constexpr int kRows = 4;

uint8_t CheckByte(PatternCode code)
{
    return uint8_t((code.frame >> 8) ^ (code.frame & 0xFF) ^ code.stream ^ 0xA5);
}

uint32_t PatternBits(PatternCode code)
{
    return uint32_t(code.frame) << 16 | uint32_t(code.stream) << 8 | CheckByte(code);
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void OnJpegError(j_common_ptr info)
{
    auto* err = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(err->jump, 1);
}

void OnJpegMessage(j_common_ptr, int) {}

size_t Stride(int width) { return (size_t(width) * 3 + 3) & ~size_t(3); }

} // namespace

void DrawPattern(uint8_t* bgr, int width, int height, size_t stride, PatternCode code)
{
    const uint32_t bits = PatternBits(code);
    for (int y = 0; y < height; ++y) {
        const int row = std::min(kRows - 1, y * kRows / height);
        uint8_t* line = bgr + size_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            const int col = std::min(kCols - 1, x * kCols / width);
            const int bit = row * kCols + col;
            const uint8_t v = (bits >> (31 - bit)) & 1 ? 255 : 0;
            line[3 * x] = v;
            line[3 * x + 1] = v;
            line[3 * x + 2] = v;
        }
    }
}

std::optional<PatternCode> ReadPattern(const uint8_t* bgr, int width, int height, size_t stride,
                                       bool bottomUp)
{
    if (!bgr || width < kPatternMinWidth || height < kPatternMinHeight || stride < size_t(width) * 3)
        return std::nullopt;
    uint32_t bits = 0;
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kCols; ++col) {
            // Sample the middle half of the block, away from coding artefacts.
            const int x0 = col * width / kCols, x1 = (col + 1) * width / kCols;
            const int y0 = row * height / kRows, y1 = (row + 1) * height / kRows;
            const int qx = (x1 - x0) / 4, qy = (y1 - y0) / 4;
            uint64_t sum = 0, n = 0;
            for (int y = y0 + qy; y < y1 - qy; ++y) {
                const int storedRow = bottomUp ? height - 1 - y : y;
                const uint8_t* line = bgr + size_t(storedRow) * stride;
                for (int x = x0 + qx; x < x1 - qx; ++x) {
                    sum += line[3 * x] + line[3 * x + 1] + line[3 * x + 2];
                    n += 3;
                }
            }
            if (n == 0)
                return std::nullopt;
            const uint64_t mean = sum / n;
            if (mean > 80 && mean < 175)
                return std::nullopt;  // neither black nor white: no pattern here
            bits = bits << 1 | (mean >= 128 ? 1u : 0u);
        }
    }
    PatternCode code{uint16_t(bits >> 16), uint8_t(bits >> 8)};
    if (uint8_t(bits) != CheckByte(code))
        return std::nullopt;
    return code;
}

BgrImage MakePatternImage(int width, int height, PatternCode code)
{
    BgrImage image;
    image.width = width;
    image.height = height;
    image.stride = Stride(width);
    image.pixels.assign(image.stride * size_t(height), 0);
    DrawPattern(image.pixels.data(), width, height, image.stride, code);
    return image;
}

std::vector<uint8_t> EncodeJpeg(const BgrImage& image, int quality)
{
    std::vector<uint8_t> out;
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() < image.stride * size_t(image.height))
        return out;
    jpeg_compress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    err.mgr.emit_message = OnJpegMessage;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(image.width);
    cinfo.image_height = JDIMENSION(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + size_t(cinfo.next_scanline) * image.stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    out.assign(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

std::optional<BgrImage> DecodeJpeg(const uint8_t* data, size_t size)
{
    if (!data || size < 4)
        return std::nullopt;
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    err.mgr.emit_message = OnJpegMessage;
    BgrImage image;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    image.width = int(cinfo.output_width);
    image.height = int(cinfo.output_height);
    image.stride = Stride(image.width);
    image.pixels.assign(image.stride * size_t(image.height), 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.pixels.data() + size_t(cinfo.output_scanline) * image.stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

std::vector<uint8_t> EncodeBmp(const BgrImage& image)
{
    const size_t stride = Stride(image.width);
    const size_t dataSize = stride * size_t(image.height);
    std::vector<uint8_t> out(54 + dataSize, 0);
    auto le16 = [&](size_t at, uint16_t v) { out[at] = uint8_t(v); out[at + 1] = uint8_t(v >> 8); };
    auto le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    le32(2, uint32_t(out.size()));
    le32(10, 54);
    le32(14, 40);
    le32(18, uint32_t(image.width));
    le32(22, uint32_t(image.height));
    le16(26, 1);
    le16(28, 24);
    le32(34, uint32_t(dataSize));
    le32(38, 2835);
    le32(42, 2835);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* src = image.pixels.data() + size_t(y) * image.stride;
        uint8_t* dst = out.data() + 54 + size_t(image.height - 1 - y) * stride;
        std::memcpy(dst, src, size_t(image.width) * 3);
    }
    return out;
}

bool ExtractQuantTables(const uint8_t* jpeg, size_t size, uint8_t luma[64], uint8_t chroma[64])
{
    bool haveLuma = false, haveChroma = false;
    size_t i = 2;
    if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return false;
    while (i + 4 <= size) {
        if (jpeg[i] != 0xFF)
            return false;
        const uint8_t marker = jpeg[i + 1];
        const size_t len = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (len < 2 || i + 2 + len > size)
            return false;
        if (marker == 0xDA)
            break;  // start of scan: no tables after this
        if (marker == 0xDB) {
            size_t p = i + 4;
            const size_t end = i + 2 + len;
            while (p < end) {
                const uint8_t pq = jpeg[p] >> 4, tq = jpeg[p] & 0x0F;
                const size_t tableLen = pq ? 128 : 64;
                if (p + 1 + tableLen > end)
                    return false;
                if (pq == 0 && tq == 0) {
                    std::memcpy(luma, jpeg + p + 1, 64);
                    haveLuma = true;
                } else if (pq == 0 && tq == 1) {
                    std::memcpy(chroma, jpeg + p + 1, 64);
                    haveChroma = true;
                }
                p += 1 + tableLen;
            }
        }
        i += 2 + len;
    }
    if (haveLuma && !haveChroma)
        std::memcpy(chroma, luma, 64);
    return haveLuma;
}

} // namespace tarvex::camsim
