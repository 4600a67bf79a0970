// The picture-parameter exports against a simulated camera: what each setter
// puts on the wire and into the camera's parameter map, the caches, the
// block and single reads, the missing-camera and not-started rules, the
// argument order of the automatic-adjustment switches, and two host threads
// on one camera.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ParamsRig.h"
#include "protocol/CtrlCamera.h"
#include "protocol/GvcpProtocol.h"

namespace {

using namespace paramstest;
using tarvex::camsim::GvcpReply;
using tarvex::protocol::GVCP_READMEM_CMD;
using tarvex::protocol::GVCP_READREG_CMD;
using tarvex::protocol::GVCP_WRITEREG_CMD;

// A row is recognised as silent by this value alone, so no row may use it as a value it expects on
// the wire.
constexpr uint32_t kNothing = 0xDEAD0000u; // marks a row that must send nothing

// One step of the setter table. The camera index is fixed inside the call, and the value sent may
// differ from the argument, because the setter applies its rule first.
struct SetterCase {
    const char* what;
    std::function<CamStatus()> call;
    uint8_t id;        // parameter id on the wire
    uint32_t sent;     // value on the wire, or kNothing
};

// The two callbacks do nothing. The tests need them only as valid arguments and as addresses to
// compare.
void AeCallback(uint32_t, int, void*) {}
void AwbCallback(uint32_t, int, void*) {}

using ParamSetters = CameraOnSimulator;

// Rows run in order on one camera: the caches carry from row to row.
TEST_F(ParamSetters, EachSetterSendsItsRuleOnceAndCachedRepeatsSendNothing)
{
    // The setters with a cache compare the raw argument with it, then send and store the value
    // after the rule. So exposure 0 is sent as 1 twice, since 0 never equals the stored 1, while
    // an argument of 1 is skipped. Best AE does the same with 5 and 20. Moving or removing a row
    // changes what the later rows for that setter must do.
    const SetterCase cases[] = {
        {"exposure 0 becomes 1", [] { return KZ_SetExposure(0, 0); }, 0x00, 1},
        {"exposure 0 again: 0 differs from the cached 1", [] { return KZ_SetExposure(0, 0); }, 0x00, 1},
        {"exposure 1 is cached", [] { return KZ_SetExposure(0, 1); }, 0x00, kNothing},
        {"exposure 500", [] { return KZ_SetExposure(0, 500); }, 0x00, 500},
        {"best AE below 20", [] { return KZ_SetBestAe(0, 5); }, 0x01, 20},
        {"best AE 5 again", [] { return KZ_SetBestAe(0, 5); }, 0x01, 20},
        {"best AE 20 is cached", [] { return KZ_SetBestAe(0, 20); }, 0x01, kNothing},
        {"best AE compares unsigned", [] { return KZ_SetBestAe(0, 0xFFFFFFFFu); }, 0x01, 0xFFFFFFFFu},
        {"gain above 1920", [] { return KZ_SetGain_A(0, 5000); }, 0x02, 1920},
        {"gain compares unsigned", [] { return KZ_SetGain_A(0, 0xFFFFFFFFu); }, 0x02, 1920},
        {"gain 1920 is cached", [] { return KZ_SetGain_A(0, 1920); }, 0x02, kNothing},
        {"red gain below 16", [] { return KZ_SetGainR(0, 3); }, 0x03, 16},
        {"red gain 200", [] { return KZ_SetGainR(0, 200); }, 0x03, 200},
        {"green gain below 16", [] { return KZ_SetGainG(0, 0); }, 0x1E, 16},
        {"blue gain 0 becomes 1", [] { return KZ_SetGainB(0, 0); }, 0x04, 1},
        {"blue gain 1 is cached", [] { return KZ_SetGainB(0, 1); }, 0x04, kNothing},
        {"saturation 10 is the starting cache", [] { return KZ_SetSaturation(0, 10); }, 0x05, kNothing},
        {"saturation negative becomes 0", [] { return KZ_SetSaturation(0, uint32_t(-7)); }, 0x05, 0},
        {"contrast 10 is the starting cache", [] { return KZ_SetContrast(0, 10); }, 0x06, kNothing},
        {"contrast unchanged", [] { return KZ_SetContrast(0, uint32_t(-7)); }, 0x06, uint32_t(-7)},
        {"sharpness -1 is the starting cache", [] { return KZ_SetSharpness(0, uint32_t(-1)); }, 0x07, kNothing},
        {"sharpness negative becomes 0", [] { return KZ_SetSharpness(0, uint32_t(-5)); }, 0x07, 0},
        {"sharpness 3", [] { return KZ_SetSharpness(0, 3); }, 0x07, 3},
        {"HDR 10 is the starting cache", [] { return KZ_SetHDR(0, 10); }, 0x08, kNothing},
        {"HDR negative becomes 0", [] { return KZ_SetHDR(0, uint32_t(-3)); }, 0x08, 0},
        {"horizontal flip on", [] { return KZ_SetHFlip(0, 7); }, 0x15, 1},
        {"horizontal flip off", [] { return KZ_SetHFlip(0, 0); }, 0x15, 0},
        {"horizontal flip off again: no cache", [] { return KZ_SetHFlip(0, 0); }, 0x15, 0},
        {"vertical flip", [] { return KZ_SetVFlip(0, 2); }, 0x16, 1},
        {"black and white", [] { return KZ_SetBWMode(0, 9); }, 0x17, 1},
        {"autofocus shares the id", [] { return KZ_SetAF(0, 3); }, 0x17, 1},
        {"temperature", [] { return KZ_SetTemperature(0, 0); }, 0x18, 0},
        {"zoom above 41", [] { return KZ_SetZoom(0, 42); }, 0x18, 41},
        {"zoom compares unsigned", [] { return KZ_SetZoom(0, uint32_t(-7)); }, 0x18, 41},
        {"zoom 41 again: no cache", [] { return KZ_SetZoom(0, 41); }, 0x18, 41},
        {"3DNR above 1", [] { return KZ_Set3DNR(0, 5); }, 0x18, 1},
        {"3DNR compares signed", [] { return KZ_Set3DNR(0, uint32_t(-7)); }, 0x18, uint32_t(-7)},
        {"3DNR 0", [] { return KZ_Set3DNR(0, 0); }, 0x18, 0},
        {"resolution unchanged", [] { return KZ_SetResolution(0, 3); }, 0x0C, 3},
        {"lamp 0 above 1", [] { return KZ_SetLamp(0, 0, 5); }, 0x28, 1},
        {"lamp 0 off", [] { return KZ_SetLamp(0, 0, 0); }, 0x28, 0},
        {"lamp 1 negative unchanged", [] { return KZ_SetLamp(0, 1, uint32_t(-3)); }, 0x29, uint32_t(-3)},
        {"lamp 1 on", [] { return KZ_SetLamp(0, 1, 1); }, 0x29, 1},
        {"other lamps unchanged", [] { return KZ_SetLamp(0, 7, 5); }, 0x2A, 5},
        {"lamp -1 is another lamp", [] { return KZ_SetLamp(0, -1, 9); }, 0x2A, 9},
        {"AE: marker 1, enable 0", [] { return KZ_SetDoAE(0, 1, 0, AeCallback, nullptr); }, 0x09, 0},
        {"AE: marker 0, enable 5", [] { return KZ_SetDoAE(0, 0, 5, AeCallback, nullptr); }, 0x09, 1},
        {"AWB always 0", [] { return KZ_SetDoAWB(0, 1, 1, AwbCallback, nullptr); }, 0x0A, 0},
    };
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The id that the next packet would take serves as a packet counter. If it is unchanged
        // after the call, nothing was built, and that is known at once without waiting for a
        // packet that should not come.
        const uint16_t request = NextRequest();
        ASSERT_EQ(c.call(), CAM_OK);
        if (c.sent == kNothing) {
            EXPECT_EQ(NextRequest(), request) << "no packet was built";
            continue;
        }
        // The cast keeps the expected id in 16 bits, so an id of 65535 is followed by 0, as in the
        // camera's own counter.
        ASSERT_EQ(NextRequest(), uint16_t(request + 1)) << "one packet";
        const auto packet = Packet(request);
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(packet->command(), GVCP_WRITEREG_CMD);
        // The GVCP header takes the first 8 bytes, so the address word of the register is in bytes
        // 8 to 11. For exposure on channel 0 it reads FF 00 01 00, with the parameter id in the
        // last byte.
        const std::vector<uint8_t> word(packet->bytes.begin() + 8, packet->bytes.begin() + 12);
        EXPECT_EQ(word, (std::vector<uint8_t>{0xFF, 0x00, 0x01, c.id})) << "address word FF ch 01 NN";
        EXPECT_EQ(packet->value(), c.sent) << "value big-endian";
        // The simulator handles the packet in its own time, so its map is polled. Some rows send a
        // value that the map already holds, such as the second flip to 0. There the packet checks
        // above are what count.
        EXPECT_TRUE(WaitUntil([&] { return sim->Parameter(c.id) == c.sent; })) << "the camera took it";
    }
    // These are the values after the rule, not the arguments: gain was last sent as 1920 although
    // 5000 and 0xFFFFFFFF were asked for, and saturation holds 0 after an argument of -7.
    EXPECT_EQ(camera->m_nParamExposure, 500u);
    EXPECT_EQ(camera->m_nParamGainAll, 1920u);
    EXPECT_EQ(camera->m_nParamSaturation, 0u) << "caches hold the value after the rule";
}

