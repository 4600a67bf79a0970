/*
 * Draws test pictures that carry a machine-readable code, reads that code back, and converts
 * pictures to and from JPEG and to BMP. LayoutOf splits a picture into rows for bars, label and
 * code, and both DrawPattern and ReadPattern use it, so the reader looks where the drawer wrote.
 * PatternBits, DrawCode and ReadPattern must agree on the order of the 32 bits. The JPEG functions
 * route fatal libjpeg errors through a long jump, which turns them into an empty result.
 */
#include "camsim/Pattern.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>

namespace tarvex::camsim {
namespace {

constexpr int kCols = 8;
constexpr int kRows = 4;

// Folds both frame bytes and the stream into one byte. Frame 0x1234 with stream 0x05 gives 0x12 ^
// 0x34 ^ 0x05 ^ 0xA5 = 0x86. The constant keeps an all-black band from passing as frame 0 of
// stream 0, whose check byte is 0xA5 rather than 0.
uint8_t CheckByte(PatternCode code)
{
    return uint8_t((code.frame >> 8) ^ (code.frame & 0xFF) ^ code.stream ^ 0xA5);
}

uint32_t PatternBits(PatternCode code)
{
    // Frame 0x1234 with stream 0x05 becomes 0x12340586. ReadPattern takes the word apart at the
    // same positions.
    return uint32_t(code.frame) << 16 | uint32_t(code.stream) << 8 | CheckByte(code);
}

// mgr must stay the first member: libjpeg hands back a pointer to it, and OnJpegError casts that
// to the whole struct.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's own handler ends the process, and a replacement must not return to the library. So
// this jumps to the setjmp of the running EncodeJpeg or DecodeJpeg call.
void OnJpegError(j_common_ptr info)
{
    auto* err = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(err->jump, 1);
}

// Drops warnings and trace messages. Fatal errors take the other path, through error_exit.
void OnJpegMessage(j_common_ptr, int) {}

// Bytes per row, rounded up to a multiple of 4: width 33 needs 99 bytes and gets 100.
size_t Stride(int width) { return (size_t(width) * 3 + 3) & ~size_t(3); }

} // namespace

PictureLayout LayoutOf(int width, int height)
{
    PictureLayout layout;
    if (width < kPictureMinWidth || height < kPictureMinHeight) {
        layout.codeHeight = height;
        return layout;
    }
    layout.barsHeight = height / 2;
    layout.labelTop = layout.barsHeight;
    // Each part is what the earlier ones leave over, so rounding loses no row: height 101 gives 50
    // + 25 + 26.
    layout.labelHeight = height * 3 / 4 - layout.labelTop;
    layout.codeTop = layout.labelTop + layout.labelHeight;
    layout.codeHeight = height - layout.codeTop;
    return layout;
}

namespace {

// Glyphs of 5 x 7 pixels, one byte a row, the leftmost pixel in bit 4.
struct Glyph {
    char c;
    uint8_t rows[7];
};
// GlyphOf falls back to index 7, so '?' has to keep that place; add new glyphs behind it.
constexpr Glyph kGlyphs[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}}, {'/', {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}}, {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
};
constexpr int kGlyphW = 5, kGlyphH = 7;
constexpr int kAdvance = kGlyphW + 1;  // columns from one character to the next
constexpr int kLineAdvance = kGlyphH + 1;

const Glyph& GlyphOf(char c)
{
    if (c >= 'a' && c <= 'z')
        c = char(c - 'a' + 'A');
    for (const Glyph& g : kGlyphs)
        if (g.c == c)
            return g;
    return kGlyphs[7];  // '?'
}

// The part of a picture that drawing may touch.
struct Canvas {
    // Start of the whole picture, not of row top, so coordinates passed to the drawing functions
    // count from the picture's corner.
    uint8_t* bgr;
    size_t stride;
    int width;
    int top, bottom;  // rows [top, bottom)
};

// Fills columns [x0, x1) and rows [y0, y1) after clipping them to the canvas. A rectangle wholly
// outside draws nothing, which lets DrawText run past an edge without checks of its own.
void FillRect(const Canvas& c, int x0, int y0, int x1, int y1, Bgr colour)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, c.top);
    x1 = std::min(x1, c.width);
    y1 = std::min(y1, c.bottom);
    for (int y = y0; y < y1; ++y) {
        uint8_t* p = c.bgr + size_t(y) * c.stride + size_t(x0) * 3;
        for (int x = x0; x < x1; ++x, p += 3) {
            p[0] = colour.b;
            p[1] = colour.g;
            p[2] = colour.r;
        }
    }
}

