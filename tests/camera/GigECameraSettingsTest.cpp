// The camera's identity, ports and plain settings, its address and URL, the
// callback pairs, and the bad-pixel file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "FakeNicDevice.h"
#include "wireless/Kova310W.h"

namespace {

using tarvex::camera::CallbackSlot;
using tarvex::camera::RECORD_PATH_CHARS;

// A driver channel over a device that answers nothing.
CNIC* FakeChannel()
{
    // Made on the first call and kept to the end of the program, so the pointer stays valid after
    // a camera that used it is gone. Later callers share the same channel.
    static fakenic::Channel channel;
    return channel.get();
}

uint32_t NetworkOrder(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t w;
    std::memcpy(&w, bytes, 4);
    return w;
}

class CameraSettings : public testing::Test {
protected:
    // Declared before the camera because members are built in this order and the camera's
    // constructor takes the record's address.
    DiscoveryRecord record{};
    CKOVA_310W camera{nullptr, &record};
};

TEST_F(CameraSettings, DeviceInfoReturnsTheRecordWithAddressesInHostOrder)
{
    // Filled with 0xEE so that a byte GetDeviceInfo leaves unwritten differs from the expected
    // zero.
    std::vector<uint8_t> out(256, 0xEE);
    ASSERT_EQ(camera.GetDeviceInfo(out.data()), CAM_OK);
    EXPECT_EQ(out, std::vector<uint8_t>(256, 0)) << "an all-zero record gives 256 zero bytes";

    DiscoveryRecord r{};
    const uint8_t ip[] = {0xC0, 0xA8, 0x01, 0x0A}, mask[] = {0xFF, 0xFF, 0xFF, 0x00}, gw[] = {0xC0, 0xA8, 0x01, 0x01};
    std::memcpy(r.bytes + 44, ip, 4);
    std::memcpy(r.bytes + 60, mask, 4);
    std::memcpy(r.bytes + 76, gw, 4);
    r.bytes[112] = 'M';
    CKOVA_310W other(nullptr, &r);
    ASSERT_EQ(other.GetDeviceInfo(out.data()), CAM_OK);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 44, out.begin() + 48), (std::vector<uint8_t>{0x0A, 0x01, 0xA8, 0xC0}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 60, out.begin() + 64), (std::vector<uint8_t>{0x00, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 76, out.begin() + 80), (std::vector<uint8_t>{0x01, 0x01, 0xA8, 0xC0}));
    EXPECT_EQ(out[112], 'M');
    EXPECT_EQ(other.GetDeviceInfo(nullptr), CAM_ERR_NULL_POINTER);
}

TEST_F(CameraSettings, SetIpRewritesTheRecordTheTextAndTheUrlWithTheCurrentPort)
{
    ASSERT_EQ(camera.SetPort(554), CAM_OK);
    camera.SetIP(NetworkOrder(192, 168, 1, 20));
    EXPECT_STREQ(camera.m_szRtspUrl, "rtsp://192.168.1.20:554/webcam");
    EXPECT_STREQ(camera.m_pszIP, "192.168.1.20");
    // Compares pointers, not text: m_pszIP has to point at the camera's own m_szIP buffer.
    EXPECT_EQ(camera.m_pszIP, camera.m_szIP);
    EXPECT_EQ(camera.m_DiscoveryRecord.Word(44), NetworkOrder(192, 168, 1, 20));
    std::vector<uint8_t> out(256);
    camera.GetDeviceInfo(out.data());
    // The record keeps network order, but the copy handed out is in host order, so its first byte
    // is the last octet, 20.
    EXPECT_EQ(out[44], 20);

    camera.SetIP(NetworkOrder(255, 255, 255, 255));
    EXPECT_STREQ(camera.m_szIP, "255.255.255.255");
}

