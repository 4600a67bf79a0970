// Exports under threads, as a careless host calls them: host threads that
// keep calling while another one builds and tears the cameras down, and
// host callbacks that call exports on the library's own threads. Nothing may
// crash, deadlock or touch a camera that is gone; an export that comes
// during or after a tear-down answers CAM_ERR_NO_CAMERA (21).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "LoopbackCamera.h"
#include "WaitUntil.h"
#include "tarvex.h"

namespace {

using tarvex::testsupport::LoopbackCamera;
using tarvex::testsupport::WaitUntil;

tarvex::camsim::CameraConfig SmallCamera()
{
    tarvex::camsim::CameraConfig config;
    config.width = 320;
    config.height = 176;
    config.frameRate = 25.0;
    return config;
}

uint32_t AddressOf(const LoopbackCamera& camera) { return inet_addr(camera.address().c_str()); }

// Builds `count` cameras and points each at the simulated camera.
CamStatus BuildAndConnect(int count, uint32_t ip)
{
    const CamStatus built = KZ_InitRes(count);
    if (built != CAM_OK)
        return built;
    for (int i = 0; i < count; ++i)
        KZ_InitCamera(i, ip, RTSP_DEFAULT_PORT);
    return CAM_OK;
}

// ---- A frame callback that calls back into the library.

struct CallbackCalls {
    std::atomic<int> frames{0};
    std::atomic<CamStatus> frameRate{0xDEADu}, regionShown{0xDEADu}, unInit{0xDEADu}, init{0xDEADu};
    std::atomic<bool> teardownAttempts{true};

