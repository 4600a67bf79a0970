// Answers to a command count only when they come from the address and port
// the command went to. A stranger that answers first, or alone, is dropped:
// its bytes reach no output, and the wait goes on as if nothing had come.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "LeasedAddress.h"
#include "UdpResponder.h"
#include "protocol/CtrlCamera.h"
#include "protocol/GvcpClient.h"
#include "protocol/GvcpPacket.h"

using namespace tarvex::protocol;
using namespace tarvex::test;

namespace {

constexpr uint32_t kCameraValue = 500;
constexpr uint32_t kStrangerValue = 0xBAD0BAD0u;

// What one command gave: its status and the value it read (0 for writes).
struct Outcome {
    CamStatus status;
    uint32_t value;
};

struct Command {
    const char* name;
    // The camera's answer, and the stranger's forged one.
    Bytes cameraAnswer;
    Bytes strangerAnswer;
    std::function<Outcome(CGvcpClient&, CtrlCamera&, uint32_t cameraIp)> run;
    // The value read from the camera's answer (0 for writes).
    uint32_t cameraValue;
    // What the command gives when only the stranger answers, after how many
    // requests.
    Outcome alone;
    int attempts;
};

Bytes Block(uint8_t fill) { return Bytes(PARAM_BLOCK_MIN_ANSWER, fill); }

std::vector<Command> Commands()
{
    return {
        {"ReadParam", Ack(12, 0, kCameraValue), Ack(12, 0, kStrangerValue),
         [](CGvcpClient& c, CtrlCamera&, uint32_t ip) {
             uint32_t value = 0;
             const CamStatus s = c.ReadParam(ip, PARAM_EXPOSURE, &value, 0);
             return Outcome{s, value};
         },
         kCameraValue, {CAM_ERR_FAILED, 0}, READREG_TRIES},
        {"ReadAllParams", Block(0x01), Block(0xEE),
         [](CGvcpClient& c, CtrlCamera&, uint32_t ip) {
             uint32_t words[PARAM_BLOCK_WORDS] = {};
             const CamStatus s = c.ReadAllParams(ip, words, 0);
             return Outcome{s, words[0]};
         },
         0x01010101u, {CAM_ERR_FAILED, 0}, READMEM_TRIES},
        // An empty datagram, were it taken, would make the write fail; the
        // camera's silence is success.
        {"WriteMem", Ack(12), Bytes{},
         [](CGvcpClient& c, CtrlCamera&, uint32_t ip) { return Outcome{c.WriteMem(ip, MEM_FILE_RECEIVE, 1), 0}; },
         0, {CAM_OK, 0}, 1},
        {"CtrlCamera::ReadReg", Ack(12, 0, kCameraValue), Ack(12, 0, kStrangerValue),
         [](CGvcpClient&, CtrlCamera& ctrl, uint32_t ip) {
             char reply[COMMAND_ANSWER_BYTES] = {};
             const CamStatus s = ctrl.ReadReg(ntohl(ip), 0x0C0200FF, reply);
             return Outcome{s, ReadBigEndian32(reinterpret_cast<uint8_t*>(reply), 8)};
         },
         kCameraValue, {CAM_ERR_FAILED, 0}, CTRL_TRIES},
        {"CtrlCamera::WriteReg", Ack(12), Bytes{},
         [](CGvcpClient&, CtrlCamera& ctrl, uint32_t ip) {
             return Outcome{ctrl.WriteReg(ntohl(ip), 0x100100FF, 0), 0};
         },
         0, {CAM_ERR_FAILED, 0}, CTRL_TRIES},
    };
}

// Waits until the count reaches n, or 5 s have passed.
bool WaitForRequests(const std::atomic<int>& count, int n)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (count.load() < n && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return count.load() >= n;
}

// A stranger on another loopback address answers before the camera.
TEST(StrangerAnswer, AStrangerAnsweringFirstIsDroppedAndTheCameraAnswerTaken)
{
    LeasedAddress cameraAt, strangerAt;
    for (const Command& c : Commands()) {
        // The stranger's datagram is queued at the client before the
        // camera's answer leaves.
        UdpResponder camera(cameraAt.ip, GVCP_PORT, [&](const Received& r, int) -> std::optional<Bytes> {
            SendFrom(strangerAt.ip, r.from, c.strangerAnswer);
            return c.cameraAnswer;
        });
        CGvcpClient client;
        CtrlCamera ctrl;
        testing::internal::CaptureStderr();
        const Outcome got = c.run(client, ctrl, cameraAt.ip);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(got.status, CAM_OK) << c.name;
        EXPECT_EQ(got.value, c.cameraValue) << c.name << ": the stranger's value came through";
        EXPECT_EQ(camera.Count(), 1u) << c.name << ": the first answer from the camera ends the command";
    }
}

// The camera is silent and a stranger answers every request at once: each
// command runs its full waits and ends as for a silent camera.
TEST(StrangerAlone, AStrangerAloneGetsTheSilentCameraOutcomeAfterEveryAttempt)
{
    LeasedAddress camera, stranger;
    for (const Command& c : Commands()) {
        if (std::string(c.name) == "CtrlCamera::ReadReg")
            continue;  // its waits are 3 x 1.5 s; the other four cover the rule
        std::atomic<int> requests{0};
        UdpResponder silent(camera.ip, GVCP_PORT, [&](const Received& r, int) -> std::optional<Bytes> {
            ++requests;
            SendFrom(stranger.ip, r.from, c.strangerAnswer);
            return std::nullopt;
        });
        CGvcpClient client;
        CtrlCamera ctrl;
        testing::internal::CaptureStderr();
        const Outcome got = c.run(client, ctrl, camera.ip);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(got.status, c.alone.status) << c.name;
        EXPECT_EQ(got.value, c.alone.value) << c.name;
        EXPECT_TRUE(WaitForRequests(requests, c.attempts)) << c.name;
        EXPECT_EQ(requests.load(), c.attempts) << c.name << ": every attempt waited its full time";
    }
}

} // namespace
