#include "protocol/CtrlCamera.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "protocol/GvcpPacket.h"
#include "protocol/GvcpProtocol.h"
#include "protocol/GvcpSocket.h"

namespace tarvex::protocol {

CtrlCamera::CtrlCamera() = default;

CtrlCamera::~CtrlCamera() = default;

platform::UniqueFd CtrlCamera::OpenSocket(uint32_t ipHostOrder)
{
    // MakeSockAddr takes the address in network order, hence htonl.
    m_DestAddr = MakeSockAddr(htonl(ipHostOrder), GVCP_PORT);
    platform::UniqueFd fd = OpenUdpSocket();
    if (!fd)
        return fd;
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    return fd;
}

CamStatus CtrlCamera::ReadReg(uint32_t ipHostOrder, uint32_t addressWord, char* reply)
{
    platform::UniqueFd fd = OpenSocket(ipHostOrder);
    const uint16_t id = NextRequestId();
    return ExchangeReadReg(fd.get(), id, addressWord, m_DestAddr, CTRL_TRIES, CTRL_READ_WAIT_MS, reply) ? CAM_OK
                                                                                                      : CAM_ERR_FAILED;
}

CamStatus CtrlCamera::WriteReg(uint32_t ipHostOrder, uint32_t addressWord, uint32_t value)
{
    platform::UniqueFd fd = OpenSocket(ipHostOrder);
    GvcpPacket packet = GvcpPacket::WriteReg(NextRequestId(), addressWord, value);
    uint8_t bytes[COMMAND_ANSWER_BYTES] = {};
    AnswerBuffer answer{bytes, sizeof bytes};
    if (!SendUntilAnswered(fd.get(), packet, m_DestAddr, CTRL_TRIES, CTRL_WRITE_WAIT_MS, true, answer))
        return CAM_ERR_FAILED;
    return answer.received > 0 ? CAM_OK : CAM_ERR_FAILED;
}

} // namespace tarvex::protocol