// Counts stream starts and stops.
class StreamCountingCamera : public CKOVA_310W {
public:
    // The base class is constructed before this class's own members, so it gets a static record
    // instead of a member that would not exist yet.
    StreamCountingCamera() : CKOVA_310W(nullptr, &kZero) {}
    int starts = 0, stops = 0;
    std::string urlAtStart;
    CamStatus StartStream() override
    {
        ++starts;
        // Copied at the moment of the start; a look at m_szRtspUrl after SetIP returned could not
        // tell whether the new URL was there in time.
        urlAtStart = m_szRtspUrl;
        return CAM_OK;
    }
    CamStatus StopStream() override
    {
        ++stops;
        return CAM_OK;
    }

private:
    static inline const DiscoveryRecord kZero{};
};

TEST(CameraAddress, SetIpRestartsTheStreamOnlyWhenLive)
{
    StreamCountingCamera idle;
    idle.SetIP(NetworkOrder(10, 0, 0, 1));
    EXPECT_EQ(idle.starts + idle.stops, 0);

    StreamCountingCamera live;
    // Port and live flag are written directly, since no stream is really opened here. SetIP then
    // has to stop once and start once through the counting overrides.
    live.m_wPort = 8556;
    live.m_bLive = 1;
    live.SetIP(NetworkOrder(10, 0, 0, 2));
    EXPECT_EQ(live.stops, 1);
    EXPECT_EQ(live.starts, 1);
    EXPECT_EQ(live.urlAtStart, "rtsp://10.0.0.2:8556/webcam") << "the restart uses the new URL";
}

TEST_F(CameraSettings, LocalAddressDiscoveryTypeAndChannelAreStored)
{
    camera.SetLocalAddress(NetworkOrder(127, 0, 0, 1));
    camera.SetDiscoveryType(DISC_TYPE_MWYG);
    camera.SetChannel(3);
    camera.SetResolutionMode(RES_MODE_1280X720);
    EXPECT_EQ(camera.m_dwLocalAddress, NetworkOrder(127, 0, 0, 1));
    EXPECT_EQ(camera.m_nDiscoveryType, uint32_t(DISC_TYPE_MWYG));
    EXPECT_EQ(camera.m_nChannel, 3);
    EXPECT_EQ(camera.m_nResolutionMode, RES_MODE_1280X720);
}

TEST_F(CameraSettings, PortsAreRefusedWhileLiveAndChangePortNeedsAChannel)
{
    ASSERT_EQ(camera.SetPort(55005), CAM_OK);
    camera.m_bLive = 1;
    EXPECT_EQ(camera.SetPort(8554), CAM_ERR_LIVE);
    // This camera has no channel either, so CAM_ERR_LIVE shows that the live check comes before
    // the channel check.
    EXPECT_EQ(camera.ChangePort(60000), CAM_ERR_LIVE);
    uint16_t port = 0;
    EXPECT_EQ(camera.GetPort(&port), CAM_OK);
    EXPECT_EQ(port, 55005);
    camera.m_bLive = 0;
    // With the live flag cleared the same call gets as far as the channel check, and the failure
    // leaves the port at 55005.
    EXPECT_EQ(camera.ChangePort(60000), CAM_ERR_NO_CHANNEL);
    EXPECT_EQ(camera.m_wPort, 55005);
    EXPECT_EQ(camera.FindMapEntry(1), CAM_ERR_NO_CHANNEL);
    EXPECT_EQ(camera.GetTransferRate(nullptr), CAM_ERR_NO_CHANNEL);
}

