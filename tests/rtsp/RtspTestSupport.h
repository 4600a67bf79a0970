// Shared helpers of the RTSP/RTP tests and benchmarks: an environment that
// keeps its output, a loop runner, JPEG encoding/decoding with libjpeg and
// an RTP/JPEG packetiser (RFC 2435) for feeding the receiver.
#pragma once

#include <jpeglib.h>

#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rtsp/BasicUsageEnvironment.h"

namespace rtsptest {

// Supplies what a test needs to drive an RTSP/RTP receiver without a real camera. The environment
// keeps written text in a string and counts internal errors, and RunUntil steps the scheduler
// until a condition holds. For frame data, TestPicture feeds EncodeJpeg, SplitJpeg takes the
// quantisation tables and scan out of the result, and PacketiseJpeg wraps a scan in RTP packets;
// DecodeJpeg turns a JPEG back into RGB. Both libjpeg helpers go through ErrorJump, so a fatal
// library error ends in an empty result instead of ending the process.
class CapturingEnv : public BasicUsageEnvironment {
public:
    static CapturingEnv* createNew(TaskScheduler& s) { return new CapturingEnv(s); }
    std::string output;
    int internalErrors = 0;
    void internalError() override { ++internalErrors; }

protected:
    explicit CapturingEnv(TaskScheduler& s) : BasicUsageEnvironment(s) {}
    void writeOutput(const char* text, size_t length) override { output.append(text, length); }
};

// Runs single steps until done() or the time is up; returns done().
inline bool RunUntil(BasicTaskScheduler0& scheduler, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the first step, so one that already holds costs no step. The
    // deadline is looked at only between steps, so a long step can overrun it.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        scheduler.SingleStep(10000);
    }
    return true;
}