TEST_F(ParamSetters, ChannelOfABoxFillsTheSecondByteOfTheWord)
{
    // Only the low byte of the channel may reach the wire. 0x302 becomes 0x02 and 0x1FE becomes
    // 0xFE; the higher bits must not spill into the FF in front.
    const std::pair<int, uint8_t> channels[] = {{2, 0x02}, {0x302, 0x02}, {0x1FE, 0xFE}};
    uint32_t on = 1;
    for (const auto& [channel, wire] : channels) {
        SCOPED_TRACE(channel);
        camera->SetChannel(channel);
        const uint16_t request = NextRequest();
        // The horizontal flip has no cache, so every call sends a packet whatever was set before.
        ASSERT_EQ(KZ_SetHFlip(0, on), CAM_OK);
        const auto packet = Packet(request);
        ASSERT_TRUE(packet.has_value());
        const std::vector<uint8_t> word(packet->bytes.begin() + 8, packet->bytes.begin() + 12);
        EXPECT_EQ(word, (std::vector<uint8_t>{0xFF, wire, 0x01, 0x15})) << "the channel stays in its byte";
        EXPECT_TRUE(WaitUntil([&] { return sim->Parameter(0x15, wire) == on; }));
        // The value alternates 1, 0, 1. Channels 2 and 0x302 share the wire byte 0x02, so the
        // second must change the stored 1 to 0, and a value left by the first cannot pass for it.
        on ^= 1;
    }
}

