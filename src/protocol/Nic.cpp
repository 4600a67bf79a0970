// CNIC: the driver channel.
#include "protocol/Nic.h"

#include <utility>

CNIC::CNIC(std::unique_ptr<tarvex::protocol::INicDevice> device) : m_device(std::move(device)) {}
CNIC::~CNIC() = default;

CamStatus CNIC::WriteReg(const NicTarget*, uint32_t, uint32_t) { return CAM_ERR_FAILED; }
CamStatus CNIC::WriteRegs(const NicTarget*, const uint32_t*, const uint32_t*, uint32_t) { return CAM_ERR_FAILED; }
CamStatus CNIC::ReadReg(const NicTarget*, uint32_t, uint32_t*) { return CAM_ERR_FAILED; }
CamStatus CNIC::WriteMemory(const NicTarget*, const uint8_t*, uint32_t, uint32_t) { return CAM_ERR_FAILED; }
CamStatus CNIC::ReadPacket(int) { return CAM_OK; }
CamStatus CNIC::DispatchPacket(const uint8_t*) { return CAM_ERR_PORT_NOT_FOUND; }
int CNIC::ParsePacketWords(const uint8_t*, uint16_t words[3])
{
    words[0] = words[1] = words[2] = 0;
    return 0;
}
