// A library camera built by KZ_InitRes and pointed at a simulated camera on
// a loopback address of its own, with what the parameter tests read back:
// the packets the camera got, found by request id, and its parameter map.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "LoopbackCamera.h"
#include "WaitUntil.h"
#include "api/LibraryObjects.h"
#include "tarvex.h"
#include "wireless/Kova310W.h"

namespace paramstest {

using Clock = std::chrono::steady_clock;
using tarvex::camsim::GvcpPacketLog;
using tarvex::testsupport::LoopbackCamera;

using tarvex::testsupport::WaitUntil;

class CameraOnSimulator : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.ok()) << sim.error();
        testing::internal::CaptureStdout();  // buffer set-up prints its size
        ASSERT_EQ(KZ_InitRes(1), CAM_OK);
        testing::internal::GetCapturedStdout();
        camera = dynamic_cast<CKOVA_310W*>(g_CameraManager.GetCamera(0));
        ASSERT_NE(camera, nullptr);
        ASSERT_EQ(KZ_ChangeIP(0, ip()), CAM_OK);
    }
    void TearDown() override { EXPECT_EQ(KZ_UnInitRes(), CAM_OK); }

    uint32_t ip() { return ::inet_addr(sim.address().c_str()); }
    uint16_t NextRequest() const { return camera->m_GvcpClient.RequestCounter(); }

    // The packet with this request id, once the camera has logged it.
    std::optional<GvcpPacketLog> Packet(uint16_t requestId, int timeoutMs = 5000)
    {
        std::optional<GvcpPacketLog> found;
        WaitUntil(
            [&] {
                for (const GvcpPacketLog& p : sim->GvcpLog())
                    if (p.bytes.size() >= 16 && p.requestId() == requestId)
                        found = p;
                return found.has_value();
            },
            timeoutMs);
        return found;
    }

    LoopbackCamera sim;
    CKOVA_310W* camera = nullptr;
};

} // namespace paramstest