TEST_F(ParamSetters, CameraNotStartedOrWithoutAddressSendsNothing)
{
    // The cached setters all get 77, which is none of their starting values. When no packet goes
    // out, the reason is then the state of the camera and not a cached repeat.
    const std::function<CamStatus()> setters[] = {
        [] { return KZ_SetExposure(0, 77); },     [] { return KZ_SetBestAe(0, 77); },
        [] { return KZ_SetGain_A(0, 77); },       [] { return KZ_SetGainR(0, 77); },
        [] { return KZ_SetGainG(0, 77); },        [] { return KZ_SetGainB(0, 77); },
        [] { return KZ_SetSaturation(0, 77); },   [] { return KZ_SetContrast(0, 77); },
        [] { return KZ_SetSharpness(0, 77); },    [] { return KZ_SetHDR(0, 77); },
        [] { return KZ_SetHFlip(0, 1); },         [] { return KZ_SetVFlip(0, 1); },
        [] { return KZ_SetBWMode(0, 1); },        [] { return KZ_SetTemperature(0, 1); },
        [] { return KZ_SetAF(0, 1); },            [] { return KZ_SetZoom(0, 7); },
        [] { return KZ_Set3DNR(0, 1); },          [] { return KZ_SetResolution(0, 1); },
        [] { return KZ_SetLamp(0, 0, 1); },       [] { return KZ_SetDoAE(0, 0, 1, AeCallback, nullptr); },
        [] { return KZ_SetDoAWB(0, 0, 1, AwbCallback, nullptr); },
    };
    // Takes all ten caches as one vector, so that a single comparison at the end covers them. A
    // value cached without being sent would make a later setter skip a packet that the camera
    // needs.
    const auto caches = [&] {
        return std::vector<uint32_t>{camera->m_nParamExposure, camera->m_nParamBestAe,  camera->m_nParamGainAll,
                                     camera->m_nParamGainR,    camera->m_nParamGainG,   camera->m_nParamGainB,
                                     camera->m_nParamSaturation, camera->m_nParamContrast,
                                     camera->m_nParamSharpness,  camera->m_nParamHDR};
    };
    const std::vector<uint32_t> before = caches();
    const uint16_t request = NextRequest();

    // A camera whose start has not happened (its Init has not finished).
    camera->m_bStarted = 0;
    for (size_t s = 0; s < std::size(setters); ++s)
        EXPECT_EQ(setters[s](), CAM_ERR_NOT_STARTED) << "setter " << s;
    // The 5 is a marker: a refused read must leave the caller's variable as it was.
    uint32_t lamp = 5;
    EXPECT_EQ(KZ_GetLamp(0, 0, &lamp), CAM_ERR_NOT_STARTED);
    EXPECT_EQ(lamp, 5u);

    // Started, but never connected: a datagram to 0.0.0.0 would reach this
    // machine, so nothing goes out and nothing is cached.
    camera->m_bStarted = 1;
    // An address of 0 leaves the camera started but with nowhere to send to. In this state the
    // setters report CAM_OK although nothing goes out, while the reads report CAM_ERR_FAILED
    // because they have no value to give.
    ASSERT_EQ(KZ_ChangeIP(0, 0), CAM_OK);
    for (size_t s = 0; s < std::size(setters); ++s)
        EXPECT_EQ(setters[s](), CAM_OK) << "setter " << s;
    uint32_t values[ALL_PARAM_COUNT] = {};
    EXPECT_EQ(KZ_GetAllParam(0, values), CAM_ERR_FAILED);
    // The variable is both input and output: it carries the parameter's index in and the value
    // out. A failed read sets it to 0, so the index is lost and must be set again before another
    // try.
    uint32_t parameter = PARAM_EXPOSURE;
    EXPECT_EQ(KZ_GetParam(0, &parameter), CAM_ERR_FAILED);
    EXPECT_EQ(parameter, 0u);
    EXPECT_EQ(KZ_GetLamp(0, 1, &lamp), CAM_ERR_FAILED);

    // Covers both halves of the test, as the id was noted before the camera was marked as not
    // started.
    EXPECT_EQ(NextRequest(), request) << "no packet was built";
    EXPECT_EQ(caches(), before);
    EXPECT_TRUE(sim->GvcpLog().empty());
}