// mgr must stay the first member: libjpeg hands back only the jpeg_error_mgr pointer, and
// OnJpegError casts it to the whole struct to reach jump.
struct ErrorJump {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

inline void OnJpegError(j_common_ptr cinfo)
{
    // libjpeg does not allow error_exit to return, so control jumps to the setjmp branch of the
    // function that is running the codec.
    longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

// A colourful test picture, RGB.
inline std::vector<uint8_t> TestPicture(unsigned width, unsigned height)
{
    std::vector<uint8_t> rgb(size_t{width} * height * 3);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            // Rows are packed without padding: at width 640 the pixel x = 2, y = 1 starts at (640
            // + 2) * 3 = 1926.
            uint8_t* p = &rgb[(size_t{y} * width + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / (width ? width : 1));
            p[1] = static_cast<uint8_t>(y * 255 / (height ? height : 1));
            p[2] = static_cast<uint8_t>((x ^ y) & 0xff);
        }
    return rgb;
}

// Baseline JPEG with the standard Huffman tables. hSamp x vSamp: 2x1 for
// 4:2:2 (RTP/JPEG type 0), 2x2 for 4:2:0 (type 1).
inline std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, unsigned width, unsigned height, int quality,
                                       int hSamp, int vSamp, unsigned restartInterval = 0)
{
    jpeg_compress_struct cinfo;
    ErrorJump err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(out);
        return {};
    }
    jpeg_create_compress(&cinfo);
    // With out null, libjpeg allocates the buffer and replaces it as the image grows. It belongs
    // to this function, which frees it on both ways out.
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set before. They also overwrite the
    // sampling factors and the restart interval, so the caller's values must follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Only luma changes; the chroma components keep their default of 1x1, so 2x1 here halves the
    // chroma resolution horizontally.
    cinfo.comp_info[0].h_samp_factor = hSamp;
    cinfo.comp_info[0].v_samp_factor = vSamp;
    cinfo.restart_interval = restartInterval;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < height) {
        JSAMPROW row = const_cast<uint8_t*>(&rgb[size_t{cinfo.next_scanline} * width * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // out and outSize are final only after jpeg_finish_compress, so the copy cannot be made
    // earlier.
    std::vector<uint8_t> result(out, out + outSize);
    free(out);
    return result;
}

// ok turns true only after the whole image has been read; a fatal error gives a fresh object with
// zero sizes and no pixels.
struct Decoded {
    bool ok = false;
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

inline Decoded DecodeJpeg(const uint8_t* data, size_t size)
{
    Decoded d;
    jpeg_decompress_struct cinfo;
    ErrorJump err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    // Silences warnings and trace messages. A picture that decodes with warnings still counts as
    // ok; only error_exit makes it fail.
    err.mgr.emit_message = [](j_common_ptr, int) {};
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return Decoded{};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // Must stand between reading the header, which picks a default, and starting the
    // decompression, which fixes the output format. The buffer below counts on three bytes a
    // pixel.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    d.width = cinfo.output_width;
    d.height = cinfo.output_height;
    d.rgb.resize(size_t{d.width} * d.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &d.rgb[size_t{cinfo.output_scanline} * d.width * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    d.ok = true;
    return d;
}

// The parts of a baseline JPEG that RTP/JPEG carries.
struct JpegParts {
    std::vector<uint8_t> tables; // DQT tables in order, 64 bytes each
    std::vector<uint8_t> scan;   // entropy-coded data, EOI excluded
};

inline JpegParts SplitJpeg(const std::vector<uint8_t>& jpeg)
{
    JpegParts parts;
    // Skips the two SOI bytes so that pos stands on a marker. A segment's length counts its own
    // two bytes but not the marker, so a DQT of length 67 moves pos on by 69.
    size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        if (jpeg[pos] != 0xFF)
            break;
        const uint8_t marker = jpeg[pos + 1];
        const size_t length = (size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        if (marker == 0xDB) {
            // One segment may hold several tables, each an id byte, which is skipped, and 64
            // values. Length 132 means two: t goes from pos + 4 over pos + 69 to pos + 134, the
            // segment's end.
            size_t t = pos + 4;
            while (t < pos + 2 + length) {
                parts.tables.insert(parts.tables.end(), jpeg.begin() + t + 1, jpeg.begin() + t + 65);
                t += 65;
            }
        }
        if (marker == 0xDA) {
            // Entropy-coded data has no length field, so it is taken from behind the SOS header to
            // the end of the file.
            const size_t start = pos + 2 + length;
            size_t end = jpeg.size();
            if (end >= 2 && jpeg[end - 2] == 0xFF && jpeg[end - 1] == 0xD9)
                end -= 2;
            parts.scan.assign(jpeg.begin() + start, jpeg.begin() + end);
            break;
        }
        pos += 2 + length;
    }
    return parts;
}

struct JpegFrameSpec {
    uint8_t type = 1;
    uint8_t q = 75;
    unsigned width = 0, height = 0; // pixels; written as /8 (0 when > 2040)
    uint16_t dri = 0;
    // Borrowed, so the vector must live through the PacketiseJpeg call; null sends a table length
    // of 0.
    const std::vector<uint8_t>* inBandTables = nullptr; // Q >= 128
};

// RTP packets of one frame, payload at most maxPayload bytes of scan data.
inline std::vector<std::vector<uint8_t>> PacketiseJpeg(const JpegFrameSpec& spec, const uint8_t* scan,
                                                       size_t scanSize, uint16_t& seq, uint32_t timestamp,
                                                       size_t maxPayload = 1400, uint32_t ssrc = 0x1234abcd,
                                                       uint8_t pt = 26)
{
    std::vector<std::vector<uint8_t>> packets;
    size_t offset = 0;
    // Testing at the end gives an empty scan one packet, with the marker bit set. maxPayload must
    // be above zero, or offset would never advance.
    do {
        std::vector<uint8_t> p;
        // 3000 bytes at 1400 a packet become 1400, 1400 and 200; only the third is last and
        // carries the marker bit.
        const size_t chunk = scanSize - offset < maxPayload ? scanSize - offset : maxPayload;
        const bool last = offset + chunk >= scanSize;
        p.reserve(12 + 8 + 4 + 4 + 256 + chunk);
        p.push_back(0x80);
        p.push_back(static_cast<uint8_t>((last ? 0x80 : 0) | pt));
        p.push_back(static_cast<uint8_t>(seq >> 8));
        p.push_back(static_cast<uint8_t>(seq));
        for (int s = 24; s >= 0; s -= 8)
            p.push_back(static_cast<uint8_t>(timestamp >> s));
        for (int s = 24; s >= 0; s -= 8)
            p.push_back(static_cast<uint8_t>(ssrc >> s));
        // seq is the caller's variable, so the next frame carries on the numbering; it wraps from
        // 65535 to 0.
        ++seq;
        p.push_back(0);
        // The fragment offset takes 24 bits, high byte first: 1400 is written as 0, 5, 120.
        p.push_back(static_cast<uint8_t>(offset >> 16));
        p.push_back(static_cast<uint8_t>(offset >> 8));
        p.push_back(static_cast<uint8_t>(offset));
        p.push_back(spec.dri ? static_cast<uint8_t>(spec.type | 64) : spec.type);
        p.push_back(spec.q);
        p.push_back(spec.width > 2040 ? 0 : static_cast<uint8_t>(spec.width / 8));
        p.push_back(spec.height > 2040 ? 0 : static_cast<uint8_t>(spec.height / 8));
        if (spec.dri) {
            p.push_back(static_cast<uint8_t>(spec.dri >> 8));
            p.push_back(static_cast<uint8_t>(spec.dri));
            // Sets the F and L bits and a restart count of 0x3FFF, which tells the receiver to
            // reassemble the whole frame before decoding.
            p.push_back(0xFF);
            p.push_back(0xFF);
        }
        // Tables travel only in the frame's first packet, behind the restart header if there is
        // one. Precision 0 means 8-bit values; two tables give the length bytes 0, 128.
        if (spec.q >= 128 && offset == 0) {
            const size_t len = spec.inBandTables ? spec.inBandTables->size() : 0;
            p.push_back(0);
            p.push_back(0);
            p.push_back(static_cast<uint8_t>(len >> 8));
            p.push_back(static_cast<uint8_t>(len));
            if (len)
                p.insert(p.end(), spec.inBandTables->begin(), spec.inBandTables->end());
        }
        p.insert(p.end(), scan + offset, scan + offset + chunk);
        packets.push_back(std::move(p));
        offset += chunk;
    } while (offset < scanSize);
    return packets;
}

} // namespace rtsptest
