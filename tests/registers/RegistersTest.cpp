// The register-backed controls of the camera base class over a fake driver
// device: the channel and started checks, the byte order on the wire,
// read-modify-write, getters without an answer, and the exposure
// conversion.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "RegisterCamera.h"
#include "camera/CameraRegisters.h"

namespace {

using namespace regtest;
using tarvex::camera::RECONNECT_POLLS;
using tarvex::camera::REG_GVCP_CONFIG;
using tarvex::camera::REG_INPUT_LINES;
using tarvex::camera::REG_OUTPUT_LINES;
using tarvex::camera::REG_PACKET_DELAY;
using tarvex::camera::REG_READOUT_MODE;

// Every register control, with whether it needs a started device.
struct Control {
    const char* name;
    // Setters ignore out. Only the four getters are handed it, so one sentinel value serves every
    // row.
    std::function<CamStatus(IGigECamera&, uint32_t* out)> op;
    bool needsStarted;
};

// Built once on the first call. The lambdas capture nothing and take the camera as an argument, so
// the same rows run without a channel and against the fake device.
const std::vector<Control>& Controls()
{
    static const std::vector<Control> controls = {
        {"SetIpConfig", [](IGigECamera& c, uint32_t*) { return c.SetIpConfig(1); }, false},
        {"SetRegF0004100", [](IGigECamera& c, uint32_t*) { return c.SetRegF0004100(7); }, false},
        {"SetReadoutMode", [](IGigECamera& c, uint32_t*) { return c.SetReadoutMode(2); }, true},
        {"GetReadoutMode", [](IGigECamera& c, uint32_t* o) { return c.GetReadoutMode(o); }, true},
        {"SetPacketDelay", [](IGigECamera& c, uint32_t*) { return c.SetPacketDelay(9); }, true},
        {"GetPacketDelay", [](IGigECamera& c, uint32_t* o) { return c.GetPacketDelay(o); }, true},
        {"SetGvcpConfigFlag", [](IGigECamera& c, uint32_t*) { return c.SetGvcpConfigFlag(1); }, true},
        {"GetGvcpConfigFlag", [](IGigECamera& c, uint32_t* o) { return c.GetGvcpConfigFlag(o); }, true},
        {"SetOutputLine", [](IGigECamera& c, uint32_t*) { return c.SetOutputLine(1, 1); }, true},
        {"GetInputLine", [](IGigECamera& c, uint32_t* o) { return c.GetInputLine(1, o); }, true},
        {"SetRegF0005200", [](IGigECamera& c, uint32_t*) { return c.SetRegF0005200(5); }, true},
        {"SoftwareTrigger", [](IGigECamera& c, uint32_t*) { return c.SoftwareTrigger(); }, true},
    };
    return controls;
}

// Copy of the camera members that mirror register contents. The defaulted comparison shows in one
// check that a refused call changed none of them.
struct Shadows {
    uint32_t readout, delay, gvcp, lines, f5200;
    bool operator==(const Shadows&) const = default;
};
// The braces fill Shadows by position. All five fields have the same type, so swapping two entries
// would still compile and put values under the wrong names.
Shadows ShadowsOf(const IGigECamera& c)
{
    return {c.m_nReadoutMode, c.m_nPacketDelay, c.m_bGvcpConfigFlag, c.m_dwOutputLines, c.m_dwRegF0005200};
}

TEST(RegisterControls, WithoutAChannelEveryControlAnswers35AndTouchesNothing)
{
    CountingCamera camera(nullptr);
    // Marked as started so that the missing channel is the only reason left to refuse; a control
    // that needs a started device could otherwise answer CAM_ERR_NOT_STARTED.
    camera.m_bStarted = 1;
    const Shadows before = ShadowsOf(camera);
    for (const Control& c : Controls()) {
        uint32_t out = 0xABCD;
        EXPECT_EQ(c.op(camera, &out), CAM_ERR_NO_CHANNEL) << c.name;
        EXPECT_EQ(out, 0xABCDu) << c.name;
    }
    uint32_t out = 0xABCD;
    EXPECT_EQ(camera.WriteRegister(0x005100F0, 1), CAM_ERR_NO_CHANNEL);
    EXPECT_EQ(camera.ReadRegister(0x005100F0, &out), CAM_ERR_NO_CHANNEL);
    EXPECT_EQ(out, 0xABCDu);
    EXPECT_EQ(ShadowsOf(camera), before);
}

TEST(RegisterControls, BeforeTheDeviceIsStartedMostAnswer48AndSendNothing)
{
    Rig rig;
    // The registers these controls read are given answers, so a refusal comes from the started
    // check and not from an unanswered read.
    rig.regs.values = {{REG_READOUT_MODE, 0}, {REG_PACKET_DELAY, 0}, {REG_GVCP_CONFIG, 0}, {REG_INPUT_LINES, 0}};
    for (const Control& c : Controls()) {
        rig.channel.state->Clear();
        uint32_t out = 0xABCD;
        const CamStatus r = c.op(rig.camera, &out);
        if (c.needsStarted) {
            EXPECT_EQ(r, CAM_ERR_NOT_STARTED) << c.name;
            EXPECT_TRUE(rig.channel.state->requests.empty()) << c.name;
            EXPECT_EQ(out, 0xABCDu) << c.name;
        } else {
            EXPECT_EQ(r, CAM_OK) << c.name;
            EXPECT_EQ(rig.channel.state->requests.size(), 1u) << c.name;
        }
    }
    // The raw pair needs no started device.
    EXPECT_EQ(rig.camera.WriteRegister(0x005100F0, 1), CAM_OK);
}

TEST(RegisterControls, RegistersAndValuesReachTheCameraMostSignificantByteFirst)
{
    Rig rig;
    rig.camera.m_bStarted = 1;
    auto& s = *rig.channel.state;
    ASSERT_EQ(rig.camera.SetRegF0005200(0x11223344), CAM_OK);
    EXPECT_EQ(fakenic::Slice(s.requests.back(), 20, 8), (Bytes{0xF0, 0x00, 0x52, 0x00, 0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(rig.camera.m_dwRegF0005200, 0x11223344u);

    // The raw write takes its address word as it stands, its value plain.
    ASSERT_EQ(rig.camera.WriteRegister(0x005100F0, 0x13), CAM_OK);
    // Here the address word 0x005100F0 goes out with its lowest byte first, F0 00 51 00, so
    // callers of the raw pair pass addresses already turned round. The value 0x13 is sent with its
    // highest byte first like the others.
    EXPECT_EQ(fakenic::Slice(s.requests.back(), 20, 8), (Bytes{0xF0, 0x00, 0x51, 0x00, 0x00, 0x00, 0x00, 0x13}));

    // The raw address 0x005100F0 names the same register as REG_READOUT_MODE. The word 0x0A00
    // comes back as 10 * 256 = 2560; had the value bytes been left reversed it would read
    // 0x000A0000.
    rig.regs.values[REG_READOUT_MODE] = 0x0A00;
    uint32_t v = 0;
    ASSERT_EQ(rig.camera.ReadRegister(0x005100F0, &v), CAM_OK);
    EXPECT_EQ(v, 2560u);

    s.Clear();
    ASSERT_EQ(rig.camera.SoftwareTrigger(), CAM_OK);
    EXPECT_EQ(fakenic::Slice(s.requests.back(), 20, 8), (Bytes{0xF0, 0x00, 0x53, 0x00, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(s.Waits(), std::vector<uint32_t>{20});

    ASSERT_EQ(rig.camera.SetIpConfig(0), CAM_OK);
    // The argument isn't sent as it stands: 0 becomes the word 5 in register 0x14.
    EXPECT_EQ(fakenic::Slice(s.requests.back(), 20, 8), (Bytes{0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x05}));
}

TEST(RegisterControls, ReadModifyWriteKeepsTheOtherBitsAndWritesNothingWithoutARead)
{
    Rig rig;
    rig.camera.m_bStarted = 1;
    struct Case {
        uint32_t mode;
        uint32_t written;
    };
    // The mode sits in the low two bits: 2 is written as 01, 1 as 11 and 0 as 00, with the upper
    // bits of 0xFFFF0010 kept. Mode 0 comes last, and the checks further down that expect a shadow
    // of 0 rely on that.
    for (Case c : {Case{2, 0xFFFF0011}, Case{1, 0xFFFF0013}, Case{0, 0xFFFF0010}}) {
        rig.regs.values[REG_READOUT_MODE] = 0xFFFF0010;
        rig.regs.writes.clear();
        EXPECT_EQ(rig.camera.SetReadoutMode(c.mode), CAM_OK);
        ASSERT_EQ(rig.regs.writes.size(), 1u);
        EXPECT_EQ(rig.regs.writes[0].second, c.written) << "mode " << c.mode;
        EXPECT_EQ(rig.camera.m_nReadoutMode, c.mode);
    }
    rig.regs.writes.clear();
    const int readsBefore = rig.regs.reads;
    EXPECT_EQ(rig.camera.SetReadoutMode(3), CAM_ERR_INVALID_ARG);
    EXPECT_EQ(rig.regs.reads, readsBefore + 1) << "the mode is refused after the read";
    EXPECT_TRUE(rig.regs.writes.empty());
    EXPECT_EQ(rig.camera.m_nReadoutMode, 0u);

    // The flag is bit 31 alone. Setting it turns 0x00000954 into 0x80000954, and clearing it in a
    // word of all ones leaves 0x7FFFFFFF.
    rig.regs.values[REG_GVCP_CONFIG] = 0x00000954;
    ASSERT_EQ(rig.camera.SetGvcpConfigFlag(1), CAM_OK);
    EXPECT_EQ(rig.regs.writes.back(), std::make_pair(REG_GVCP_CONFIG, 0x80000954u));
    rig.regs.values[REG_GVCP_CONFIG] = 0xFFFFFFFF;
    ASSERT_EQ(rig.camera.SetGvcpConfigFlag(0), CAM_OK);
    EXPECT_EQ(rig.regs.writes.back(), std::make_pair(REG_GVCP_CONFIG, 0x7FFFFFFFu));

    // A register that does not answer is not written: a write of a guessed
    // word would clear its other bits.
    rig.regs.values.clear();
    rig.regs.writes.clear();
    rig.camera.m_bGvcpConfigFlag = 0;
    EXPECT_EQ(rig.camera.SetReadoutMode(1), CAM_ERR_FAILED);
    EXPECT_EQ(rig.camera.SetGvcpConfigFlag(1), CAM_ERR_FAILED);
    EXPECT_TRUE(rig.regs.writes.empty());
    EXPECT_EQ(rig.camera.m_nReadoutMode, 0u);
    EXPECT_EQ(rig.camera.m_bGvcpConfigFlag, 0u);
}

TEST(RegisterControls, GettersReadTheirBitsAndWithoutAnAnswerLeaveOutputAndShadowAlone)
{
    Rig rig;
    rig.camera.m_bStarted = 1;
    uint32_t v = 0;
    struct Case {
        uint32_t bits;
        CamStatus result;
        uint32_t mode;
    };
    // The reverse of what SetReadoutMode writes: low bits 0, 3 and 1 mean modes 0, 1 and 2. The
    // setter has no mode that leaves low bits of 2, and 0xF2 is refused; its 77 is the start
    // value, still in place.
    for (Case c : {Case{0x0, CAM_OK, 0}, Case{0x3, CAM_OK, 1}, Case{0x1, CAM_OK, 2}, Case{0xF2, CAM_ERR_INVALID_ARG, 77}}) {
        rig.regs.values[REG_READOUT_MODE] = c.bits;
        // Output and shadow both start at 77, which is no mode, so each row proves that both were
        // written, or for the refused one that neither was.
        v = 77;
        rig.camera.m_nReadoutMode = 77;
        EXPECT_EQ(rig.camera.GetReadoutMode(&v), c.result) << c.bits;
        EXPECT_EQ(v, c.mode);
        EXPECT_EQ(rig.camera.m_nReadoutMode, c.mode);
    }
    rig.regs.values = {{REG_PACKET_DELAY, 1234}, {REG_GVCP_CONFIG, 0x80000000}, {REG_INPUT_LINES, 0x2}};
    ASSERT_EQ(rig.camera.GetPacketDelay(&v), CAM_OK);
    EXPECT_EQ(v, 1234u);
    EXPECT_EQ(rig.camera.m_nPacketDelay, 1234u);
    ASSERT_EQ(rig.camera.GetGvcpConfigFlag(&v), CAM_OK);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(rig.camera.GetInputLine(1, &v), CAM_OK);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(rig.camera.GetInputLine(0, &v), CAM_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(rig.camera.GetInputLine(2, &v), CAM_ERR_INVALID_ARG);
    EXPECT_EQ(rig.camera.SetPacketDelay(0x80000000u), CAM_ERR_INVALID_ARG);
    EXPECT_EQ(rig.camera.m_nPacketDelay, 1234u);

    rig.regs.values.clear();
    const Shadows before = ShadowsOf(rig.camera);
    using Getter = std::function<CamStatus(uint32_t*)>;
    for (const Getter& g : {Getter([&](uint32_t* o) { return rig.camera.GetReadoutMode(o); }),
                            Getter([&](uint32_t* o) { return rig.camera.GetPacketDelay(o); }),
                            Getter([&](uint32_t* o) { return rig.camera.GetGvcpConfigFlag(o); }),
                            Getter([&](uint32_t* o) { return rig.camera.GetInputLine(0, o); })}) {
        v = 0xABCD;
        EXPECT_EQ(g(&v), CAM_ERR_FAILED);
        EXPECT_EQ(v, 0xABCDu);
    }
    EXPECT_EQ(ShadowsOf(rig.camera), before);
    // The registers still give no answer here, yet the result isn't CAM_ERR_FAILED: the null
    // pointer is what gets reported.
    EXPECT_EQ(rig.camera.GetPacketDelay(nullptr), CAM_ERR_NULL_POINTER);
}

TEST(RegisterControls, OutputLinesBuildOnTheShadowThatOnlyASuccessfulWriteChanges)
{
    Rig rig;
    rig.camera.m_bStarted = 1;
    EXPECT_EQ(rig.camera.SetOutputLine(1, 1), CAM_OK);
    EXPECT_EQ(rig.camera.SetOutputLine(0, 1), CAM_OK);
    ASSERT_EQ(rig.regs.writes.size(), 2u);
    EXPECT_EQ(rig.regs.writes[0], std::make_pair(REG_OUTPUT_LINES, 2u));
    EXPECT_EQ(rig.regs.writes[1], std::make_pair(REG_OUTPUT_LINES, 3u));
    EXPECT_EQ(rig.camera.SetOutputLine(3, 1), CAM_ERR_INVALID_ARG);
    EXPECT_EQ(rig.camera.SetOutputLine(0, 2), CAM_ERR_INVALID_ARG);
    EXPECT_EQ(rig.regs.writes.size(), 2u);

    rig.regs.writesFail = true;
    EXPECT_EQ(rig.camera.SetOutputLine(1, 0), CAM_ERR_FAILED);
    EXPECT_EQ(rig.camera.m_dwOutputLines, 3u) << "the camera still has line 1 on";
}

TEST(RawPipelineSettings, ContrastAutoExposureAndWhiteBalanceReachTheImageAlgorithm)
{
    CountingCamera camera(nullptr);
    camera.m_nLineWidth = 192;
    camera.m_dPixelClock = 24.0;
    // These three are answered with CAM_OK but none is stored: contrast reads 32 afterwards. The
    // qualified name runs the base class's own function without virtual dispatch.
    for (int v : {0, 64, -5})
        EXPECT_EQ(camera.IGigECamera::SetContrast(v), CAM_OK);
    EXPECT_EQ(camera.m_nContrast, 32);
    EXPECT_EQ(camera.IGigECamera::SetContrast(63), CAM_OK);
    EXPECT_EQ(camera.m_nContrast, 63);

    int user = 0;
    AECallBack ae = [](uint32_t, int, void*) {};
    ASSERT_EQ(camera.IGigECamera::SetDoAE(1, 0, ae, &user), CAM_OK);
    EXPECT_EQ(camera.m_ImageAlgorithm.m_nAeLines.load(), 83) << "1000 µs is 83 lines";
    EXPECT_EQ(camera.m_ImageAlgorithm.m_bAeRunning.load(), 1);
    EXPECT_EQ(camera.m_ImageAlgorithm.m_pAeUser.load(), &user);

    camera.m_nExposure = 10;
    EXPECT_EQ(camera.SetAutoExposureMode(1, 3), CAM_OK);
    EXPECT_EQ(camera.m_ImageAlgorithm.m_nAeLines.load(), 2);
    EXPECT_EQ(camera.m_ImageAlgorithm.m_bAeContinuous.load(), 1);
    EXPECT_EQ(camera.m_ImageAlgorithm.m_nAeLevel.load(), 3);

    EXPECT_EQ(camera.IGigECamera::SetDoAWB(1, 1, nullptr, &user), CAM_ERR_BUSY) << "exposure is running";
    // Exposure and white balance exclude each other, so exposure is switched off before white
    // balance is accepted, and from then on exposure is the one refused.
    ASSERT_EQ(camera.IGigECamera::SetDoAE(0, 0, ae, &user), CAM_OK);
    EXPECT_EQ(camera.IGigECamera::SetDoAWB(1, 1, nullptr, &user), CAM_OK);
    EXPECT_EQ(camera.m_ImageAlgorithm.m_pAwbUser, &user);
    EXPECT_EQ(camera.IGigECamera::SetDoAE(1, 0, ae, &user), CAM_ERR_BUSY) << "white balance is pending";
}

TEST(ExposureConversion, WorkedExamplesAndTheNotch)
{
    CountingCamera camera(nullptr);
    camera.m_nLineWidth = 192;
    camera.m_dPixelClock = 24.0;
    // With these settings a line lasts about 12 µs. Whole lines lose the rest: 1000 µs becomes 83
    // lines, and 83 lines are 990 µs again.
    EXPECT_EQ(camera.ExposureToLines(1000), 83u);
    EXPECT_EQ(camera.LinesToExposure(83), 990u);
    uint32_t actual = 0;
    ASSERT_EQ(camera.GetExposureActual(&actual), CAM_OK);
    EXPECT_EQ(actual, 990u);
    EXPECT_EQ(camera.ExposureToLines(10), 2u);
    EXPECT_EQ(camera.ExposureToLines(1000000000), 32767u);
    EXPECT_EQ(camera.LinesToExposure(0), 2u) << "at least 2";

    // Without the notch flag 511 and 520 µs give different counts. With it, 520 and 524 fall back
    // to the count for 511, while 525 is past the notch and differs again.
    const uint32_t at511 = camera.ExposureToLines(511);
    EXPECT_NE(camera.ExposureToLines(520), at511);
    camera.m_bExposureNotch = 1;
    EXPECT_EQ(camera.ExposureToLines(520), at511);
    EXPECT_EQ(camera.ExposureToLines(524), at511);
    EXPECT_NE(camera.ExposureToLines(525), at511);
}

TEST(ExposureConversion, ExtremesSaturateInsteadOfWrapping)
{
    CountingCamera camera(nullptr);
    struct Case {
        const char* name;
        uint32_t width;
        int shift;
        double clock;
        uint32_t microseconds, lines;    // ExposureToLines(microseconds) = lines
        uint32_t countIn, exposureOut;   // LinesToExposure(countIn) = exposureOut
    };
    // INT32_MAX lines of about 12 µs are some 25 billion µs, past UINT32_MAX, so the answer stops
    // there. A clock of 0 or below gives 2 both ways. With a shift of 31 even UINT32_MAX µs yields
    // only 2 lines.
    const Case cases[] = {
        {"INT32_MAX lines", 192, 0, 24.0, 1000, 83, uint32_t(INT32_MAX), UINT32_MAX},
        {"UINT32_MAX lines", 192, 0, 24.0, UINT32_MAX, 32767, UINT32_MAX, UINT32_MAX},
        {"clock 0", 192, 0, 0.0, 1000, 2, 1000, 2},
        {"negative clock", 192, 0, -24.0, 1000, 2, 1000, 2},
        {"line narrower than 161", 100, 0, 24.0, 1000, 123, 1, 8},
        {"shift 31", 192, 31, 24.0, UINT32_MAX, 2, 1, UINT32_MAX},
        {"shift 40 counts as 31", 192, 40, 24.0, UINT32_MAX, 2, 1, UINT32_MAX},
        {"negative shift counts as 0", 192, -3, 24.0, 1000, 83, 83, 990},
        {"widest line", UINT32_MAX, 0, 24.0, 1000, 2, 32767, UINT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.m_nLineWidth = c.width;
        camera.m_nClockShift = c.shift;
        camera.m_dPixelClock = c.clock;
        EXPECT_EQ(camera.ExposureToLines(c.microseconds), c.lines);
        EXPECT_EQ(camera.LinesToExposure(c.countIn), c.exposureOut);
    }
}

TEST(TriggerMode, RefusedWhileLiveAndMakesTheRawBufferOnce)
{
    CountingCamera camera(nullptr);
    camera.m_nMaxWidth = 8;
    camera.m_nMaxHeight = 4;
    camera.m_bLive = 1;
    EXPECT_EQ(camera.SetTriggerMode(1), CAM_ERR_NOT_SUPPORTED);
    EXPECT_EQ(camera.m_pRawBuf, nullptr);
    camera.m_bLive = 0;

    ASSERT_EQ(camera.SetTriggerMode(1), CAM_OK);
    ASSERT_NE(camera.m_pRawBuf, nullptr);
    uint8_t* raw = camera.m_pRawBuf;
    EXPECT_EQ(camera.m_bRawBufAllocated, 1);
    EXPECT_EQ(camera.m_nTriggerMode, 1u);
    // freeRun logs the argument of each call: a trigger mode passes 0, and going back to mode 0
    // passes 1.
    EXPECT_EQ(camera.freeRun, std::vector<uint32_t>{0});
    EXPECT_EQ(camera.starts, 1);

    ASSERT_EQ(camera.SetTriggerMode(2), CAM_OK);
    EXPECT_EQ(camera.m_pRawBuf, raw) << "made once";
    ASSERT_EQ(camera.SetTriggerMode(0), CAM_OK);
    EXPECT_EQ(camera.m_nTriggerMode, 0u);
    EXPECT_EQ(camera.stops, 1);
    EXPECT_EQ(camera.freeRun, (std::vector<uint32_t>{0, 0, 1}));
}

TEST(WaitReconnect, PollsUntilTheCameraAnswersAgainWithinABound)
{
    CountingCamera alone(nullptr);
    EXPECT_EQ(alone.WaitReconnect(), CAM_OK);
    EXPECT_EQ(alone.stops, 1);
    EXPECT_EQ(alone.starts + alone.configures, 0) << "without a channel the stream stays stopped";

    Rig rig;
    auto& s = *rig.channel.state;
    // Two polls go unanswered and the third is answered in time. That makes three requests with
    // two pauses between them, then one configure and one start.
    s.replies = {{true, Ack::Never, {}, true}, {true, Ack::Never, {}, true},
                 {true, Ack::OnTime, fakenic::ReadAck(0), true}};
    EXPECT_EQ(rig.camera.WaitReconnect(), CAM_OK);
    EXPECT_EQ(s.requests.size(), 3u);
    EXPECT_EQ(fakenic::Slice(s.requests[0], 20, 4), (Bytes{0x00, 0x00, 0x0A, 0x00}));
    EXPECT_EQ(s.Count("pause"), 2u);
    EXPECT_EQ(s.Steps()[4], "pause 500");
    EXPECT_EQ(rig.camera.configures, 1);
    EXPECT_EQ(rig.camera.starts, 1);

    // This time every poll goes unanswered until RECONNECT_POLLS is reached. The stream is started
    // all the same, so callers can't tell from CAM_OK whether the camera came back.
    s.Clear();
    EXPECT_EQ(rig.camera.WaitReconnect(), CAM_OK) << "a camera that never answers";
    EXPECT_EQ(s.requests.size(), size_t(RECONNECT_POLLS));
    EXPECT_EQ(rig.camera.starts, 2);
}

} // namespace