// A camera object that records how the exports call its switches.
struct SwitchCall {
    // Holds the arguments of one switch call. For AE, value is enable and flag is showMarker; for
    // AWB they are apply and once. The callback is kept as a plain pointer so that one type serves
    // both signatures.
    uint32_t value = 0;
    uint8_t flag = 0;
    void* callback = nullptr;
    void* user = nullptr;
};

// Stands in for a camera behind the exports. Each override notes its arguments and then calls the
// base class, so the packet still goes out and the test can check both the call and the wire.
class SwitchRecordingCamera : public CKOVA_310W {
public:
    SwitchRecordingCamera() : CKOVA_310W(nullptr, &kZeroRecord) {}
    CamStatus SetDoAE(uint32_t enable, uint8_t showMarker, AECallBack callback, void* user) override
    {
        ae = {enable, showMarker, reinterpret_cast<void*>(callback), user};
        return CKOVA_310W::SetDoAE(enable, showMarker, callback, user);
    }
    CamStatus SetDoAWB(uint32_t apply, uint8_t once, AWBCallBack callback, void* user) override
    {
        awb = {apply, once, reinterpret_cast<void*>(callback), user};
        return CKOVA_310W::SetDoAWB(apply, once, callback, user);
    }
    // The constructor hands the address of this record to the base class, which is built before
    // any ordinary member of this class. Being static, the record already exists by then.
    static inline const DiscoveryRecord kZeroRecord{};
    SwitchCall ae, awb;
};

TEST(ParamSwitches, ExportsSwapTheFlagAndTheValue)
{
    LoopbackCamera sim;
    ASSERT_TRUE(sim.ok()) << sim.error();
    // The manager gets the camera so that the exports can find it at index 0. The test does not
    // delete it, and RemoveAll at the end takes it out again.
    auto* camera = new SwitchRecordingCamera;
    ASSERT_EQ(g_CameraManager.AddCamera(camera), CAM_OK);
    // The address and the started flag are set by hand, which puts the camera in a state where it
    // sends without a full start. inet_addr gives the address in network byte order.
    camera->SetIP(::inet_addr(sim.address().c_str()));
    camera->m_bStarted = 1;
    int user = 0;

    // The export takes the marker before the enable value, the method the other way round.
    // 0x00010000 has an empty low byte, so it would arrive as 0 if it were passed through the
    // 8-bit flag. A mix-up thus shows in the recorded call and on the wire.
    ASSERT_EQ(KZ_SetDoAE(0, /*showMarker*/ 1, /*enable*/ 0x00010000u, AeCallback, &user), CAM_OK);
    EXPECT_EQ(camera->ae.value, 0x00010000u);
    EXPECT_EQ(camera->ae.flag, 1);
    EXPECT_EQ(camera->ae.callback, reinterpret_cast<void*>(&AeCallback));
    EXPECT_EQ(camera->ae.user, &user);
    ASSERT_TRUE(WaitUntil([&] { return sim->Parameter(0x09) == 1u; })) << "enable is what reaches the wire";

    // The recorded call must hold the 3 as given, while the wire carries 0, because the AWB setter
    // always sends 0. The argument order can therefore be seen only in the recorded call.
    ASSERT_EQ(KZ_SetDoAWB(0, /*once*/ 0, /*apply*/ 3, AwbCallback, &user), CAM_OK);
    EXPECT_EQ(camera->awb.value, 3u);
    EXPECT_EQ(camera->awb.flag, 0);
    EXPECT_EQ(camera->awb.callback, reinterpret_cast<void*>(&AwbCallback));
    EXPECT_EQ(camera->awb.user, &user);
    ASSERT_TRUE(WaitUntil([&] { return sim->Parameter(0x0A) == 0u; }));

    EXPECT_EQ(g_CameraManager.RemoveAll(), CAM_OK);
}

