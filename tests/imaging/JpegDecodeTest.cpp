/*
 * Checks JPEG decoding at two levels: CInterJpeg, which turns a JPEG held in memory into BGR rows
 * padded to four bytes, and the platform decoder below it, driven through a properties block.
 * Pictures are made by the fixtures' encoder, and the pixel tests compare results byte for byte
 * with a reference decode. The other tests feed refused, broken or damaged input and pin the
 * status, the reported size or the bytes left alone. Several tests keep one codec for many
 * pictures, because state left over from an earlier decode would only show that way. Random damage
 * comes from fixed seeds, so a failing run repeats.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "JpegFixtures.h"
#include "imaging/InterJpeg.h"
#include "platform/JpegDecoder.h"
#include "tarvex.h"

namespace {

using fixtures::EncodeOptions;

// One row of the parameter table. The name becomes the suffix of the generated test name, so it
// has to be unique within the suite.
struct DecodeCase {
    const char* name;
    EncodeOptions options;
};

// Empty on purpose: it only ties the DecodeCase parameter to the TEST_P body, which reads it
// through GetParam().
class DecodeMatchesLibjpeg : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeMatchesLibjpeg, PixelsAndPaddingEqualLibjpegBgr)
{
    // The reference decodes the same bytes that the codec gets, so loss in the encoder cannot
    // cause a difference.
    const std::vector<uint8_t> jpeg = fixtures::Encode(GetParam().options);
    uint32_t refWidth = 0, refHeight = 0;
    const std::vector<uint8_t> expected = fixtures::ReferenceDecodeBgr(jpeg, &refWidth, &refHeight);

    // Exactly the bytes needed, so that any overrun lands outside the allocation.
    const std::size_t size = CInterJpeg::BgrBufferSize(refWidth, refHeight);
    // Fatal, because the later comparison only means something when both sides use the same row
    // stride. For 5 x 7 both must be 16 * 7 = 112 bytes.
    ASSERT_EQ(size, expected.size());
    std::vector<uint8_t> out(size, 0xAA);
    CInterJpeg codec;
    uint32_t width = 0, height = 0;
    ASSERT_EQ(codec.DecodeToBgr(jpeg.data(), out.data(), uint32_t(jpeg.size()), &width, &height, out.size()),
              int(CAM_OK));
    EXPECT_EQ(width, refWidth);
    EXPECT_EQ(height, refHeight);
    EXPECT_EQ(out, expected); // pad bytes are left as they were (0xAA) on both sides

    // The object decodes frame after frame.
    std::vector<uint8_t> again(size, 0xAA);
    ASSERT_EQ(codec.DecodeToBgr(jpeg.data(), again.data(), uint32_t(jpeg.size()), &width, &height, again.size()),
              int(CAM_OK));
    EXPECT_EQ(again, expected);
}

// Builds encoder options from the values that vary between tests; fields not set here keep the
// defaults of EncodeOptions. The sampling factors give the chroma layout for colour pictures: 2, 2
// is 4:2:0, 2, 1 is 4:2:2 and 1, 1 is 4:4:4.
EncodeOptions Options(uint32_t w, uint32_t h, int components, int hs, int vs, bool progressive = false)
{
    EncodeOptions o;
    o.width = w;
    o.height = h;
    o.components = components;
    o.hSampling = hs;
    o.vSampling = vs;
    o.progressive = progressive;
    return o;
}

// The widths cover different row paddings: 5 gives 15 pixel bytes and 1 pad byte, 38 gives 114 and
// 2, and 1920 gives 5760 and none. Most sizes are also no multiple of a JPEG block, so the decoder
// has to crop the last blocks at the right and bottom edges.
INSTANTIATE_TEST_SUITE_P(Pictures, DecodeMatchesLibjpeg,
                         ::testing::Values(DecodeCase{"Colour420_5wide", Options(5, 7, 3, 2, 2)},
                                           DecodeCase{"Colour444_5wide", Options(5, 7, 3, 1, 1)},
                                           DecodeCase{"Colour420_odd", Options(37, 21, 3, 2, 2)},
                                           DecodeCase{"Colour444_odd", Options(38, 19, 3, 1, 1)},
                                           DecodeCase{"Colour422", Options(33, 16, 3, 2, 1)},
                                           DecodeCase{"Grey_5wide", Options(5, 9, 1, 1, 1)},
                                           DecodeCase{"Grey_odd", Options(41, 13, 1, 1, 1)},
                                           DecodeCase{"Progressive420", Options(45, 30, 3, 2, 2, true)},
                                           DecodeCase{"Wide1920", Options(1920, 8, 3, 2, 2)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pins the stride rule by number: width * 3 rounded up to a multiple of 4, times the height. Width
// 5 gives 15, so 16; width 6 gives 18, so 20; 1920 gives 5760, which is already a multiple.
TEST(DecodeToBgr, RowLayoutForFiveAndNineteenTwentyWide)
{
    EXPECT_EQ(CInterJpeg::BgrBufferSize(5, 1), 16u);
    EXPECT_EQ(CInterJpeg::BgrBufferSize(5, 3), 48u);
    EXPECT_EQ(CInterJpeg::BgrBufferSize(1920, 1), 5760u);
    EXPECT_EQ(CInterJpeg::BgrBufferSize(6, 2), 2 * 20u);
}

TEST(DecodeToBgr, PictureThatDoesNotFitIsRefusedUntouched)
{
    const std::vector<uint8_t> jpeg = fixtures::Encode(Options(21, 10, 3, 2, 2));
    // A row of 21 pixels takes 63 bytes and 1 pad byte, so 640 bytes are needed and 639 are
    // offered. The missing byte is only the last row's padding, which shows that the capacity
    // check counts full strides and not just pixels.
    const std::size_t needed = CInterJpeg::BgrBufferSize(21, 10);
    std::vector<uint8_t> out(needed - 1, 0x5C);
    CInterJpeg codec;
    uint32_t width = 0, height = 0;
    EXPECT_EQ(codec.DecodeToBgr(jpeg.data(), out.data(), uint32_t(jpeg.size()), &width, &height, out.size()),
              int(CAM_ERR_INVALID_ARG));
    // The header's size is still reported, so the caller can see what it would need.
    EXPECT_EQ(width, 21u);
    EXPECT_EQ(height, 10u);
    EXPECT_EQ(out, std::vector<uint8_t>(needed - 1, 0x5C));
}

// Sets the size in the first start-of-frame marker.
std::vector<uint8_t> WithAnnouncedSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height)
{
    // The bound keeps i + 8, the last byte written, inside the vector, and adding on the left
    // avoids the wrap that size() - 9 would give for short input. After the two marker bytes come
    // a two-byte length and one precision byte, so height starts at i + 5 and width at i + 7, high
    // byte first: 4000 is written as 0x0F, 0xA0.
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
    }
    // Records a failure without stopping the test; the stream is then returned unchanged.
    ADD_FAILURE() << "no start-of-frame marker";
    return jpeg;
}

// Runs a list of bad streams through one codec and then a good one, so it checks both the status
// of each and that no failure spoils the next decode.
TEST(DecodeToBgr, BrokenStreamsGiveFailureStatuses)
{
    const std::vector<uint8_t> good = fixtures::Encode(Options(64, 48, 3, 2, 2));
    struct Broken {
        const char* name;
        std::vector<uint8_t> bytes;
        int expected;
    };
    std::vector<uint8_t> garbage(3000);
    std::mt19937 rng(7);
    for (auto& b : garbage)
        b = uint8_t(rng());
    // The same noise behind a valid start marker, so that the decoder gets past the first two
    // bytes and has to reject what follows them.
    std::vector<uint8_t> soiThenGarbage = garbage;
    soiThenGarbage[0] = 0xFF;
    soiThenGarbage[1] = 0xD8;

    const int failed = int(CAM_ERR_FAILED);
    // The two oversized entries expect different statuses. 4000 x 4000 would need 48,000,000 bytes
    // against a capacity of 192 * 48 = 9216, so it counts as a picture that does not fit, while
    // 65535 x 65535 counts as a failed decode.
    const std::vector<Broken> corpus = {
        {"zero length", {}, failed},
        {"soi only", {0xFF, 0xD8}, failed},
        {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 40), failed},
        {"cut in the scan", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), failed},
        {"no end marker", std::vector<uint8_t>(good.begin(), good.end() - 2), failed},
        {"garbage", garbage, failed},
        {"soi then garbage", soiThenGarbage, failed},
        {"announces 65535 x 65535", WithAnnouncedSize(good, 65535, 65535), failed},
        {"announces 4000 x 4000", WithAnnouncedSize(good, 4000, 4000), int(CAM_ERR_INVALID_ARG)},
        {"announces 0 x 48", WithAnnouncedSize(good, 0, 48), failed},
        {"cmyk", fixtures::Encode(Options(16, 16, 4, 1, 1)), int(CAM_ERR_NOT_SUPPORTED)},
    };

    const std::size_t capacity = CInterJpeg::BgrBufferSize(64, 48);
    CInterJpeg codec;
    for (const Broken& item : corpus) {
        SCOPED_TRACE(item.name);
        // Each input in an allocation of its own size, so a read past its end is caught.
        std::vector<uint8_t> input(item.bytes);
        std::vector<uint8_t> out(capacity);
        // Starts non-zero so that the size check below proves the decoder cleared the outputs;
        // left alone, the product would be 9801.
        uint32_t width = 99, height = 99;
        // An empty vector may return a null data(), which would be answered with the null pointer
        // status. A non-null pointer with size zero reaches the zero length case instead.
        EXPECT_EQ(codec.DecodeToBgr(input.empty() ? reinterpret_cast<const uint8_t*>("") : input.data(),
                                    out.data(), uint32_t(input.size()), &width, &height, out.size()),
                  item.expected);
        // The two exempt streams have an intact header and break later, so their size may already
        // have been reported.
        if (item.expected == failed && item.name != std::string("cut in the scan") &&
            item.name != std::string("no end marker")) {
            EXPECT_EQ(width * height, 0u) << width << " x " << height;
        }
    }

    // And a good picture still decodes after all of them.
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> out(capacity);
    EXPECT_EQ(codec.DecodeToBgr(good.data(), out.data(), uint32_t(good.size()), &width, &height, out.size()),
              int(CAM_OK));
}

// Each call nulls exactly one pointer and keeps the rest valid, so the status can only come from
// that argument.
TEST(DecodeToBgr, NullArgumentsAreRefused)
{
    const std::vector<uint8_t> jpeg = fixtures::Encode(Options(8, 8, 3, 2, 2));
    std::vector<uint8_t> out(CInterJpeg::BgrBufferSize(8, 8));
    CInterJpeg codec;
    uint32_t width = 0, height = 0;
    const auto size = uint32_t(jpeg.size());
    EXPECT_EQ(codec.DecodeToBgr(nullptr, out.data(), size, &width, &height, out.size()), int(CAM_ERR_NULL_POINTER));
    EXPECT_EQ(codec.DecodeToBgr(jpeg.data(), nullptr, size, &width, &height, out.size()), int(CAM_ERR_NULL_POINTER));
    EXPECT_EQ(codec.DecodeToBgr(jpeg.data(), out.data(), size, nullptr, &height, out.size()),
              int(CAM_ERR_NULL_POINTER));
    EXPECT_EQ(codec.DecodeToBgr(jpeg.data(), out.data(), size, &width, nullptr, out.size()),
              int(CAM_ERR_NULL_POINTER));
}

TEST(DecodeToBgr, DamagedScanDataNeverEscapesItsBuffers)
{
    // Byte flips all over a valid picture: whatever the status, nothing is
    // read or written outside the two buffers (the sanitizers watch) and
    // the process carries on.
    const std::vector<uint8_t> good = fixtures::Encode(Options(48, 32, 3, 2, 2, true));
    // Sized for the undamaged picture. A flip in the header can announce a larger one, which must
    // then be refused rather than written.
    const std::size_t capacity = CInterJpeg::BgrBufferSize(48, 32);
    std::mt19937 rng(1234);
    CInterJpeg codec;
    int failures = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes = good;
        // One to eight single-bit flips, then up to 63 bytes cut from the end. Two flips may hit
        // the same bit and cancel out, so no single round is required to fail.
        const int flips = 1 + int(rng() % 8);
        for (int f = 0; f < flips; ++f)
            bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8));
        bytes.resize(bytes.size() - rng() % 64);
        std::vector<uint8_t> out(capacity);
        uint32_t width = 0, height = 0;
        if (codec.DecodeToBgr(bytes.data(), out.data(), uint32_t(bytes.size()), &width, &height, out.size()) !=
            int(CAM_OK))
            ++failures;
    }
    // Guards the test itself: if no round failed, the damage would not be reaching the decoder.
    EXPECT_GT(failures, 0);
}

TEST(DecodeToBgr, OneDecoderTakesDifferentPicturesInTurnAndGoesOnAfterABrokenOne)
{
    const std::vector<uint8_t> big = fixtures::Encode(Options(64, 48, 3, 2, 2));
    const std::vector<uint8_t> grey = fixtures::Encode(Options(20, 12, 1, 1, 1));
    const std::vector<uint8_t> progressive = fixtures::Encode(Options(33, 17, 3, 2, 1, true));
    std::vector<uint8_t> broken = big;
    broken.resize(broken.size() / 2);
    // Each picture after one of another size, colour layout or coding, and
    // after one that did not decode: the kept decoder starts each afresh.
    const std::vector<const std::vector<uint8_t>*> order = {&big, &grey, &broken, &progressive, &big, &broken, &grey};
    CInterJpeg codec;
    for (size_t i = 0; i < order.size(); ++i) {
        const std::vector<uint8_t>& jpeg = *order[i];
        // Large enough for the biggest picture in the list; smaller ones fill only the front of
        // it.
        std::vector<uint8_t> out(CInterJpeg::BgrBufferSize(64, 48), 0xAA);
        uint32_t width = 0, height = 0;
        const int status = codec.DecodeToBgr(jpeg.data(), out.data(), uint32_t(jpeg.size()), &width, &height, out.size());
        // Compares addresses, not contents, to recognise the broken entry.
        if (order[i] == &broken) {
            EXPECT_NE(status, int(CAM_OK)) << i;
            continue;
        }
        ASSERT_EQ(status, int(CAM_OK)) << i;
        uint32_t refW = 0, refH = 0;
        const std::vector<uint8_t> expected = fixtures::ReferenceDecodeBgr(jpeg, &refW, &refH);
        EXPECT_EQ(width, refW) << i;
        EXPECT_EQ(height, refH) << i;
        // Drops the unused tail before comparing. The 20 x 12 grey picture, for example, fills 60
        // * 12 = 720 of the 9216 bytes.
        out.resize(expected.size());
        EXPECT_EQ(out, expected) << i;
    }
}

// Both pictures need 384 bytes (48 * 8 and 24 * 16), so the buffer size cannot tell them apart. If
// the whole-image read relied on the 16 x 8 header kept from the Params read, it would not match
// the 8 x 16 output described here.
TEST(JpegDecoder, AWholeImageReadOfAnotherInputThanTheParamsReadReadsItsOwnHeader)
{
    namespace p = tarvex::platform;
    const std::vector<uint8_t> first = fixtures::Encode(Options(16, 8, 3, 2, 2));
    const std::vector<uint8_t> second = fixtures::Encode(Options(8, 16, 3, 1, 1));
    uint32_t refW = 0, refH = 0;
    const std::vector<uint8_t> expected = fixtures::ReferenceDecodeBgr(second, &refW, &refH);

    p::JpegDecodeProperties props;
    ASSERT_EQ(p::JpegInit(&props), p::JpegStatus::Ok);
    props.jpegBytes = first.data();
    props.jpegSizeBytes = uint32_t(first.size());
    ASSERT_EQ(p::JpegRead(&props, p::JpegReadMode::Params), p::JpegStatus::Ok);
    std::vector<uint8_t> out(expected.size(), 0);
    props.jpegBytes = second.data();
    props.jpegSizeBytes = uint32_t(second.size());
    props.dibWidth = 8;
    props.dibHeight = 16;
    props.dibBytes = out.data();
    props.dibCapacity = out.size();
    ASSERT_EQ(p::JpegRead(&props, p::JpegReadMode::WholeImage), p::JpegStatus::Ok);
    EXPECT_EQ(props.jpegWidth, 8u);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(p::JpegFree(&props), p::JpegStatus::Ok);
}

TEST(JpegDecoder, BottomUpGreyOutputAndParamsRead)
{
    namespace p = tarvex::platform;
    const std::vector<uint8_t> jpeg = fixtures::Encode(Options(6, 4, 1, 1, 1));
    uint32_t refW = 0, refH = 0;
    const std::vector<uint8_t> bgr = fixtures::ReferenceDecodeBgr(jpeg, &refW, &refH);

    p::JpegDecodeProperties props;
    ASSERT_EQ(p::JpegInit(&props), p::JpegStatus::Ok);
    props.jpegBytes = jpeg.data();
    props.jpegSizeBytes = uint32_t(jpeg.size());
    ASSERT_EQ(p::JpegRead(&props, p::JpegReadMode::Params), p::JpegStatus::Ok);
    EXPECT_EQ(props.jpegWidth, 6u);
    EXPECT_EQ(props.jpegHeight, 4u);
    EXPECT_EQ(props.jpegChannels, 1u);
    EXPECT_EQ(props.jpegColor, p::JpegColor::Gray);

    // 8-bit rows of 6 + 2 pad bytes, last row first.
    std::vector<uint8_t> out(8 * 4, 0xEE);
    props.dibWidth = 6;
    // A negative height asks for the last picture row first in memory.
    props.dibHeight = -4;
    props.dibChannels = 1;
    props.dibColor = p::JpegColor::Gray;
    props.dibBytes = out.data();
    props.dibPadBytes = 2;
    props.dibCapacity = out.size();
    ASSERT_EQ(p::JpegRead(&props, p::JpegReadMode::WholeImage), p::JpegStatus::Ok);
    for (uint32_t y = 0; y < 4; ++y) {
        // The reference is BGR, where a grey picture has three equal channels, so comparing with
        // the first one is enough. Sample (2, 1) is out[2 * 8 + 2] on one side and bgr[20 + 6] on
        // the other.
        for (uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(out[(3 - y) * 8 + x], bgr[y * fixtures::PaddedStride(6) + x * 3]) << x << "," << y;
        EXPECT_EQ(out[(3 - y) * 8 + 6], 0xEE);
        EXPECT_EQ(out[(3 - y) * 8 + 7], 0xEE);
    }

    // A description that does not match the picture is refused.
    props.dibWidth = 5;
    EXPECT_EQ(p::JpegRead(&props, p::JpegReadMode::WholeImage), p::JpegStatus::OutputInvalid);
    props.dibWidth = 6;
    // 31 of 32 bytes: the missing one is padding, yet the read is refused, as in the BGR test
    // above.
    props.dibCapacity = out.size() - 1;
    EXPECT_EQ(p::JpegRead(&props, p::JpegReadMode::WholeImage), p::JpegStatus::OutputInvalid);
    EXPECT_EQ(p::JpegFree(&props), p::JpegStatus::Ok);

    // Reads on a freed block and frees of a fresh block are harmless.
    EXPECT_EQ(p::JpegRead(&props, p::JpegReadMode::Params), p::JpegStatus::BadArgument);
    EXPECT_EQ(p::JpegFree(&props), p::JpegStatus::Ok);
    // Never passed to JpegInit, so freeing has to cope with a block that holds only its default
    // values.
    p::JpegDecodeProperties fresh;
    EXPECT_EQ(p::JpegFree(&fresh), p::JpegStatus::Ok);
}

} // namespace
