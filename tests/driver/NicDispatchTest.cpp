// Driver packets reach the camera registered under their port, through the
// registry's route the channel is made with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeNicDevice.h"
#include "api/LibraryObjects.h"
#include "platform/Diagnostics.h"
#include "wireless/Kova310W.h"

namespace {

// A file-level list, because the sink is a plain function pointer and NoteLine ignores its context
// argument. SetUp empties it for each test.
std::vector<std::string> g_lines;
void NoteLine(const char* line, void*) { g_lines.push_back(line); }

class Dispatch : public testing::Test {
protected:
    DiscoveryRecord record{};
    fakenic::Channel channel{{}, tarvex::api::RouteDriverPacketToCamera};
    std::vector<uint8_t> raw0, raw1;
    // Starts as null pointers, so that TearDown can skip a camera that SetUp did not reach when
    // its ASSERT ended it early.
    CKOVA_310W* cameras[2] = {};

    void SetUp() override
    {
        g_nNextCameraIndex = 0;
        std::vector<uint8_t>* raws[2] = {&raw0, &raw1};
        for (int i = 0; i < 2; ++i) {
            auto* camera = new CKOVA_310W(channel.get(), &record);
            ASSERT_EQ(g_CameraManager.AddCamera(camera), CAM_OK);
            // A small trigger-mode raw buffer of the camera's own.
            camera->m_nMaxWidth = 4;
            camera->m_nMaxHeight = 4;
            camera->m_wRawMargin = 0;
            camera->m_nFrameBytes = 16;
            raws[i]->assign(16, 0);
            camera->m_pRawBuf = raws[i]->data();
            cameras[i] = camera;
        }
        g_lines.clear();
        tarvex::platform::SetDiagnosticsSink(NoteLine, nullptr);
    }
    void TearDown() override
    {
        tarvex::platform::SetDiagnosticsSink(nullptr, nullptr);
        for (CKOVA_310W* c : cameras) {
            if (c) {
                c->m_pRawBuf = nullptr;
                c->m_pNIC = nullptr;
            }
        }
        g_CameraManager.RemoveAll();
    }
};

std::vector<uint8_t> Packet(uint8_t hi, uint8_t lo, uint8_t fill)
{
    std::vector<uint8_t> p(1464 + 16, fill);
    // The port stands in bytes 42 and 43, high byte first: 0xD6, 0xDD is 214 * 256 + 221 = 55005.
    p[42] = hi;
    p[43] = lo;
    return p;
}

TEST_F(Dispatch, APacketGoesToTheCameraOnItsPortWithTheDebugLine)
{
    const std::vector<uint8_t> toFirst = Packet(0xD6, 0xDD, 0x5A); // 55005
    EXPECT_EQ(channel.nic->DispatchPacket(toFirst.data(), toFirst.size()), CAM_OK);
    EXPECT_EQ(raw0, std::vector<uint8_t>(16, 0x5A));
    EXPECT_EQ(raw1, std::vector<uint8_t>(16, 0));
    EXPECT_EQ(cameras[0]->m_bRawFrameReady, 1);

    const std::vector<uint8_t> toSecond = Packet(0xD6, 0xDE, 0x3C); // 55006
    EXPECT_EQ(channel.nic->DispatchPacket(toSecond.data(), toSecond.size()), CAM_OK);
    EXPECT_EQ(raw1, std::vector<uint8_t>(16, 0x3C));

    const std::vector<uint8_t> unknown = Packet(0x20, 0xD2, 0x11); // 8402
    EXPECT_EQ(channel.nic->DispatchPacket(unknown.data(), unknown.size()), CAM_ERR_PORT_NOT_FOUND);
    EXPECT_EQ(raw0, std::vector<uint8_t>(16, 0x5A));

    // The line for 8402 is expected too: a packet is logged even when no camera has its port.
    EXPECT_EQ(g_lines, (std::vector<std::string>{"debug: -Port 55005 ", "debug: -Port 55006 ", "debug: -Port 8402 "}));
}

TEST_F(Dispatch, AReadPacketIsRoutedByTheRegistryAndNotTheCamerasRtspPort)
{
    // The connect exports write the RTSP port into the camera; its registry
    // key stays 55005.
    ASSERT_EQ(cameras[0]->SetPort(8554), CAM_OK);
    // Queued in this order so that the first read would fill raw0 with 0x77 if routing followed
    // the RTSP port.
    channel.state->packets = {Packet(0x21, 0x6A, 0x77), Packet(0xD6, 0xDD, 0x66)}; // 8554, then 55005
    channel.nic->ReadPacket(0);
    EXPECT_EQ(raw0, std::vector<uint8_t>(16, 0)) << "no camera is registered under 8554";
    channel.nic->ReadPacket(0);
    EXPECT_EQ(raw0, std::vector<uint8_t>(16, 0x66));
}

} // namespace
