// libFuzzer target: arbitrary datagrams as a camera's answers to GVCP
// commands. The process moves into a network namespace of its own, where a
// responder thread on 127.0.0.1:3956 answers every request with the input's
// bytes; the commands read their answers into buffers of exactly the size
// their callers provide.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "OwnNetwork.h"
#include "protocol/CtrlCamera.h"
#include "protocol/GvcpClient.h"
#include "protocol/GvcpProtocol.h"

using namespace tarvex::protocol;

namespace {

std::mutex gMutex;
std::vector<uint8_t> gAnswer;
unsigned gAnswerCopies = 1;
constexpr uint32_t kCamera = 0x7F000001; // host order

void Respond(int fd)
{
    uint8_t request[2048];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            continue;
        std::vector<uint8_t> answer;
        unsigned copies;
        {
            std::lock_guard lock(gMutex);
            answer = gAnswer;
            copies = gAnswerCopies;
        }
        for (unsigned i = 0; i < copies; ++i)
            ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Our own namespace: port 3956 on its loopback is no one else's.
    fuzznet::EnterOwnNetwork();
    std::thread(Respond, fuzznet::BoundUdp(kCamera, GVCP_PORT)).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the command (low 3 bits) and how many copies of
    // the answer come back (bits 3-4); the rest is the answer.
    const unsigned op = data[0] & 7;
    {
        std::lock_guard lock(gMutex);
        gAnswer.assign(data + 1, data + size);
        gAnswerCopies = 1 + ((data[0] >> 3) & 3);
    }
    static CGvcpClient client;
    static CtrlCamera ctrl;
    const uint32_t ip = htonl(kCamera);
    switch (op) {
    case 0: {
        std::unique_ptr<char[]> reply(new char[COMMAND_ANSWER_BYTES]);
        client.ReadReg(ip, ParamReadWord(3, 0), reply.get());
        break;
    }
    case 1: {
        uint32_t value = 0;
        client.ReadParam(ip, data[0] >> 5, &value, 0);
        break;
    }
    case 2: {
        std::unique_ptr<uint32_t[]> out(new uint32_t[PARAM_BLOCK_WORDS]);
        client.ReadAllParams(ip, out.get(), 1);
        break;
    }
    case 3:
        client.WriteMem(ip, MEM_SNAPSHOT, 1);
        break;
    case 4: {
        std::unique_ptr<char[]> reply(new char[COMMAND_ANSWER_BYTES]);
        ctrl.ReadReg(kCamera, ParamReadWord(5, 0), reply.get());
        break;
    }
    case 5:
        ctrl.WriteReg(kCamera, ParamWriteWord(5, 0), 7);
        break;
    case 6: {
        uint32_t value = 0;
        client.ReadParam(ip, 9 + (data[0] >> 5), &value, 2);
        break;
    }
    default:
        client.WriteParam(ip, data[0] >> 5, 1, 0); // no answer is awaited
        break;
    }
    return 0;
}
