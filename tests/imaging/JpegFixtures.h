// Test pictures made with libjpeg itself, and libjpeg's own BGR decode of
// them as the reference.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace fixtures {

// The sampling factors count only for three components; Encode leaves them out for grey and CMYK.
struct EncodeOptions {
    uint32_t width = 16;
    uint32_t height = 16;
    int components = 3;  // 1 grey, 3 colour, 4 CMYK
    int hSampling = 2;   // luma sampling factors: 2×2 is 4:2:0, 1×1 is 4:4:4
    int vSampling = 2;
    bool progressive = false;
    int quality = 90;
};

// A busy picture: gradients plus a checker, different in every channel.
inline std::vector<uint8_t> TestPixels(uint32_t width, uint32_t height, int components)
{
    std::vector<uint8_t> pixels(std::size_t(width) * height * components);
    // The checker cells are 3 pixels wide and 2 high, and values wrap at 256. At x = 3, y = 0,
    // channel 0 gets 9 + 40 = 49 and channel 1 gets 12 + 80 = 92, so swapped channels are noticed.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                pixels[(std::size_t(y) * width + x) * components + c] =
                    uint8_t(x * (3 + c) + y * (5 - c) + (((x / 3) ^ (y / 2)) & 1) * 40 * (c + 1));
    return pixels;
}

inline std::vector<uint8_t> Encode(const EncodeOptions& opt)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The standard handler ends the process on a fatal error, so the options have to describe a
    // picture libjpeg can encode.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates and grows one with malloc. The pointer and size are
    // final only after jpeg_finish_compress, and the caller has to free the buffer.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = opt.width;
    cinfo.image_height = opt.height;
    cinfo.input_components = opt.components;
    cinfo.in_color_space = opt.components == 1 ? JCS_GRAYSCALE : opt.components == 3 ? JCS_RGB : JCS_CMYK;
    // Needs the input colour space set above, and resets quality, sampling and scan layout, so
    // those settings have to follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, opt.quality, TRUE);
    if (opt.components == 3) {
        // Only luma is changed. Chroma keeps its default factor of 1, so luma at 2 x 2 gives
        // chroma half the resolution both ways.
        cinfo.comp_info[0].h_samp_factor = opt.hSampling;
        cinfo.comp_info[0].v_samp_factor = opt.vSampling;
    }
    if (opt.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const std::vector<uint8_t> pixels = TestPixels(opt.width, opt.height, opt.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(&pixels[std::size_t(cinfo.next_scanline) * opt.width * opt.components]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

inline std::size_t PaddedStride(uint32_t width)
{
    // Adds 3 and clears the low two bits: width 5 gives 15 + 3 = 18, then 16.
    return (std::size_t(width) * 3 + 3) & ~std::size_t(3);
}

// libjpeg's own decode to B,G,R rows padded to 4 bytes, into a buffer of at
// least PaddedStride(width) × height bytes. Pad bytes are left as they are.
inline void ReferenceDecodeBgrInto(const uint8_t* jpeg, std::size_t size, uint8_t* out, uint32_t* width,
                                   uint32_t* height)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg, size);
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header sets a default output colour space, so this has to come after it and
    // before jpeg_start_decompress. Grey pictures are expanded to three equal channels.
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    *width = cinfo.output_width;
    *height = cinfo.output_height;
    const std::size_t stride = PaddedStride(*width);
    while (cinfo.output_scanline < cinfo.output_height) {
        // libjpeg writes width * 3 bytes into each row and stays out of the padding.
        JSAMPROW row = out + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// The same into a new buffer whose pad bytes are 0xAA.
inline std::vector<uint8_t> ReferenceDecodeBgr(const std::vector<uint8_t>& jpeg, uint32_t* width, uint32_t* height)
{
    // This first pass reads only the header, to size the buffer. The decode below starts again
    // with an object of its own.
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    std::vector<uint8_t> out(PaddedStride(cinfo.image_width) * cinfo.image_height, 0xAA);
    jpeg_destroy_decompress(&cinfo);
    ReferenceDecodeBgrInto(jpeg.data(), jpeg.size(), out.data(), width, height);
    return out;
}

} // namespace fixtures
