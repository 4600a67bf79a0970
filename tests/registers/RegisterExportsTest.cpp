// The raw register exports and the driver-channel value readers, reached
// through the registry: the library's own cameras have no channel, a camera
// given one over a fake device is reached through it.
#include <gtest/gtest.h>

#include "RegisterCamera.h"
#include "api/LibraryObjects.h"
#include "tarvex.h"

namespace {

using namespace regtest;

// Calls the exported KZ functions by camera index and checks that they reach the right camera's
// driver channel. The first test uses the cameras that KZ_InitRes creates, which have no channel,
// and tells that error from the one for an index without a camera. The second adds two cameras to
// the global registry itself, one of them with a fake channel.
TEST(RegisterExports, TheLibrarysCamerasHaveNoChannel)
{
    testing::internal::CaptureStdout(); // buffer set-up prints its size
    ASSERT_EQ(KZ_InitRes(1), CAM_OK);
    testing::internal::GetCapturedStdout();
    uint32_t v = 0xABCD;
    EXPECT_EQ(KZ_WriterRegister(0, 0x005100F0, 1), CAM_ERR_NO_CHANNEL);
    EXPECT_EQ(KZ_ReadRegister(0, 0x005100F0, &v), CAM_ERR_NO_CHANNEL);
    EXPECT_EQ(KZ_GetExposureValue(0, &v), CAM_ERR_NO_CHANNEL);
    EXPECT_EQ(v, 0xABCDu);
    EXPECT_EQ(KZ_WriterRegister(1, 0x005100F0, 1), CAM_ERR_NO_CAMERA);
    EXPECT_EQ(KZ_ReadRegister(-1, 0x005100F0, &v), CAM_ERR_NO_CAMERA);
    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
}

TEST(RegisterExports, ACameraWithAChannelIsReachedThroughItsDevice)
{
    // Restarts the numbering so that the two cameras added below get the indices 0 and 1.
    g_nNextCameraIndex = 0;
    fakenic::Channel channel;
    Registers regs;
    // The exports take the register with its bytes reversed: 0x005100F0 goes out as F0 00 51 00,
    // which the table sees as 0xF0005100.
    regs.values[0xF0005100] = 0x0A00;
    channel.state->responder = AnswerFrom(regs);
    ASSERT_EQ(g_CameraManager.AddCamera(new CountingCamera(nullptr)), CAM_OK);
    ASSERT_EQ(g_CameraManager.AddCamera(new CountingCamera(channel.get())), CAM_OK);

    uint32_t v = 0xABCD;
    EXPECT_EQ(KZ_WriterRegister(0, 0x005100F0, 0x13), CAM_ERR_NO_CHANNEL);
    EXPECT_EQ(KZ_ReadRegister(0, 0x005100F0, &v), CAM_ERR_NO_CHANNEL);
    EXPECT_EQ(v, 0xABCDu);
    EXPECT_TRUE(channel.state->requests.empty());

    EXPECT_EQ(KZ_WriterRegister(1, 0x005100F0, 0x13), CAM_OK);
    ASSERT_EQ(channel.state->requests.size(), 1u);
    EXPECT_EQ(fakenic::Slice(channel.state->requests[0], 20, 8),
              (Bytes{0xF0, 0x00, 0x51, 0x00, 0x00, 0x00, 0x00, 0x13}));
    EXPECT_EQ(KZ_ReadRegister(1, 0x005100F0, &v), CAM_OK);
    EXPECT_EQ(v, 2560u);
    EXPECT_EQ(KZ_ReadRegister(1, 0x005200F0, &v), CAM_ERR_FAILED) << "a register that does not answer";
    EXPECT_EQ(v, 2560u);

    regs.values[0xFF000200] = 77;
    EXPECT_EQ(KZ_GetExposureValue(1, &v), CAM_OK);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(KZ_SetFrameAndBit(1, 15, 8), CAM_ERR_NOT_STARTED);
    g_CameraManager.GetCamera(1)->m_bStarted = 1;
    // The read-backs already hold the wanted rates, so both are confirmed.
    regs.values[0xFF00020B] = 8;
    regs.values[0xFF00020A] = 15;
    EXPECT_EQ(KZ_SetFrameAndBit(1, 15, 8), CAM_OK);
    EXPECT_EQ(regs.writes.back(), std::make_pair(0xFF00010Du, 15u));

    // The registry is global, while the channel and the table belong to this test, so the cameras
    // must go first.
    g_CameraManager.RemoveAll();
}

} // namespace
