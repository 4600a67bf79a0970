// CtrlCamera: a small GVCP register client with longer waits than
// CGvcpClient, used for the camera's control words. IP addresses are given
// in host byte order.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "platform/UniqueFd.h"
#include "tarvex.h"

namespace tarvex::protocol {

class CtrlCamera {
public:
    CtrlCamera();
    virtual ~CtrlCamera();
    CtrlCamera(const CtrlCamera&) = delete;
    CtrlCamera& operator=(const CtrlCamera&) = delete;

    // A new UDP socket with broadcasting on, aimed at ip:3956 (host order).
    platform::UniqueFd OpenSocket(uint32_t ipHostOrder);

    // READREG, up to 3 attempts of 1.5 s; the answer (at most 50 bytes)
    // goes into reply, which must hold COMMAND_ANSWER_BYTES bytes.
    CamStatus ReadReg(uint32_t ipHostOrder, uint32_t addressWord, char* reply);

    // WRITEREG, up to 3 attempts of 0.5 s ("select timeout" for each
    // time-out); CAM_OK once an answer of at least one byte arrives.
    CamStatus WriteReg(uint32_t ipHostOrder, uint32_t addressWord, uint32_t value);

    uint16_t RequestCounter() const { return m_wRequestId; }

private:
    uint16_t NextRequestId() { return m_wRequestId++; }

    uint16_t m_wRequestId = 0;
    sockaddr_in m_DestAddr{};
};

} // namespace tarvex::protocol
