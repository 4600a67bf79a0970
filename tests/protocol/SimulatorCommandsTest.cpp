// CGvcpClient's commands against the simulated camera.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include "LoopbackCamera.h"
#include "TextCount.h"
#include "protocol/GvcpClient.h"

using namespace tarvex::protocol;
using tarvex::test::Occurrences;
using tarvex::camsim::GvcpBehaviour;
using tarvex::camsim::GvcpReply;
using tarvex::testsupport::LoopbackCamera;

namespace {

// Gives each test its own simulated camera and client. A failed ASSERT in SetUp keeps the test
// body from running, which matters because the bodies use cam-> without checking it.
class SimulatedCamera : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(cam.ok()) << cam.error(); }
    // inet_addr yields network byte order, the form the client's calls take.
    uint32_t ip() { return ::inet_addr(cam.address().c_str()); }
    size_t Logged(uint16_t command)
    {
        size_t n = 0;
        for (const auto& p : cam->GvcpLog())
            n += p.command() == command;
        return n;
    }

    LoopbackCamera cam;
    CGvcpClient client;
};

// No answer at all counts as success for WriteMem, unlike an empty datagram, which makes it fail.
TEST_F(SimulatedCamera, UnansweredWriteMemSucceedsAfterOneTimeout)
{
    cam->SetGvcpBehaviour(GVCP_WRITEMEM_CMD, {GvcpReply::Silent});
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    CamStatus status = client.WriteMem(ip(), MEM_FILE_RECEIVE, 1);
    auto waited = std::chrono::steady_clock::now() - start;
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, CAM_OK);
    // Only a lower bound is checked, so a slow machine cannot fail the test. The time shows that
    // the call really waited for an answer.
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    EXPECT_EQ(Occurrences(err, "select timeout"), 1) << err;
    // A single newline means that the time-out message is the only line printed.
    EXPECT_EQ(Occurrences(err, "\n"), 1) << err;
    EXPECT_EQ(Logged(GVCP_WRITEMEM_CMD), 1u) << "WriteMem never resends";
    EXPECT_TRUE(cam->fileReceiveEnabled()) << "the unanswered write still arrived";
}

TEST_F(SimulatedCamera, UnansweredReadRegSendsThreePacketsAndFails)
{
    cam->SetGvcpBehaviour(GVCP_READREG_CMD, {GvcpReply::Silent});
    // The stored 1234 makes a value that slipped through visible. The failed read must give 0,
    // neither 1234 nor the sentinel.
    cam->SetParameter(0x04, 1234);
    testing::internal::CaptureStderr();
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(client.ReadParam(ip(), PARAM_GAIN_B, &value, 0), CAM_ERR_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "ReadReg reports no time-out";
    EXPECT_EQ(value, 0u);

    ASSERT_TRUE(cam->WaitForGvcp(GVCP_READREG_CMD, 1000, 3));
    auto log = cam->GvcpLog();
    // The log covers all commands, so three entries also rule out any other traffic. The assertion
    // guards log[0] below as well.
    ASSERT_EQ(log.size(), 3u);
    // Equal bytes include the request id: a resend does not take a new one.
    for (const auto& p : log)
        EXPECT_EQ(p.bytes, log[0].bytes) << "the same packet each time";
}

// The client takes an acknowledge as success whatever its status says, so a caller cannot learn
// from the return code that the camera refused.
TEST_F(SimulatedCamera, ErrorAcknowledgeStillSucceeds)
{
    cam->SetGvcpBehaviour(GVCP_WRITEMEM_CMD, {GvcpReply::ErrorAck});
    cam->SetGvcpBehaviour(GVCP_READREG_CMD, {GvcpReply::ErrorAck});
    testing::internal::CaptureStderr();
    EXPECT_EQ(client.WriteMem(ip(), MEM_SNAPSHOT, 1), CAM_OK);
    char reply[COMMAND_ANSWER_BYTES] = {};
    EXPECT_EQ(client.ReadReg(ip(), ParamReadWord(0x0C, 0), reply), CAM_OK);
    uint32_t value = 99;
    EXPECT_EQ(client.ReadParam(ip(), PARAM_RESOLUTION, &value, 0), CAM_OK);
    EXPECT_EQ(value, 0u) << "an acknowledge without payload carries no value";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SimulatedCamera, ParametersRoundTripOnAChannel)
{
    EXPECT_EQ(client.WriteParam(ip(), PARAM_SATURATION, 77, 2), CAM_OK);
    // WriteParam returns without waiting for an answer, so the packet has to be seen at the camera
    // before its parameter is read.
    ASSERT_TRUE(cam->WaitForGvcp(GVCP_WRITEREG_CMD, 1000));
    EXPECT_EQ(cam->Parameter(0x05, 2), 77u);

    // Channel 2 is set and read, so a client that dropped the channel would not find the 500.
    cam->SetParameter(0x00, 500, 2);
    uint32_t value = 0;
    EXPECT_EQ(client.ReadParam(ip(), PARAM_EXPOSURE, &value, 2), CAM_OK);
    EXPECT_EQ(value, 500u);

    std::array<uint32_t, 19> block{};
    // Both ends of each word differ: word 1 is 0x010000A5, and swapping its bytes would give
    // 0xA5000001.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = 0x01000000u * uint32_t(i) + 0xA5;
    cam->SetParamBlock(block);
    uint32_t out[19] = {};
    EXPECT_EQ(client.ReadAllParams(ip(), out, 2), CAM_OK);
    // Unlike ReadParam, which decodes a big-endian value, ReadAllParams does no byte-order
    // conversion.
    EXPECT_EQ(std::memcmp(out, block.data(), sizeof out), 0) << "words are copied as they come";
}

} // namespace