    static void OnFrame(uint8_t*, FrameInfo*, void* user)
    {
        auto* self = static_cast<CallbackCalls*>(user);
        float fps = 0;
        uint32_t shown = 0;
        self->frameRate = KZ_GetCameraFrameRate(0, &fps);
        self->regionShown = KZ_IsMCResolutionShow(0, &shown);
        if (self->teardownAttempts) {
            self->unInit = KZ_UnInitRes();
            self->init = KZ_InitRes(1);
        }
        ++self->frames;
    }
};

TEST(ExportThreads, ACallbackMayCallExportsButNeitherBuildNorTearDown)
{
    LoopbackCamera camera(SmallCamera());
    ASSERT_TRUE(camera.ok()) << camera.error();
    ASSERT_EQ(BuildAndConnect(1, AddressOf(camera)), CAM_OK);
    CallbackCalls calls;
    ASSERT_EQ(KZ_SetFrameCallBack(0, &CallbackCalls::OnFrame, &calls), CAM_OK);
    ASSERT_EQ(KZ_LiveStart(0), CAM_OK);
    ASSERT_TRUE(WaitUntil([&] { return calls.frames >= 3; }, 30000)) << "no frames reached the callback";

    EXPECT_EQ(calls.frameRate.load(), CAM_OK);
    EXPECT_EQ(calls.regionShown.load(), CAM_OK);
    EXPECT_EQ(calls.unInit.load(), CAM_ERR_BUSY) << "KZ_UnInitRes from a callback";
    EXPECT_EQ(calls.init.load(), CAM_ERR_BUSY) << "KZ_InitRes from a callback";

    // Torn down from the host while the callback keeps calling exports: the
    // tear-down waits for the receive thread, which must not wait for it.
    calls.teardownAttempts = false;
    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
    float fps = 0;
    EXPECT_EQ(KZ_GetCameraFrameRate(0, &fps), CAM_ERR_NO_CAMERA);
}

// ---- Eight host threads over the exports while a ninth builds and tears
// down, over and over.

constexpr int kHostThreads = 8;
constexpr auto kMisuseTime = std::chrono::seconds(4);

// What the calling threads give the exports: each thread its own.
struct HostBuffers {
    float fps = 0;
    uint32_t value = 0;
    uint32_t values[ALL_PARAM_COUNT] = {};
    uint32_t roi[4] = {};
    std::vector<uint8_t> frame = std::vector<uint8_t>(size_t(3840) * 2160 * 3);
};

void OnFrameIgnored(uint8_t*, FrameInfo*, void*) {}
void OnWarningIgnored(int, int, void*) {}
void OnDrawIgnored(HDC, int, void*) {}

using HostCall = std::function<CamStatus(int32_t index, HostBuffers&, uint32_t ip)>;

std::vector<HostCall> HostCalls()
{
    return {
        [](int32_t i, HostBuffers& b, uint32_t) { return KZ_GetCameraFrameRate(i, &b.fps); },
        [](int32_t i, HostBuffers& b, uint32_t) { return KZ_IsMCResolutionShow(i, &b.value); },
        [](int32_t i, HostBuffers& b, uint32_t) {
            return KZ_GetMCResolution(i, &b.roi[0], &b.roi[1], &b.roi[2], &b.roi[3]);
        },
        [](int32_t i, HostBuffers&, uint32_t) { return KZ_SetMCResolution(i, 0, 0, 64, 32); },
        [](int32_t i, HostBuffers&, uint32_t) { return KZ_MCResolutionShow(i, 0); },
        [](int32_t i, HostBuffers& b, uint32_t) { return KZ_GetFrame(i, b.frame.data()); },
        [](int32_t i, HostBuffers&, uint32_t) { return KZ_SetExposure(i, 1000); },
        [](int32_t i, HostBuffers&, uint32_t) { return KZ_SetSaturation(i, 8); },
        [](int32_t i, HostBuffers& b, uint32_t) {
            b.value = PARAM_EXPOSURE;
            return KZ_GetParam(i, &b.value);
        },
        [](int32_t i, HostBuffers& b, uint32_t) { return KZ_GetAllParam(i, b.values); },
        [](int32_t i, HostBuffers& b, uint32_t) { return KZ_GetLamp(i, 0, &b.value); },
        [](int32_t i, HostBuffers& b, uint32_t) { return KZ_GetCameraType(i, &b.value); },
        [](int32_t i, HostBuffers&, uint32_t ip) { return KZ_ChangeIP(i, ip); },
        [](int32_t i, HostBuffers&, uint32_t) { return KZ_SetFrameCallBack(i, OnFrameIgnored, nullptr); },
        [](int32_t i, HostBuffers&, uint32_t) { return KZ_SetWarningCallBack(i, OnWarningIgnored, nullptr); },
        [](int32_t i, HostBuffers&, uint32_t) { return KZ_UserDrawCallBack(i, OnDrawIgnored, nullptr); },
        [](int32_t i, HostBuffers&, uint32_t) { return KZ_SetVideoWindowPos(i, 0, 0, 320, 176); },
        [](int32_t i, HostBuffers&, uint32_t) { return KZ_SetFrameRate(i, 25); },
        [](int32_t i, HostBuffers&, uint32_t) { return KZ_SetBitRate(i, 4000); },
    };
}

// Every answer an export may give here.
const std::set<CamStatus>& KnownStatus()
{
    static const std::set<CamStatus> known = {CAM_OK,           CAM_ERR_NULL_POINTER, CAM_ERR_NOT_SUPPORTED,
                                              CAM_ERR_BUSY,     CAM_ERR_INVALID_ARG,  CAM_ERR_NO_CAMERA,
                                              CAM_ERR_NO_MEMORY, CAM_ERR_NOT_LIVE,    CAM_ERR_LIVE,
                                              CAM_ERR_NO_CHANNEL, CAM_ERR_NOT_STARTED, CAM_ERR_FAILED};
    return known;
}

TEST(ExportThreads, HostThreadsCallingExportsWhileCamerasAreBuiltAndTornDown)
{
    LoopbackCamera camera(SmallCamera());
    ASSERT_TRUE(camera.ok()) << camera.error();
    const uint32_t ip = AddressOf(camera);
    const std::vector<HostCall> calls = HostCalls();

    std::atomic<bool> stop{false};
    std::atomic<long> callsMade{0};
    std::mutex unknownMutex;
    std::vector<CamStatus> unknown;

    std::vector<std::thread> hosts;
    for (int t = 0; t < kHostThreads; ++t) {
        hosts.emplace_back([&, t] {
            HostBuffers buffers;
            std::mt19937 random(unsigned(t) * 7919u + 1u);
            while (!stop) {
                const HostCall& call = calls[random() % calls.size()];
                const int32_t index = int32_t(random() % 3);  // 2 is never a camera
                const CamStatus r = call(index, buffers, ip);
                ++callsMade;
                if (!KnownStatus().count(r) || (index == 2 && r != CAM_ERR_NO_CAMERA)) {
                    std::lock_guard<std::mutex> lock(unknownMutex);
                    unknown.push_back(r);
                }
            }
        });
    }

    int cycles = 0;
    const auto end = std::chrono::steady_clock::now() + kMisuseTime;
    // A few cycles at least, however slow the machine.
    while (cycles < 3 || std::chrono::steady_clock::now() < end) {
        EXPECT_EQ(BuildAndConnect(2, ip), CAM_OK);
        if (cycles % 2 == 0)
            KZ_LiveStart(0);
        EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
        ++cycles;
    }
    stop = true;
    for (std::thread& host : hosts)
        host.join();

    EXPECT_GT(callsMade.load(), 0);
    EXPECT_TRUE(unknown.empty()) << unknown.size() << " answers outside the status codes, first " << unknown.front();
    float fps = 0;
    EXPECT_EQ(KZ_GetCameraFrameRate(0, &fps), CAM_ERR_NO_CAMERA) << "after the last tear-down";
}

} // namespace