TEST_F(CameraSettings, SaturationAndSharpnessAreClampedAndPlanesMadeOnce)
{
    struct Case { int32_t value; uint32_t stored; };
    // The stored range is 1 to 16: 0 and -5 are raised to 1, 40 is cut to 16, and 9 is kept.
    for (Case c : {Case{0, 1}, Case{40, 16}, Case{-5, 1}, Case{9, 9}}) {
        // The qualified name calls the base class's version directly, without virtual dispatch to
        // an override in the derived camera.
        EXPECT_EQ(camera.IGigECamera::SetSaturation(c.value), CAM_OK);
        // 0 lies outside the stored range, so a getter that wrote nothing would fail each case.
        uint32_t v = 0;
        camera.GetSaturationSetting(&v);
        EXPECT_EQ(v, c.stored) << "saturation " << c.value;
    }

    EXPECT_EQ(camera.IGigECamera::SetSharpness(1), CAM_OK);
    EXPECT_EQ(camera.m_nSharpness, 1);
    EXPECT_EQ(camera.m_pPlaneR, nullptr);
    EXPECT_EQ(camera.IGigECamera::SetSharpness(9), CAM_OK);
    EXPECT_EQ(camera.m_nSharpness, 8);
    ASSERT_NE(camera.m_pPlaneB, nullptr);
    // The addresses are compared after the next sharpness change, where the same planes still have
    // to be in use.
    uint8_t* planes[] = {camera.m_pPlaneR, camera.m_pPlaneG, camera.m_pPlaneB};
    EXPECT_EQ(camera.IGigECamera::SetSharpness(5), CAM_OK);
    EXPECT_EQ(camera.m_nSharpness, 5);
    EXPECT_EQ(camera.m_pPlaneR, planes[0]);
    EXPECT_EQ(camera.m_pPlaneG, planes[1]);
    EXPECT_EQ(camera.m_pPlaneB, planes[2]);
    camera.Close();
    EXPECT_EQ(camera.m_bPlanesAllocated, 0);
}

TEST_F(CameraSettings, GettersRefuseNullAndTypeZeroIsReported)
{
    uint32_t type = 1;
    EXPECT_EQ(camera.GetCameraType(&type), CAM_OK);
    EXPECT_EQ(type, CAMERA_TYPE_KOVA_310W);
    camera.m_dwCameraType = 0;
    // Type 0 is an error, yet the value is still written: the variable goes from
    // CAMERA_TYPE_KOVA_310W to 0.
    EXPECT_EQ(camera.GetCameraType(&type), CAM_ERR_NO_TYPE);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(camera.GetCameraType(nullptr), CAM_ERR_NULL_POINTER);
    EXPECT_EQ(camera.GetCameraFrameRate(nullptr), CAM_ERR_NULL_POINTER);
    EXPECT_EQ(camera.GetPort(nullptr), CAM_ERR_NULL_POINTER);
    EXPECT_EQ(camera.GetSaturationSetting(nullptr), CAM_ERR_NULL_POINTER);
    EXPECT_EQ(camera.GetSharpnessSetting(nullptr), CAM_ERR_NULL_POINTER);
    camera.m_dFrameRate = 14.5;
    float fps = 0;
    EXPECT_EQ(camera.GetCameraFrameRate(&fps), CAM_OK);
    EXPECT_FLOAT_EQ(fps, 14.5f);
}

TEST_F(CameraSettings, RecordNeedsA24BitLivePictureAndABoundedPath)
{
    camera.m_nBitsPerPixel = 8;
    // The picture depth is checked first, so even a request to stop is refused at 8 bits.
    EXPECT_EQ(camera.SetRecord(0, nullptr, 0), CAM_ERR_NOT_SUPPORTED);
    camera.m_nBitsPerPixel = 24;
    EXPECT_EQ(camera.SetRecord(1, L"/tmp/a", 1), CAM_ERR_NOT_LIVE);

    camera.m_bLive = 1;
    // RECORD_PATH_CHARS counts the terminator, so one character less is the longest path that
    // fits, and a path of RECORD_PATH_CHARS characters is refused.
    const std::wstring longest(RECORD_PATH_CHARS - 1, L'x');
    const std::wstring tooLong(RECORD_PATH_CHARS, L'y');
    EXPECT_EQ(camera.SetRecord(1, tooLong.c_str(), 1), CAM_ERR_INVALID_ARG);
    EXPECT_EQ(camera.m_bRecording, 0);
    EXPECT_EQ(camera.SetRecord(1, longest.c_str(), 1), CAM_OK);
    EXPECT_EQ(std::wstring(camera.m_szRecordPath), longest);
    EXPECT_EQ(camera.m_bRecording, 1);
    EXPECT_EQ(camera.m_bRecordStarted, 1);
    EXPECT_EQ(camera.SetRecord(1, L"/other", 1), CAM_OK);
    EXPECT_EQ(std::wstring(camera.m_szRecordPath), longest) << "a second start while recording changes nothing";
    EXPECT_EQ(camera.SetRecord(0, nullptr, 1), CAM_OK);
    EXPECT_EQ(camera.m_bRecording, 0);
    EXPECT_EQ(camera.m_bRecordStarted, 0);
    // The flag was set by hand with no stream behind it, so it is cleared before the fixture
    // destroys the camera.
    camera.m_bLive = 0;
}