// ---- Reads.

using ParamReads = CameraOnSimulator;

// Block words as the camera sends them: word k is 0x0100 * k + 0x11,
// big-endian.
std::vector<uint8_t> BlockBytes()
{
    // Every word differs from the others, so a cache filled from the wrong position is noticed.
    // Word 8, for example, is 0x0811 and is stored as 00 00 08 11.
    std::vector<uint8_t> bytes(ALL_PARAM_COUNT * 4);
    for (uint32_t k = 0; k < ALL_PARAM_COUNT; ++k) {
        const uint32_t v = 0x0100 * k + 0x11;
        // Shifting gives the same byte order on any host, which copying the integer's memory would
        // not.
        bytes[4 * k] = uint8_t(v >> 24);
        bytes[4 * k + 1] = uint8_t(v >> 16);
        bytes[4 * k + 2] = uint8_t(v >> 8);
        bytes[4 * k + 3] = uint8_t(v);
    }
    return bytes;
}

TEST_F(ParamReads, AnsweredBlockRefreshesTheCachesInHostOrder)
{
    sim->SetParamBlockBytes(BlockBytes());
    camera->SetChannel(2);
    uint32_t values[ALL_PARAM_COUNT] = {};
    const uint16_t request = NextRequest();
    ASSERT_EQ(KZ_GetAllParam(0, values), CAM_OK);

    // The array is compared as raw bytes, because the export does not convert it. On a
    // little-endian host values[0] reads as 0x11000000, while the exposure cache below holds 0x11.
    EXPECT_EQ(std::memcmp(values, BlockBytes().data(), sizeof values), 0) << "the host gets the words as sent";
    const auto packet = Packet(request);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->command(), GVCP_READMEM_CMD);
    // The block read uses the same kind of address word as the setters, with the channel in the
    // second byte. Here the third byte is 02 where the setters have 01.
    EXPECT_EQ(std::vector<uint8_t>(packet->bytes.begin() + 8, packet->bytes.begin() + 12),
              (std::vector<uint8_t>{0xFF, 0x02, 0x02, 0x00}));

    // Computes a word in host order, independent of BlockBytes, for comparison with the caches.
    // The order in the block follows neither the wire ids nor the order of the setters: best AE
    // has id 1 but is word 8.
    const auto word = [](uint32_t k) { return 0x0100 * k + 0x11; };
    EXPECT_EQ(camera->m_nParamExposure, word(0));
    EXPECT_EQ(camera->m_nParamGainAll, word(1));
    EXPECT_EQ(camera->m_nParamGainR, word(2));
    EXPECT_EQ(camera->m_nParamGainB, word(3));
    EXPECT_EQ(camera->m_nParamContrast, word(4));
    EXPECT_EQ(camera->m_nParamBestAe, word(8));
    uint32_t setting = 0;
    ASSERT_EQ(camera->GetSaturationSetting(&setting), CAM_OK);
    EXPECT_EQ(setting, word(7));
    ASSERT_EQ(camera->GetSharpnessSetting(&setting), CAM_OK);
    EXPECT_EQ(setting, word(6));
    // The block has no word for the green gain, so its cache keeps the starting value of 8. A
    // green gain changed in the camera by other means is not noticed by this read.
    EXPECT_EQ(camera->m_nParamGainG, 8u) << "not in the block";

    // The camera already holds these: the setters skip them.
    const uint16_t after = NextRequest();
    // The arguments equal the caches that the read has just filled: 17 for exposure, 2065 for best
    // AE and 1041 for contrast. If the words had been cached in wire order, each call would differ
    // and send a packet.
    EXPECT_EQ(KZ_SetExposure(0, word(0)), CAM_OK);
    EXPECT_EQ(KZ_SetBestAe(0, word(8)), CAM_OK);
    EXPECT_EQ(KZ_SetContrast(0, word(4)), CAM_OK);
    EXPECT_EQ(NextRequest(), after);
}

