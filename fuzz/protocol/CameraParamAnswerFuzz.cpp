// libFuzzer target: arbitrary datagrams as a camera's answers to the
// wireless camera's own readers (the parameter block of GetAllParam with the
// caches it refreshes, GetParam, GetLamp, ReadCtrlWord, WriteCtrlOnOff).
// The process moves into a network namespace of its own, where a responder
// on 127.0.0.1:3956 answers every request with the input's bytes, after a
// stranger on 127.0.0.2 has answered with other bytes when the input asks.
// Every output must hold exactly what the camera's answer says; the
// stranger's bytes must reach none.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "OwnNetwork.h"
#include "protocol/GvcpPacket.h"
#include "protocol/GvcpProtocol.h"
#include "wireless/Kova310W.h"

using namespace tarvex::protocol;

namespace {

constexpr uint32_t kCamera = 0x7F000001;   // host order
constexpr uint32_t kStranger = 0x7F000002;

std::mutex gMutex;
std::vector<uint8_t> gAnswer, gForged;
bool gStranger = false;

void Respond(int camera, int stranger)
{
    uint8_t request[2048];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (::recvfrom(camera, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &len) < 0)
            continue;
        std::lock_guard lock(gMutex);
        if (gStranger)
            ::sendto(stranger, gForged.data(), gForged.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        ::sendto(camera, gAnswer.data(), gAnswer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

CKOVA_310W& Camera()
{
    static CKOVA_310W* camera = [] {
        static DiscoveryRecord record{};
        auto* c = new CKOVA_310W(nullptr, &record);
        c->SetIP(htonl(kCamera));
        c->m_bStarted = 1;
        return c;
    }();
    return *camera;
}

// The word a one-register read gives for the answer: bytes 8-11 of the
// first 50, big-endian, with bytes that did not come read as 0.
uint32_t RegisterValue(const std::vector<uint8_t>& answer)
{
    uint8_t reply[COMMAND_ANSWER_BYTES] = {};
    std::memcpy(reply, answer.data(), std::min(answer.size(), sizeof reply));
    return ReadBigEndian32(reply, int(READREG_ANSWER_VALUE_OFFSET));
}

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

void CheckBlockRead(CKOVA_310W& camera, const std::vector<uint8_t>& answer)
{
    uint32_t values[PARAM_BLOCK_WORDS];
    std::memset(values, 0x5A, sizeof values);
    const CamStatus r = camera.GetAllParam(values);
    if (answer.size() < PARAM_BLOCK_MIN_ANSWER) {
        Check(r == CAM_ERR_FAILED);
        for (uint32_t v : values)
            Check(v == 0x5A5A5A5Au);
        return;
    }
    Check(r == CAM_OK);
    Check(std::memcmp(values, answer.data() + PARAM_BLOCK_OFFSET, sizeof values) == 0);
    Check(camera.m_nParamExposure == ntohl(values[0]));
    Check(camera.m_nParamContrast == ntohl(values[4]));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzznet::EnterOwnNetwork();
    std::thread(Respond, fuzznet::BoundUdp(kCamera, GVCP_PORT), fuzznet::BoundUdp(kStranger, 0)).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1500)
        return 0;
    // The first byte picks the reader (low 3 bits) and whether a stranger
    // answers first (bit 3); the rest is the camera's answer. The stranger
    // sends the same bytes inverted, never shorter than a parameter block.
    const unsigned op = data[0] & 7;
    const std::vector<uint8_t> answer(data + 1, data + size);
    {
        std::lock_guard lock(gMutex);
        gAnswer = answer;
        gForged.assign(std::max(answer.size(), PARAM_BLOCK_MIN_ANSWER), 0);
        for (size_t i = 0; i < answer.size(); ++i)
            gForged[i] = uint8_t(~answer[i]);
        gStranger = (data[0] & 8) != 0;
    }
    CKOVA_310W& camera = Camera();
    uint32_t value = 0xA5A5A5A5u;
    switch (op) {
    case 0:
        CheckBlockRead(camera, answer);
        break;
    case 1:
        value = PARAM_SATURATION;
        Check(camera.GetParam(&value) == CAM_OK);
        Check(value == RegisterValue(answer));
        break;
    case 2:
        Check(camera.GetLamp(int32_t(data[0] >> 4), &value) == CAM_OK);
        Check(value == RegisterValue(answer));
        break;
    case 3:
        Check(camera.ReadCtrlWord(&value) == CAM_OK);
        Check(value == RegisterValue(answer));
        break;
    default:
        // A write succeeds on any answer of at least one byte.
        Check(camera.WriteCtrlOnOff((data[0] & 16) != 0) == (answer.empty() ? CAM_ERR_FAILED : CAM_OK));
        break;
    }
    return 0;
}