TEST(CameraNotify, NotifyCallBackNeedsAChannelAndAStartedDevice)
{
    DiscoveryRecord record{};
    CKOVA_310W noChannel(nullptr, &record);
    EXPECT_EQ(noChannel.SetNotifyCallBack(1, nullptr, nullptr), CAM_ERR_NO_CHANNEL);

    CKOVA_310W camera(FakeChannel(), &record);
    int user = 0;
    auto fn = [](int, void*) {};
    EXPECT_EQ(camera.SetNotifyCallBack(1, fn, &user), CAM_ERR_NOT_STARTED);
    camera.StartDevice();
    camera.m_bNotifyEnabled = 1;
    EXPECT_EQ(camera.SetNotifyCallBack(0, fn, &user), CAM_OK);
    EXPECT_EQ(camera.m_NotifyCallBack.Get().fn, fn);
    EXPECT_EQ(camera.m_NotifyCallBack.Get().user, &user);
    EXPECT_EQ(camera.m_bNotifyEnabled, 0) << "mode 0 switches the notify thread off";
    EXPECT_EQ(camera.FindMapEntry(7), CAM_OK);
    // Detaches the channel before the camera is destroyed; it belongs to FakeChannel and is shared
    // by later callers.
    camera.m_pNIC = nullptr;
}

TEST(CameraDriverFrame, TheRawFrameIsCopiedOnlyIntoAnExistingBufferAndWithinIt)
{
    DiscoveryRecord record{};
    CKOVA_310W camera(nullptr, &record);
    // Pixel data begins at byte 1464 of a packet, so this one carries 4000 bytes of it.
    std::vector<uint8_t> frame(1464 + 4000, 0x5A);
    camera.m_nFrameBytes = 4000;
    EXPECT_EQ(camera.OnDriverFrame(frame.data(), frame.size()), CAM_OK);
    EXPECT_EQ(camera.m_bRawFrameReady, 0) << "no raw buffer: the frame is dropped";

    camera.m_nMaxWidth = 10;
    camera.m_nMaxHeight = 10;
    camera.m_wRawMargin = 0;
    // The limit is 10 x 10 + 0 = 100 bytes; the extra byte is a guard that has to stay 0 although
    // the packet offers 4000.
    std::vector<uint8_t> raw(100 + 1, 0);
    camera.m_pRawBuf = raw.data();
    camera.OnDriverFrame(frame.data(), frame.size());
    EXPECT_EQ(camera.m_bRawFrameReady, 1);
    EXPECT_EQ(raw[99], 0x5A);
    EXPECT_EQ(raw[100], 0) << "never beyond width x height + margin";

    // A packet shorter than the frame: only the bytes it carries are copied
    // (a copy beyond the packet would read past it).
    std::fill(raw.begin(), raw.end(), 0);
    std::vector<uint8_t> shortPacket(1464 + 10, 0x33);
    // Cleared by hand, since the previous frame left it at 1 and the check below would pass
    // without a new copy.
    camera.m_bRawFrameReady = 0;
    camera.OnDriverFrame(shortPacket.data(), shortPacket.size());
    EXPECT_EQ(raw[9], 0x33);
    EXPECT_EQ(raw[10], 0);
    EXPECT_EQ(camera.m_bRawFrameReady, 1);

    camera.m_bRawFrameReady = 0;
    camera.OnDriverFrame(shortPacket.data(), 1464);
    EXPECT_EQ(camera.m_bRawFrameReady, 0) << "a packet with no pixel data is dropped";
    // raw is destroyed before the camera, being declared after it, so the camera must not keep the
    // pointer.
    camera.m_pRawBuf = nullptr;
}