TEST_F(ParamReads, FailedBlockReadLeavesCachesAndArrayAlone)
{
    // The array starts with a different known value in each place, so even a partial write by a
    // failed read can be seen.
    uint32_t values[ALL_PARAM_COUNT];
    for (uint32_t k = 0; k < ALL_PARAM_COUNT; ++k)
        values[k] = 0xAB000000u + k;
    // Looks at the array first and then at six caches, which must still have their starting
    // values. It is called after both kinds of failure, the short reply and the missing one.
    const auto untouched = [&] {
        for (uint32_t k = 0; k < ALL_PARAM_COUNT; ++k)
            if (values[k] != 0xAB000000u + k)
                return false;
        return camera->m_nParamExposure == 10 && camera->m_nParamGainAll == 32 && camera->m_nParamGainR == 8 &&
               camera->m_nParamGainB == 8 && camera->m_nParamBestAe == 50 && camera->m_nParamContrast == 10;
    };

    // One byte short of the block: fails at once.
    sim->SetParamBlockReplySize(83);
    // The whole block is 84 bytes, so 83 is the closest wrong size. Nothing may be taken from such
    // a reply, not even the words that arrived complete.
    EXPECT_EQ(KZ_GetAllParam(0, values), CAM_ERR_FAILED);
    EXPECT_TRUE(untouched());
    // The read must have reached the log before the log is cleared below, or it could turn up late
    // and be counted among the 30 tries.
    EXPECT_TRUE(sim->WaitForGvcp(GVCP_READMEM_CMD, 5000, 1));

    // Silent: every try times out.
    sim->SetParamBlockReplySize(84);
    sim->SetGvcpBehaviour(GVCP_READMEM_CMD, {GvcpReply::Silent});
    sim->ClearGvcpLog();
    // The timeout message goes to stderr, so the capture has to surround the call. It is ended
    // before the checks that follow, which keeps their own output visible.
    testing::internal::CaptureStderr();
    EXPECT_EQ(KZ_GetAllParam(0, values), CAM_ERR_FAILED);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(untouched());
    EXPECT_TRUE(sim->WaitForGvcp(GVCP_READMEM_CMD, 5000, 30));
    size_t reads = 0;
    for (const auto& p : sim->GvcpLog())
        reads += p.command() == GVCP_READMEM_CMD;
    EXPECT_EQ(reads, 30u) << "30 tries";
    EXPECT_NE(err.find("select timeout"), std::string::npos);

    // The setters still compare with what they sent last.
    const uint16_t request = NextRequest();
    // 10 is the starting value of the exposure cache. Had either failed read changed the cache,
    // this call would send a packet.
    EXPECT_EQ(KZ_SetExposure(0, 10), CAM_OK);
    EXPECT_EQ(NextRequest(), request) << "10 is still the cache";
}

TEST_F(ParamReads, SingleParametersAndLamps)
{
    sim->SetParameter(0x00, 500);
    sim->SetParameter(0x28, 1);
    sim->SetParameter(0x29, 0);
    sim->SetParameter(0x2A, 77);

    uint32_t parameter = PARAM_EXPOSURE;
    ASSERT_EQ(KZ_GetParam(0, &parameter), CAM_OK);
    EXPECT_EQ(parameter, 500u);

    // Index 9 names no parameter: 0, without a packet.
    const uint16_t request = NextRequest();
    // The variable still held 500 from the read above, so the index is written anew. Index 9 gives
    // success with a value of 0, which a caller cannot tell from a parameter whose value really is
    // 0.
    parameter = 9;
    EXPECT_EQ(KZ_GetParam(0, &parameter), CAM_OK);
    EXPECT_EQ(parameter, 0u);
    EXPECT_EQ(NextRequest(), request);

    // Lamps 0 and 1 have registers of their own, 0x28 and 0x29. Every other index, negative ones
    // included, goes to 0x2A, so 2 and -1 both read 77.
    const std::pair<int32_t, uint32_t> lamps[] = {{0, 1}, {1, 0}, {2, 77}, {-1, 77}};
    for (const auto& [lamp, expected] : lamps) {
        // The starting value is none of the expected ones, so a read that reports success without
        // writing its output fails.
        uint32_t value = 0xFFFF;
        EXPECT_EQ(KZ_GetLamp(0, lamp, &value), CAM_OK) << lamp;
        EXPECT_EQ(value, expected) << lamp;
    }

    // No answer: the read's failure, and the value reads 0.
    sim->SetGvcpBehaviour(GVCP_READREG_CMD, {GvcpReply::Silent});
    // The previous call left 0 in the variable, so the index is set again. The result must be 0
    // after the failure too, not the index that was passed in.
    parameter = PARAM_EXPOSURE;
    EXPECT_EQ(KZ_GetParam(0, &parameter), CAM_ERR_FAILED);
    EXPECT_EQ(parameter, 0u);
}

