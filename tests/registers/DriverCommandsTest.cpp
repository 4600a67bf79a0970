// The wireless camera's driver-channel commands over a fake driver device:
// the twelve value readers, the frame and bit rate write with its
// read-back, and the preview resume.
#include <gtest/gtest.h>

#include <functional>

#include "RegisterCamera.h"

namespace {

using namespace regtest;

// A parameter id's read and write words as registers the camera sees.
constexpr uint32_t ReadReg(uint8_t id) { return 0xFF000200u | id; }
// The id is the lowest byte: WriteReg(0x0E) is 0xFF00010E and travels as FF 00 01 0E. The read
// word of the same id differs only in having 02 in place of 01.
constexpr uint32_t WriteReg(uint8_t id) { return 0xFF000100u | id; }

// One row of the reader table. The member pointer lets a single loop call every reader on
// whichever camera a test has set up.
struct Reader {
    const char* name;
    CamStatus (CKOVA_310W::*op)(uint32_t*);
    uint8_t id;
    // Whether a failed read sets the caller's variable to zero. Where it is false, the variable
    // keeps its old value.
    bool zeroWithoutValue;
};

// The ids run from 0x00 to 0x0B without a gap, and only the exposure reader keeps the variable on
// failure. A new reader needs a row here to be covered by both reader tests.
const Reader kReaders[] = {
    {"GetExposureValue", &CKOVA_310W::GetExposureValue, 0x00, false},
    {"GetBestAeValue", &CKOVA_310W::GetBestAeValue, 0x01, true},
    {"GetGain_All_Value", &CKOVA_310W::GetGain_All_Value, 0x02, true},
    {"GetGainRValue", &CKOVA_310W::GetGainRValue, 0x03, true},
    {"GetGainBValue", &CKOVA_310W::GetGainBValue, 0x04, true},
    {"GetSaturationValue", &CKOVA_310W::GetSaturationValue, 0x05, true},
    {"GetContrastValue", &CKOVA_310W::GetContrastValue, 0x06, true},
    {"GetSharpnessValue", &CKOVA_310W::GetSharpnessValue, 0x07, true},
    {"GetHDRValue", &CKOVA_310W::GetHDRValue, 0x08, true},
    {"GetResolutionValue", &CKOVA_310W::GetResolutionValue, 0x09, true},
    {"GetFrameRateValue", &CKOVA_310W::GetFrameRateValue, 0x0A, true},
    {"GetBitRateValue", &CKOVA_310W::GetBitRateValue, 0x0B, true},
};

TEST(DriverReaders, EachReadsItsParameterIdAndNeedsNoStartedDevice)
{
    Rig rig;
    ASSERT_EQ(rig.camera.m_bStarted, 0);
    for (const Reader& r : kReaders) {
        SCOPED_TRACE(r.name);
        rig.channel.state->Clear();
        // Only the expected register is in the table, so a reader that asks for another id gets no
        // answer and fails. The value carries the id as well: 0x0B gives 0x0102030B.
        rig.regs.values = {{ReadReg(r.id), 0x01020300u + r.id}};
        uint32_t v = 0;
        EXPECT_EQ((rig.camera.*r.op)(&v), CAM_OK);
        EXPECT_EQ(v, 0x01020300u + r.id);
        ASSERT_EQ(rig.channel.state->requests.size(), 1u);
        const Bytes& req = rig.channel.state->requests[0];
        EXPECT_EQ(fakenic::Command(req), 0x0080);
        EXPECT_EQ(fakenic::Slice(req, 20, 4), (Bytes{0xFF, 0x00, 0x02, r.id}));
    }
}

TEST(DriverReaders, WithoutAValueTheExposureKeepsTheVariableAndTheOthersWriteZero)
{
    Rig rig;
    // With an empty table no read is acknowledged, which the readers report as CAM_ERR_FAILED.
    rig.regs.values.clear();
    for (const Reader& r : kReaders) {
        SCOPED_TRACE(r.name);
        uint32_t v = 0xABCD;
        EXPECT_EQ((rig.camera.*r.op)(&v), CAM_ERR_FAILED);
        EXPECT_EQ(v, r.zeroWithoutValue ? 0u : 0xABCDu);
    }

    // A missing channel is a different failure from a missing answer: here even the readers that
    // otherwise write zero must leave the variable alone.
    CountingCamera alone(nullptr);
    for (const Reader& r : kReaders) {
        SCOPED_TRACE(r.name);
        uint32_t v = 0xABCD;
        EXPECT_EQ((alone.*r.op)(&v), CAM_ERR_NO_CHANNEL);
        EXPECT_EQ(v, 0xABCDu) << "untouched without a channel";
    }
}

// Starts the camera, since SetFrameAndBit and ResumePreview refuse to run before that, and lets
// each written rate show up in the register it is read back from.
class RateWrite : public testing::Test {
protected:
    Rig rig;
    void SetUp() override
    {
        rig.camera.m_bStarted = 1;
        // The camera reports back whatever rate it was given.
        rig.regs.echoes = {{WriteReg(0x0E), ReadReg(0x0B)}, {WriteReg(0x0D), ReadReg(0x0A)}};
    }
};

TEST_F(RateWrite, WritesBothRatesReadsEachBackAndRestartsALiveStream)
{
    rig.camera.m_bLive = 1;
    ASSERT_EQ(rig.camera.SetFrameAndBit(25, 0x01020304), CAM_OK);
    EXPECT_EQ(rig.camera.stops, 1);
    EXPECT_EQ(rig.camera.starts, 1);
    EXPECT_EQ(rig.camera.m_nBitRate, 0x01020304);
    EXPECT_EQ(rig.camera.m_nFrameRate, 25);

    const auto& req = rig.channel.state->requests;
    // Each rate is written and confirmed before the next one: write 0x0E, read 0x0B, write 0x0D,
    // read 0x0A.
    ASSERT_EQ(req.size(), 4u);
    EXPECT_EQ(fakenic::Slice(req[0], 20, 8), (Bytes{0xFF, 0x00, 0x01, 0x0E, 0x01, 0x02, 0x03, 0x04}))
        << "the bit rate first, big-endian";
    EXPECT_EQ(fakenic::Slice(req[1], 20, 4), (Bytes{0xFF, 0x00, 0x02, 0x0B}));
    EXPECT_EQ(fakenic::Slice(req[2], 20, 8), (Bytes{0xFF, 0x00, 0x01, 0x0D, 0x00, 0x00, 0x00, 25}));
    EXPECT_EQ(fakenic::Slice(req[3], 20, 4), (Bytes{0xFF, 0x00, 0x02, 0x0A}));
    EXPECT_EQ(rig.channel.state->Count("pause"), 0u) << "both confirmed at the first read";

    rig.camera.m_bLive = 0;
    ASSERT_EQ(rig.camera.SetFrameAndBit(10, 8), CAM_OK);
    // The counters still hold the stop and the start of the first call, so a sum of 2 means the
    // second call added none.
    EXPECT_EQ(rig.camera.stops + rig.camera.starts, 2) << "a stream that was not live is not started";
}

TEST_F(RateWrite, RatesBelowOneBecomeOneAndA404IsTakenAsConfirmed)
{
    // Both rates are raised to 1 before they are stored and sent, so the fields and the registers
    // agree.
    ASSERT_EQ(rig.camera.SetFrameAndBit(0, -5), CAM_OK);
    EXPECT_EQ(rig.camera.m_nBitRate, 1);
    EXPECT_EQ(rig.camera.m_nFrameRate, 1);
    EXPECT_EQ(rig.regs.writes,
              (std::vector<std::pair<uint32_t, uint32_t>>{{WriteReg(0x0E), 1}, {WriteReg(0x0D), 1}}));

    rig.channel.state->Clear();
    // 404 skips the read-back altogether: two sends instead of the four that a normal pair of
    // rates takes.
    ASSERT_EQ(rig.camera.SetFrameAndBit(404, 404), CAM_OK);
    EXPECT_EQ(rig.channel.state->Count("send"), 2u) << "the writes alone";
}

TEST_F(RateWrite, AReadBackThatNeverMatchesTriesTenTimesAndOnlyTheWritesDecide)
{
    // The camera keeps reporting another rate.
    rig.regs.echoes.clear();
    rig.regs.values = {{ReadReg(0x0B), 3}, {ReadReg(0x0A), 3}};
    // A rate that is never confirmed does not fail the call, because both writes were
    // acknowledged.
    ASSERT_EQ(rig.camera.SetFrameAndBit(20, 6), CAM_OK);
    auto& s = *rig.channel.state;
    // Two writes, then ten read-backs for each of the two rates. Every unsuccessful read-back goes
    // with a 200 ms pause, so one call can ask for 20 × 200 ms, or 4 seconds, of waiting.
    EXPECT_EQ(s.requests.size(), 2u + 20u);
    EXPECT_EQ(s.Count("pause"), 20u);
    for (const fakenic::Call& c : s.calls) {
        if (c.what == "pause") {
            EXPECT_EQ(c.ms, 200u);
        }
    }

    s.Clear();
    // The first write failing stops neither its read-back nor the second rate; the failure only
    // shows in the result.
    rig.regs.writesFail = true;
    EXPECT_EQ(rig.camera.SetFrameAndBit(20, 6), CAM_ERR_FAILED);
    EXPECT_EQ(s.requests.size(), 22u) << "a failed write still goes on";
}

TEST_F(RateWrite, NotStartedThenNoChannelAndTheStreamIsLeftAlone)
{
    rig.camera.m_bStarted = 0;
    rig.camera.m_bLive = 1;
    EXPECT_EQ(rig.camera.SetFrameAndBit(15, 8), CAM_ERR_NOT_STARTED);
    EXPECT_EQ(rig.camera.ResumePreview(), CAM_ERR_NOT_STARTED);
    EXPECT_TRUE(rig.channel.state->requests.empty());

    CountingCamera alone(nullptr);
    alone.m_bStarted = 1;
    alone.m_bLive = 1;
    // Zero rates would be stored as 1, so finding 8 and 15 afterwards shows that the fields are
    // not touched before the channel check.
    EXPECT_EQ(alone.SetFrameAndBit(0, 0), CAM_ERR_NO_CHANNEL);
    EXPECT_EQ(alone.ResumePreview(), CAM_ERR_NO_CHANNEL);
    EXPECT_EQ(alone.stops, 0);
    EXPECT_EQ(alone.m_nBitRate, 8);
    EXPECT_EQ(alone.m_nFrameRate, 15);
    EXPECT_EQ(rig.camera.stops, 0);
    alone.m_bLive = rig.camera.m_bLive = 0;
}

TEST_F(RateWrite, ResumePreviewWritesZeroToItsParameter)
{
    // Unlike the rate writes, this is one request with no read-back, so the acknowledgement alone
    // decides the result.
    ASSERT_EQ(rig.camera.ResumePreview(), CAM_OK);
    ASSERT_EQ(rig.channel.state->requests.size(), 1u);
    EXPECT_EQ(fakenic::Slice(rig.channel.state->requests[0], 20, 8),
              (Bytes{0xFF, 0x00, 0x01, 0x0F, 0, 0, 0, 0}));
    rig.regs.writesFail = true;
    EXPECT_EQ(rig.camera.ResumePreview(), CAM_ERR_FAILED);
}

} // namespace
