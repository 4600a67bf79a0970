// Firmware upload over a fake driver device: the blocks with their address
// words and bit-reversed bytes for each header size, retries, a block that
// fails four times, a missing or short file, the flag clear from the start
// or cleared on the way, and the progress hook.
#include <gtest/gtest.h>

#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "RegisterCamera.h"
#include "TempDir.h"
#include "camera/CameraRegisters.h"

namespace {

using namespace regtest;

// Runs UploadFirmware on files written to a temporary directory and compares the recorded requests
// with the file's bytes. The Upload fixture sets the uploading flag, collects the progress reports
// and can act from inside the hook. By default the register responder acknowledges every block,
// since it withholds answers only from unknown reads or when writesFail is set; tests of failure
// put in their own replies. Reversed works out the expected bit order separately from the camera's
// ReverseBitOrder, which has its own test at the end.
uint8_t Reversed(uint8_t b)
{
    // Bit i moves to bit 7 - i. For 0x12, bits 1 and 4 become bits 6 and 3, which gives 0x48.
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i))
            r |= uint8_t(0x80u >> i);
    return r;
}

// One report of the progress hook. There is one for each block, not for each attempt, and
// lastAttempt is the result of the block's final try.
struct Progress {
    uint32_t bytesSent;
    CamStatus lastAttempt;
};

class Upload : public testing::Test {
protected:
    TempDir dir;
    Rig rig;
    std::vector<Progress> progress;
    // Lets a test step in while the upload runs, for example to clear the flag after a certain
    // block. An empty function means the reports are only collected.
    std::function<void(const Progress&)> onProgress;

    void SetUp() override
    {
        // The upload goes on only while this flag is set, so a test that clears it must set it
        // again before the next upload.
        rig.camera.m_bUploading = 1;
        // The hook gets the fixture through its user pointer, as the callback itself captures
        // nothing.
        rig.camera.m_FirmwareProgress.Set(
            [](uint32_t sent, CamStatus last, void* user) {
                auto* self = static_cast<Upload*>(user);
                self->progress.push_back({sent, last});
                if (self->onProgress)
                    self->onProgress(self->progress.back());
            },
            this);
    }

    // A firmware file: header bytes, then imageBytes of a pattern.
    std::vector<uint8_t> WriteFile(size_t header, size_t imageBytes, const std::string& name = "fw.bin")
    {
        std::vector<uint8_t> bytes(header + imageBytes);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i < header ? 0xEE : (i * 7 + i / 251));
        std::ofstream(dir.path() / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                   std::streamsize(bytes.size()));
        UsePath(name);
        return bytes;
    }
    void UsePath(const std::string& name)
    {
        const std::wstring path = dir.wide(name);
        std::wcsncpy(rig.camera.m_szFirmwarePath, path.c_str(), tarvex::camera::FIRMWARE_PATH_CHARS - 1);
    }
    const std::vector<Bytes>& Requests() const { return rig.channel.state->requests; }
};

TEST_F(Upload, TheWholeImageGoesOutInBlocksWithTheirAddressesAndReversedBits)
{
    struct Case {
        uint32_t kind;
        size_t header;
    };
    // The kind decides how many bytes are skipped before the image: 149 for 0x2000D3, 164 for the
    // other two.
    for (Case c : {Case{0x2000D3, 149}, Case{0, 164}, Case{0x2000D4, 164}}) {
        SCOPED_TRACE(c.header);
        rig.channel.state->Clear();
        progress.clear();
        rig.camera.m_dwFirmwareKind = c.kind;
        // A few bytes beyond the image are never sent.
        const std::vector<uint8_t> file = WriteFile(c.header, FIRMWARE_IMAGE_SIZE + 100);
        ASSERT_EQ(rig.camera.UploadFirmware(), CAM_OK);

        // 3072 blocks of 512 bytes make 1,572,864 bytes, the whole image.
        ASSERT_EQ(Requests().size(), 3072u);
        for (size_t k = 0; k < Requests().size(); ++k) {
            const Bytes& r = Requests()[k];
            ASSERT_EQ(fakenic::Command(r), 0x0086);
            ASSERT_EQ(r.size(), 24u + 512u);
            // The address is the offset within the image, not within the file. Block 3 has offset
            // 1536, or 0x600, sent as 00 00 06 00.
            const uint32_t offset = uint32_t(k * 512);
            ASSERT_EQ(fakenic::Slice(r, 20, 4), (Bytes{uint8_t(offset >> 24), uint8_t(offset >> 16),
                                                         uint8_t(offset >> 8), uint8_t(offset)}))
                << "block " << k << ": the address reaches the camera most significant byte first";
            for (size_t i = 0; i < 512; ++i)
                ASSERT_EQ(r[24 + i], Reversed(file[c.header + offset + i])) << "block " << k << " byte " << i;
        }
        ASSERT_EQ(progress.size(), 3072u);
        EXPECT_EQ(progress.front().bytesSent, 512u);
        EXPECT_EQ(progress.back().bytesSent, FIRMWARE_IMAGE_SIZE);
        EXPECT_EQ(progress.back().lastAttempt, CAM_OK);
        EXPECT_EQ(rig.channel.state->Waits().front(), 500u);
    }
}

