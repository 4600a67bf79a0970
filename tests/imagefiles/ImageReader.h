// Reading written image files back without the library: ImageMagick for the
// picture (size and pixels, top row first), and a few fields read straight
// from the bytes as the BMP and JPEG formats define them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace imagefiles {

inline constexpr const char* kIdentify = "/usr/bin/identify";
inline constexpr const char* kConvert = "/usr/bin/convert";

inline bool HaveImageMagick() { return ::access(kIdentify, X_OK) == 0 && ::access(kConvert, X_OK) == 0; }

// At the top of a test that reads pictures back: skips it, with a message,
// when ImageMagick is not installed (scripts/install-deps.sh installs it).
#define SKIP_WITHOUT_IMAGEMAGICK()                  \
    if (!::imagefiles::HaveImageMagick())           \
    GTEST_SKIP() << "ImageMagick (identify, convert) is not installed"

inline std::optional<std::string> RunCommand(const std::string& command)
{
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string out;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    if (::pclose(pipe) != 0)
        return std::nullopt;
    return out;
}

inline std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A picture as ImageMagick reads it: rows top first, `channels` bytes a pixel.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* At(int x, int y, int channels) const
    {
        return pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
    }
};

// layout: "rgb", "bgr" or "gray".
inline std::optional<Picture> ReadPicture(const std::filesystem::path& path, const std::string& layout = "rgb")
{
    if (!HaveImageMagick())
        return std::nullopt;
    const auto size = RunCommand(std::string(kIdentify) + " -format '%w %h' " + Quoted(path) + " 2>/dev/null");
    if (!size)
        return std::nullopt;
    Picture picture;
    if (std::sscanf(size->c_str(), "%d %d", &picture.width, &picture.height) != 2)
        return std::nullopt;
    const auto pixels = RunCommand(std::string(kConvert) + " " + Quoted(path) + " -depth 8 " + layout + ":- 2>/dev/null");
    if (!pixels)
        return std::nullopt;
    picture.pixels.assign(pixels->begin(), pixels->end());
    const size_t channels = layout == "gray" ? 1 : 3;
    if (picture.pixels.size() != size_t(picture.width) * size_t(picture.height) * channels)
        return std::nullopt;
    return picture;
}

inline std::vector<uint8_t> FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
}
inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }

// The component count of a JPEG file's frame header (SOF0 to SOF2), 0 when
// there is none.
inline int JpegComponents(const std::vector<uint8_t>& b)
{
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return 0;
    size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        const uint8_t marker = b[i + 1];
        const size_t length = size_t(b[i + 2]) << 8 | b[i + 3];
        if (marker >= 0xC0 && marker <= 0xC2)
            return i + 9 < b.size() ? b[i + 9] : 0;
        i += 2 + length;
    }
    return 0;
}

} // namespace imagefiles
