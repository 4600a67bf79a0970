// Writes the seed inputs of fuzz_decode_to_bgr into <dir>/jpeg: small real
// JPEG pictures, each behind the byte that picks the output capacity (in
// kB): grey, colour with 4:2:0, 4:2:2 and 4:4:4 sampling, progressive, and
// with restart markers; one of them with too small an output.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "SeedWriter.h"

namespace {

struct Picture {
    const char* name;
    int components;     // 1 grey, 3 colour
    int hSample, vSample; // the luma factors; chroma is 1x1
    bool progressive;
    unsigned restartRows; // 0: no restart markers
    uint8_t capacityKb;
};

std::vector<uint8_t> Compress(const Picture& p, int width, int height)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = p.components;
    c.in_color_space = p.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    if (p.components == 3) {
        c.comp_info[0].h_samp_factor = p.hSample;
        c.comp_info[0].v_samp_factor = p.vSample;
        for (int k = 1; k < 3; ++k)
            c.comp_info[k].h_samp_factor = c.comp_info[k].v_samp_factor = 1;
    }
    if (p.progressive)
        jpeg_simple_progression(&c);
    c.restart_in_rows = int(p.restartRows);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(width) * size_t(p.components));
    while (c.next_scanline < c.image_height) {
        const unsigned y = c.next_scanline;
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < p.components; ++k)
                row[size_t(x) * size_t(p.components) + size_t(k)] = uint8_t(x * 7 + int(y) * 3 + k * 60);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> jpeg(out, out + outSize);
    jpeg_destroy_compress(&c);
    std::free(out);
    return jpeg;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = SeedFolders(argc, argv, {"jpeg"});
    if (dir.empty())
        return 2;
    const Picture pictures[] = {
        {"grey", 1, 1, 1, false, 0, 8},
        {"colour-420", 3, 2, 2, false, 0, 8},
        {"colour-422", 3, 2, 1, false, 0, 8},
        {"colour-444", 3, 1, 1, false, 0, 8},
        {"progressive", 3, 2, 2, true, 0, 8},
        {"restart-markers", 3, 2, 2, false, 1, 8},
        {"output-too-small", 3, 2, 2, false, 0, 1},
    };
    for (const Picture& p : pictures) {
        std::vector<uint8_t> seed{p.capacityKb};
        const std::vector<uint8_t> jpeg = Compress(p, 37, 21); // odd sizes: partial blocks and row padding
        seed.insert(seed.end(), jpeg.begin(), jpeg.end());
        std::ofstream(dir + "/jpeg/" + p.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
    }
    return 0;
}