TEST_F(Upload, ABlockIsTriedFourTimesAndTheFourthFailureEndsTheUpload)
{
    WriteFile(164, FIRMWARE_IMAGE_SIZE);
    auto& s = *rig.channel.state;
    const Reply fail{true, Ack::Never, {}, true};
    const Reply ok{true, Ack::OnTime, fakenic::MemAck(), true};
    // Block 0 goes through on its fourth try; block 1 fails four times.
    s.replies = {fail, fail, fail, ok, fail, fail, fail, fail};
    EXPECT_EQ(rig.camera.UploadFirmware(), CAM_ERR_UPLOAD_FAILED);
    ASSERT_EQ(Requests().size(), 8u) << "nothing after the failed block";
    EXPECT_EQ(Requests()[3], Requests()[0]) << "a retry sends the same block";
    // Block 1 starts at offset 512, or 0x200.
    EXPECT_EQ(fakenic::Slice(Requests()[4], 20, 4), (Bytes{0, 0, 2, 0}));
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].bytesSent, 512u);
    EXPECT_EQ(progress[0].lastAttempt, CAM_OK);
    // The count includes the block that failed, so bytesSent tells how far the upload got and
    // lastAttempt must be read with it.
    EXPECT_EQ(progress[1].bytesSent, 1024u);
    EXPECT_EQ(progress[1].lastAttempt, CAM_ERR_FAILED);
}

TEST_F(Upload, AMissingOrShortFileSendsNothing)
{
    UsePath("absent.bin");
    EXPECT_EQ(rig.camera.UploadFirmware(), CAM_ERR_FILE_OPEN);

    // Even a file that lacks just the last byte is refused before the first block goes out, so the
    // camera never receives part of an image from a short file.
    for (size_t imageBytes : {size_t(0), size_t(1000), size_t(FIRMWARE_IMAGE_SIZE - 1)}) {
        SCOPED_TRACE(imageBytes);
        WriteFile(164, imageBytes);
        EXPECT_EQ(rig.camera.UploadFirmware(), CAM_ERR_UPLOAD_FAILED);
    }
    // The image of the short header is one byte too short for the long one.
    rig.camera.m_dwFirmwareKind = 0;
    WriteFile(149, FIRMWARE_IMAGE_SIZE);
    EXPECT_EQ(rig.camera.UploadFirmware(), CAM_ERR_UPLOAD_FAILED);

    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(progress.empty());
}

TEST_F(Upload, AFlagClearFromTheStartSendsNothingAndSucceeds)
{
    rig.camera.m_bUploading = 0;
    WriteFile(164, FIRMWARE_IMAGE_SIZE);
    EXPECT_EQ(rig.camera.UploadFirmware(), CAM_OK);
    WriteFile(164, 1000, "short.bin");
    EXPECT_EQ(rig.camera.UploadFirmware(), CAM_OK) << "nothing is read, so nothing is short";
    UsePath("absent.bin");
    EXPECT_EQ(rig.camera.UploadFirmware(), CAM_ERR_FILE_OPEN) << "the file is still opened first";
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(progress.empty());
}

TEST_F(Upload, ClearingTheFlagOnTheWayIsNotASuccess)
{
    WriteFile(164, FIRMWARE_IMAGE_SIZE);
    // The flag is cleared in the report of block 1, after its 1024th byte, so block 2 is never
    // sent. An upload stopped this way answers with the same error as a failed one.
    onProgress = [&](const Progress& p) {
        if (p.bytesSent == 1024)
            rig.camera.m_bUploading = 0;
    };
    EXPECT_EQ(rig.camera.UploadFirmware(), CAM_ERR_UPLOAD_FAILED);
    EXPECT_EQ(Requests().size(), 2u);

    // Cleared between the attempts of one block: no further attempt, and the
    // block counts as not sent.
    rig.channel.state->Clear();
    progress.clear();
    onProgress = nullptr;
    rig.camera.m_bUploading = 1;
    // The flag goes down while the first attempt is being answered, and that attempt fails. One
    // request instead of four shows that the flag is checked before each retry.
    rig.channel.state->responder = [&](const Bytes&) {
        rig.camera.m_bUploading = 0;
        return Reply{true, Ack::Never, {}, true};
    };
    EXPECT_EQ(rig.camera.UploadFirmware(), CAM_ERR_UPLOAD_FAILED);
    EXPECT_EQ(Requests().size(), 1u);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].lastAttempt, CAM_ERR_FAILED);
}

TEST(UploadWithoutChannel, AnswersNoChannelAndOpensNothing)
{
    CountingCamera camera(nullptr);
    camera.m_bUploading = 1;
    // No file path is set, yet the answer is not CAM_ERR_FILE_OPEN: the channel is checked first.
    EXPECT_EQ(camera.UploadFirmware(), CAM_ERR_NO_CHANNEL);
}

TEST(ReverseBitOrder, EveryByteOfTheCountIsMirroredAndNothingBeyond)
{
    // The seventh byte lies beyond the count of 6 and must stay 0x77; mirrored it would be 0xEE.
    // 0xA5 and 0x3C read the same both ways.
    uint8_t bytes[] = {0x01, 0x80, 0xF0, 0xA5, 0x3C, 0x12, 0x77};
    IGigECamera::ReverseBitOrder(bytes, 6);
    EXPECT_EQ(Bytes(bytes, bytes + 7), (Bytes{0x80, 0x01, 0x0F, 0xA5, 0x3C, 0x48, 0x77}));
    IGigECamera::ReverseBitOrder(bytes, 0);
    EXPECT_EQ(bytes[0], 0x80);
    for (int b = 0; b < 256; ++b) {
        uint8_t v = uint8_t(b);
        IGigECamera::ReverseBitOrder(&v, 1);
        ASSERT_EQ(v, Reversed(uint8_t(b)));
    }
}

} // namespace
