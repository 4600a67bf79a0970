#include "protocol/GvcpProtocol.h"

namespace tarvex::protocol {

std::optional<uint8_t> ParamIdOf(int index)
{
    // Index 9 has no id (0xFF marks it); 14/18 share 0x17, 15/19/20 share 0x18.
    static constexpr uint8_t kIds[PARAM_INDEX_COUNT] = {
        0x00, 0x03, 0x1E, 0x04, 0x02, 0x08, 0x06, 0x05, 0x0A, 0xFF, 0x01, 0x07,
        0x15, 0x16, 0x17, 0x18, 0x09, 0x0C, 0x17, 0x18, 0x18, 0x28, 0x29, 0x2A,
    };
    if (index < 0 || index >= PARAM_INDEX_COUNT || index == 9)
        return std::nullopt;
    return kIds[index];
}

} // namespace tarvex::protocol