// One line of text with its top-left corner at (x, y), each glyph pixel a
// square of scale x scale.
void DrawText(const Canvas& c, int x, int y, int scale, std::string_view text, Bgr colour)
{
    for (char ch : text) {
        const Glyph& g = GlyphOf(ch);
        for (int row = 0; row < kGlyphH; ++row)
            for (int col = 0; col < kGlyphW; ++col)
                if (g.rows[row] >> (kGlyphW - 1 - col) & 1)
                    FillRect(c, x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale,
                             colour);
        x += kAdvance * scale;
    }
}

// The views point into text and are valid only as long as its characters are. An inner empty line
// is kept, but a trailing newline adds none: "a\n\nb" gives three lines, "a\n" gives one.
std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

constexpr Bgr kStripColour{40, 40, 40};
constexpr Bgr kTextColour{255, 255, 255};

// The dark strip: the label's lines at the left, "#frame" in large digits at
// the right, each as large as its share of the strip allows.
void DrawLabelStrip(const Canvas& c, std::string_view label, uint16_t frame)
{
    FillRect(c, 0, c.top, c.width, c.bottom, kStripColour);
    const int h = c.bottom - c.top;
    const int margin = std::max(1, h / 10);
    const std::string number = "#" + std::to_string(frame);

    // The number gets 11/20 of the width and the label 9/20, so they cannot overlap. In a 640 x
    // 480 picture the strip has 120 rows and the margin is 12: "#1234" could be 96 / 7 = 13 high
    // but only 340 / 30 = 11 wide, so the scale is 11.
    const int numberScale =
        std::min((h - 2 * margin) / kGlyphH, (c.width * 11 / 20 - margin) / (kAdvance * int(number.size())));
    if (numberScale >= 1) {
        // The gap after the last character is not part of the width, hence the - 1.
        const int textW = (kAdvance * int(number.size()) - 1) * numberScale;
        DrawText(c, c.width - margin - textW, c.top + (h - kGlyphH * numberScale) / 2, numberScale, number,
                 kTextColour);
    }

    const std::vector<std::string_view> lines = Lines(label);
    size_t longest = 0;
    for (std::string_view l : lines)
        longest = std::max(longest, l.size());
    // Both values are divisors below. A label of nothing but newlines has lines but no characters.
    if (lines.empty() || longest == 0)
        return;
    // A label too long for its share still gets scale 1 and is cut by fits. At width 128 with
    // margin 2, (57 - 2) / 6 leaves 9 characters. With too many lines, y can start above the
    // strip, and the canvas clips the excess.
    const int labelScale = std::max(1, std::min((h - 2 * margin) / (kLineAdvance * int(lines.size())),
                                                (c.width * 9 / 20 - 2 * margin) / (kAdvance * int(longest))));
    // Whole characters only, inside the left part.
    const size_t fits = size_t(std::max(0, (c.width * 9 / 20 - margin) / (kAdvance * labelScale)));
    int y = c.top + (h - (kLineAdvance * int(lines.size()) - 1) * labelScale) / 2;
    for (std::string_view l : lines) {
        DrawText(c, margin, y, labelScale, l.substr(0, fits), kTextColour);
        y += kLineAdvance * labelScale;
    }
}