TEST_F(ParamReads, NullOutputsAnswer2AndSendNothing)
{
    // The id is compared at the end, so a null output must be refused before a packet is built and
    // not only when the answer is to be stored.
    const uint16_t request = NextRequest();
    EXPECT_EQ(KZ_GetAllParam(0, nullptr), CAM_ERR_NULL_POINTER);
    EXPECT_EQ(KZ_GetParam(0, nullptr), CAM_ERR_NULL_POINTER);
    EXPECT_EQ(KZ_GetLamp(0, 0, nullptr), CAM_ERR_NULL_POINTER);
    EXPECT_EQ(NextRequest(), request);
}

// ---- Control words (no export reaches them).

TEST_F(ParamReads, ControlWordsGoThroughTheControlClient)
{
    sim->SetParameter(0x0C, 0x00C0FFEEu);
    uint32_t word = 0;
    EXPECT_EQ(camera->ReadCtrlWord(&word), CAM_OK);
    EXPECT_EQ(word, 0x00C0FFEEu);

    // Both registers start at 5, so the 0 found afterwards must come from the call. Switching on
    // writes 0 to 0x10 and switching off writes 0 to 0x11: the register makes the difference, not
    // the value.
    sim->SetParameter(0x10, 5);
    sim->SetParameter(0x11, 5);
    EXPECT_EQ(camera->WriteCtrlOnOff(true), CAM_OK);
    // This is checked without polling, unlike the setters above. The control client returns only
    // after the answer, and by then the register has been written.
    EXPECT_EQ(sim->Parameter(0x10), 0u) << "written before the answer came";
    EXPECT_EQ(camera->WriteCtrlOnOff(false), CAM_OK);
    EXPECT_EQ(sim->Parameter(0x11), 0u);

    // Without its control client the camera must report CAM_ERR_NO_CHANNEL for reading and writing
    // alike, and the 7 in the output must survive.
    camera->m_pCtrlCamera.reset();
    word = 7;
    EXPECT_EQ(camera->ReadCtrlWord(&word), CAM_ERR_NO_CHANNEL);
    EXPECT_EQ(word, 7u);
    EXPECT_EQ(camera->WriteCtrlOnOff(true), CAM_ERR_NO_CHANNEL);
}

// ---- Two host threads on one camera.

TEST_F(ParamSetters, TwoThreadsOnOneCameraTakeTurns)
{
    constexpr uint32_t kEach = 300;
    // Block words that no setter below sends, so that a block read between
    // two writes never makes one of them a repeat.
    sim->SetParamBlockBytes(std::vector<uint8_t>(ALL_PARAM_COUNT * 4, 0xEE));
    // The ids used are counted from here. The total can be exact only if every call below sends
    // exactly one packet.
    const uint16_t first = NextRequest();
    // The values run from 100 to 399, so each one differs from the one before and from the
    // starting cache. No call is skipped as a repeat, and no rule changes a value.
    std::thread exposure([] {
        for (uint32_t k = 0; k < kEach; ++k)
            KZ_SetExposure(0, 100 + k);
    });
    std::thread gain([] {
        for (uint32_t k = 0; k < kEach; ++k) {
            KZ_SetGainR(0, 100 + k);
            // True for k = 0, 50, 100, 150, 200 and 250, which makes six block reads among the
            // writes. They refresh the caches that both threads use, so a read falls between the
            // writes of either thread.
            if (k % 50 == 0) {
                uint32_t values[ALL_PARAM_COUNT];
                KZ_GetAllParam(0, values);
            }
        }
    });
    exposure.join();
    gain.join();

    constexpr uint32_t kBlockReads = kEach / 50;
    // 300 writes from each thread and 6 block reads make 606 ids. The difference is cut to 16
    // bits, so it stays right if the counter wraps during the run.
    EXPECT_EQ(uint16_t(NextRequest() - first), 2 * kEach + kBlockReads) << "every packet took its own id";
    // The writes may still be on their way when the threads have ended, so the log is read only
    // after all 600 have arrived.
    ASSERT_TRUE(sim->WaitForGvcp(GVCP_WRITEREG_CMD, 10000, 2 * kEach));
    std::set<uint16_t> ids;
    for (const auto& p : sim->GvcpLog())
        ids.insert(p.requestId());
    // The counter alone would not show two packets that carry the same id. The set drops
    // duplicates, so 606 entries mean that no id was used twice.
    EXPECT_EQ(ids.size(), size_t(2 * kEach + kBlockReads));
}