TEST(CameraCallbacks, SettersStoreTheFunctionWithItsUserAndCloseClearsOnlyTheFunction)
{
    DiscoveryRecord record{};
    CKOVA_310W camera(nullptr, &record);
    int user = 0;
    FrameCallBack frame = [](uint8_t*, FrameInfo*, void*) {};
    WarningCallBack warning = [](int, int, void*) {};
    UserDrawCallBack draw = [](HDC, int, void*) {};
    EXPECT_EQ(camera.SetFrameCallBack(frame, &user), CAM_OK);
    EXPECT_EQ(camera.SetWarningCallBack(warning, &user), CAM_OK);
    EXPECT_EQ(camera.SetUserDrawCallBack(draw, &user), CAM_OK);
    EXPECT_EQ(camera.m_WarningCallBack.Get().fn, warning);
    EXPECT_EQ(camera.m_UserDrawCallBack.Get().user, &user);

    camera.IGigECamera::Close();
    EXPECT_EQ(camera.m_FrameCallBack.Get().fn, nullptr);
    EXPECT_EQ(camera.m_FrameCallBack.Get().user, &user);
}

// One thread replaces a callback pair over and over while another reads it:
// every pair read is one that was set, never a mix of two.
TEST(CameraCallbacks, APairIsNeverSeenTorn)
{
    CallbackSlot<WarningCallBack> slot;
    static int userA, userB;
    WarningCallBack fnA = [](int, int, void*) {};
    WarningCallBack fnB = [](int, int, void* u) { (void)u; };
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 200000; ++i)
            slot.Set(i % 2 ? fnA : fnB, i % 2 ? &userA : &userB);
        stop = true;
    });
    int torn = 0;
    while (!stop) {
        auto p = slot.Get();
        // Torn means one known function with the other's user. Whatever the slot holds before the
        // first Set matches neither function and is not counted.
        if ((p.fn == fnA && p.user != &userA) || (p.fn == fnB && p.user != &userB))
            ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

class BadPixelFile : public testing::Test {
protected:
    // A type code of its own, so that no other camera of the test run reads
    // this file.
    static constexpr uint32_t kType = 0x80000001u;
    // The name holds the type code as a signed 32-bit number: 0x80000001 is 2147483649, and less
    // 4294967296 that gives -2147483647.
    std::filesystem::path path = tarvex::platform::ProgramFolder() / "-2147483647_BadPntFile.bpt";

    void Write(size_t bytes)
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Each byte holds the low eight bits of its offset, so a value read back tells which bytes
        // it came from.
        for (size_t i = 0; i < bytes; ++i)
            std::fputc(static_cast<int>(i & 0xFF), f);
        std::fclose(f);
    }
    void TearDown() override { std::filesystem::remove(path); }
};

TEST_F(BadPixelFile, EntriesAreTheFileSizeOverFourUpToTheListSize)
{
    DiscoveryRecord record{};
    CKOVA_310W camera(nullptr, &record);
    camera.m_dwCameraType = kType;

    // A file left by an interrupted run would spoil the check for a missing one; removing a file
    // that is not there is no error.
    std::filesystem::remove(path);
    EXPECT_EQ(camera.LoadBadPixelFile(), 0);
    EXPECT_EQ(camera.m_nBadPixelCount, 0u) << "no file: an empty list";

    Write(10);
    // 10 / 4 gives 2 entries and the last two bytes are ignored. Each entry is two little-endian
    // 16-bit numbers: bytes 00 01 read as 0x0100 and 02 03 as 0x0302.
    EXPECT_EQ(camera.LoadBadPixelFile(), 0);
    EXPECT_EQ(camera.m_nBadPixelCount, 2u);
    EXPECT_EQ(camera.m_BadPixels[0].x, 0x0100);
    EXPECT_EQ(camera.m_BadPixels[0].y, 0x0302);
    EXPECT_EQ(camera.m_BadPixels[1].x, 0x0504);

    // 400064 bytes would make 100016 entries; the count has to stop at MAX_BAD_PIXELS.
    Write(400000 + 64);
    EXPECT_EQ(camera.LoadBadPixelFile(), 0);
    EXPECT_EQ(camera.m_nBadPixelCount, MAX_BAD_PIXELS);
}

} // namespace