// Paints one row and copies it down. Only width * 3 bytes are copied, so row padding stays as it
// was.
void DrawBars(uint8_t* bgr, int width, size_t stride, int top, int height)
{
    if (height <= 0)
        return;
    uint8_t* first = bgr + size_t(top) * stride;
    for (int x = 0; x < width; ++x) {
        const Bgr& c = kColourBars[size_t(std::min(6, x * 7 / width))];
        first[3 * x] = c.b;
        first[3 * x + 1] = c.g;
        first[3 * x + 2] = c.r;
    }
    for (int y = 1; y < height; ++y)
        std::memcpy(first + size_t(y) * stride, first, size_t(width) * 3);
}

// Bits run from the most significant at the top left, row by row: the four rows hold the frame's
// high byte, its low byte, the stream and the check byte. A 1 is white.
void DrawCode(uint8_t* bgr, int width, size_t stride, int top, int height, PatternCode code)
{
    const uint32_t bits = PatternBits(code);
    for (int y = 0; y < height; ++y) {
        const int row = std::min(kRows - 1, y * kRows / height);
        uint8_t* line = bgr + size_t(top + y) * stride;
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

} // namespace

// The buffer must hold height rows of stride bytes, each at least width * 3 long; nothing here
// checks that. The parts cover separate rows, and the label is clipped to its own, so it cannot
// damage the code.
void DrawPattern(uint8_t* bgr, int width, int height, size_t stride, PatternCode code, std::string_view label)
{
    const PictureLayout layout = LayoutOf(width, height);
    DrawBars(bgr, width, stride, layout.barsTop, layout.barsHeight);
    if (layout.labelHeight > 0)
        DrawLabelStrip({bgr, stride, width, layout.labelTop, layout.labelTop + layout.labelHeight}, label,
                       code.frame);
    DrawCode(bgr, width, stride, layout.codeTop, layout.codeHeight, code);
}

std::optional<PatternCode> ReadPattern(const uint8_t* bgr, int width, int height, size_t stride,
                                       bool bottomUp)
{
    if (!bgr || width < kPatternMinWidth || height < kPatternMinHeight || stride < size_t(width) * 3)
        return std::nullopt;
    const PictureLayout layout = LayoutOf(width, height);
    uint32_t bits = 0;
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kCols; ++col) {
            // Sample the middle half of the block, away from coding artefacts.
            const int x0 = col * width / kCols, x1 = (col + 1) * width / kCols;
            const int y0 = layout.codeTop + row * layout.codeHeight / kRows;
            const int y1 = layout.codeTop + (row + 1) * layout.codeHeight / kRows;
            // Block edges round down here but up in DrawCode, so they can differ by a pixel.
            // Blocks are at least 4 pixels wide and high, so the skipped quarter is at least one
            // pixel and hides the difference.
            const int qx = (x1 - x0) / 4, qy = (y1 - y0) / 4;
            uint64_t sum = 0, n = 0;
            for (int y = y0 + qy; y < y1 - qy; ++y) {
                // In a bottom-up picture the top row is stored last, at index height - 1.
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
            // Means from 81 to 174 reject the picture; what is left is clearly on one side of 128.
            if (mean > 80 && mean < 175)
                return std::nullopt;  // neither black nor white: no pattern here
            bits = bits << 1 | (mean >= 128 ? 1u : 0u);
        }
    }
    // 0x12340586 splits into frame 0x1234, stream 0x05 and check byte 0x86, which must match the
    // one computed from the first two.
    PatternCode code{uint16_t(bits >> 16), uint8_t(bits >> 8)};
    if (uint8_t(bits) != CheckByte(code))
        return std::nullopt;
    return code;
}