// ---- The missing-camera rule.

TEST(ParamExports, MissingCameraAnswers21)
{
    using Export = std::function<CamStatus(int32_t, uint32_t*)>;
    // Gives all exports one signature so that a single loop can call them. The setters ignore the
    // pointer, and the other arguments are ordinary values, so a missing camera is the only reason
    // to refuse.
    const Export exports[] = {
        [](int32_t i, uint32_t*) { return KZ_SetExposure(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetBestAe(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetGain_A(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetGainR(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetGainG(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetGainB(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetSaturation(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetContrast(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetSharpness(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetHDR(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetHFlip(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetVFlip(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetBWMode(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetTemperature(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetAF(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetZoom(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_Set3DNR(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetResolution(i, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetLamp(i, 0, 1); },
        [](int32_t i, uint32_t*) { return KZ_SetDoAE(i, 1, 1, AeCallback, nullptr); },
        [](int32_t i, uint32_t*) { return KZ_SetDoAWB(i, 1, 1, AwbCallback, nullptr); },
        [](int32_t i, uint32_t*) { return KZ_SetFrameAndBit(i, 15, 8); },
        [](int32_t i, uint32_t* v) { return KZ_GetExposureValue(i, v); },
        [](int32_t i, uint32_t* v) { return KZ_GetBestAeValue(i, v); },
        [](int32_t i, uint32_t* v) { return KZ_GetGain_All_Value(i, v); },
        [](int32_t i, uint32_t* v) { return KZ_GetGainRValue(i, v); },
        [](int32_t i, uint32_t* v) { return KZ_GetGainBValue(i, v); },
        [](int32_t i, uint32_t* v) { return KZ_GetSharpnessValue(i, v); },
        [](int32_t i, uint32_t* v) { return KZ_GetSaturationValue(i, v); },
        [](int32_t i, uint32_t* v) { return KZ_GetContrastValue(i, v); },
        [](int32_t i, uint32_t* v) { return KZ_GetHDRValue(i, v); },
        [](int32_t i, uint32_t* v) { return KZ_GetFrameRateValue(i, v); },
        [](int32_t i, uint32_t* v) { return KZ_GetBitRateValue(i, v); },
        [](int32_t i, uint32_t* v) { return KZ_GetResolutionValue(i, v); },
        [](int32_t i, uint32_t* v) { return KZ_GetAllParam(i, v); },
        [](int32_t i, uint32_t* v) { return KZ_GetParam(i, v); },
        [](int32_t i, uint32_t* v) { return KZ_GetLamp(i, 0, v); },
    };
    const auto check = [&](int32_t index, const char* when) {
        for (size_t e = 0; e < std::size(exports); ++e) {
            // The array has room for a whole parameter block, because KZ_GetAllParam gets it too.
            // The single reads use only the first word, yet every word is checked afterwards.
            std::array<uint32_t, ALL_PARAM_COUNT> out;
            out.fill(0x5A5A5A5Au);
            EXPECT_EQ(exports[e](index, out.data()), CAM_ERR_NO_CAMERA)
                << "export " << e << ", index " << index << when;
            for (uint32_t v : out)
                EXPECT_EQ(v, 0x5A5A5A5Au) << "export " << e << " wrote its output";
        }
    };
    // The exports must give the same answer before any resources are set up, so the lookup has to
    // work on a manager that is still empty. A negative index must be refused as well and not be
    // used as a position.
    check(0, " before KZ_InitRes");
    check(-1, " before KZ_InitRes");
    // What KZ_InitRes prints is captured and dropped, so it does not end up in the test output.
    testing::internal::CaptureStdout();
    ASSERT_EQ(KZ_InitRes(1), CAM_OK);
    testing::internal::GetCapturedStdout();
    check(1, "");
    check(-1, "");
    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
}

} // namespace
