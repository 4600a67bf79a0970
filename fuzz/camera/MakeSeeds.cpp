// Writes the seed inputs of the bad-pixel target into <dir>/badpixels.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "SeedWriter.h"

namespace {

// Entries of column and row, u16 little-endian each, then `tail` bytes of
// an entry cut short.
void BadPixelSeed(const std::string& path, uint32_t entries, unsigned tail)
{
    std::vector<uint8_t> d;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint16_t x = static_cast<uint16_t>(i * 37 % 2600), y = static_cast<uint16_t>(i * 11 % 2000);
        d.insert(d.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8)});
    }
    d.insert(d.end(), tail, 0xFF);
    SeedWriter w;
    w.Bytes(d);
    w.Save(path);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = SeedFolders(argc, argv, {"badpixels"});
    if (dir.empty())
        return 2;

    BadPixelSeed(dir + "/badpixels/few", 5, 0);
    BadPixelSeed(dir + "/badpixels/cut", 40, 3);
    BadPixelSeed(dir + "/badpixels/empty", 0, 0);
    return 0;
}