BgrImage MakePatternImage(int width, int height, PatternCode code, std::string_view label)
{
    BgrImage image;
    image.width = width;
    image.height = height;
    image.stride = Stride(width);
    // DrawPattern does not write row padding, so the zero fill decides its content.
    image.pixels.assign(image.stride * size_t(height), 0);
    DrawPattern(image.pixels.data(), width, height, image.stride, code, label);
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
    // Given a null buffer and size 0, libjpeg allocates the output with malloc and leaves it to
    // the caller to free.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(image.width);
    cinfo.image_height = JDIMENSION(image.height);
    cinfo.input_components = 3;
    // A libjpeg-turbo extension that takes the rows in BGR order as they are, with no swapped
    // copy.
    cinfo.in_color_space = JCS_EXT_BGR;
    // The defaults depend on in_color_space, so that is set first. They also set a quality, so
    // jpeg_set_quality has to follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is not const, but the compressor only reads the pixels.
        // jpeg_write_scanlines advances next_scanline, which ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + size_t(cinfo.next_scanline) * image.stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // buffer and size are final only after jpeg_finish_compress, and the copy must be made before
    // the free.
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
    // jpeg_read_header picks a default output format, so the choice of BGR must come after it and
    // before jpeg_start_decompress.
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    // The output size is set by jpeg_start_decompress, so the pixel buffer can only be allocated
    // now.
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
    // 54 bytes are the 14-byte file header plus the 40-byte info header. A 33 x 2 picture makes 54
    // + 2 * 100 = 254 bytes. Header fields not written below stay zero, among them compression,
    // where zero means uncompressed.
    std::vector<uint8_t> out(54 + dataSize, 0);
    out[0] = 'B';
    out[1] = 'M';
    PutLe32(out.data() + 2, uint32_t(out.size()));
    PutLe32(out.data() + 10, 54);
    PutLe32(out.data() + 14, 40);
    PutLe32(out.data() + 18, uint32_t(image.width));
    // A positive height tells readers that the rows are stored bottom-up, which the loop below
    // does.
    PutLe32(out.data() + 22, uint32_t(image.height));
    PutLe16(out.data() + 26, 1);
    PutLe16(out.data() + 28, 24);
    PutLe32(out.data() + 34, uint32_t(dataSize));
    PutLe32(out.data() + 38, 2835);
    PutLe32(out.data() + 42, 2835);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* src = image.pixels.data() + size_t(y) * image.stride;
        // Row 0 goes to the last place. The target uses its own stride, so the source rows may be
        // padded differently.
        uint8_t* dst = out.data() + 54 + size_t(image.height - 1 - y) * stride;
        std::memcpy(dst, src, size_t(image.width) * 3);
    }
    return out;
}

bool ExtractQuantTables(const uint8_t* jpeg, size_t size, uint8_t luma[64], uint8_t chroma[64])
{
    bool haveLuma = false, haveChroma = false;
    const bool whole = WalkJpegSegments(jpeg, size, [&](const JpegSegment& segment) {
        if (segment.marker == 0xDA)
            return SegmentStep::Done;  // start of scan: no tables after this
        if (segment.marker != 0xDB)
            return SegmentStep::Next;
        const uint8_t* p = segment.body;
        // The length counts its own two bytes, which lie before body. Two 8-bit tables make a
        // length of 2 + 65 + 65 = 132, leaving 130 bytes to walk.
        const uint8_t* const end = segment.body + (segment.length - 2);
        while (p < end) {
            // The high half gives the precision (0 for 8-bit entries, otherwise 16-bit), the low
            // half the table number. 16-bit tables and numbers above 1 are stepped over; a
            // repeated table replaces the earlier one.
            const uint8_t pq = *p >> 4, tq = *p & 0x0F;
            const size_t tableLen = pq ? 128 : 64;
            if (size_t(end - p) < 1 + tableLen)
                return SegmentStep::Broken;
            if (pq == 0 && tq == 0) {
                std::memcpy(luma, p + 1, 64);
                haveLuma = true;
            } else if (pq == 0 && tq == 1) {
                std::memcpy(chroma, p + 1, 64);
                haveChroma = true;
            }
            p += 1 + tableLen;
        }
        return SegmentStep::Next;
    });
    // The output arrays may already hold tables when this fails, so the caller must go by the
    // result.
    if (!whole)
        return false;
    // A stream with table 0 alone, as greyscale pictures usually have, reports it for chroma too.
    if (haveLuma && !haveChroma)
        std::memcpy(chroma, luma, 64);
    return haveLuma;
}

} // namespace tarvex::camsim
