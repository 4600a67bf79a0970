// libFuzzer target: a run of discovery answers as SearchOnAdapter hands
// them over, each held in a buffer of exactly its length, from sources the
// input picks. The result tables stay within their ten entries and read
// back through the accessors the connect exports use.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "protocol/GvcpClient.h"

using tarvex::protocol::CGvcpClient;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CGvcpClient client;
    const uint32_t adapter = htonl(0x7F000001);
    // Each answer: a source byte (127.0.0.<n>), a 16-bit little-endian
    // length, then that many bytes (fewer at the end of the input).
    size_t pos = 0;
    while (pos + 3 <= size) {
        const uint32_t source = htonl(0x7F000000u | data[pos]);
        size_t length = size_t(data[pos + 1]) | size_t(data[pos + 2]) << 8;
        pos += 3;
        if (length > size - pos)
            length = size - pos;
        std::unique_ptr<uint8_t[]> answer(new uint8_t[length ? length : 1]);
        for (size_t i = 0; i < length; ++i)
            answer[i] = data[pos + i];
        client.HandleDiscoveryAnswer(length ? answer.get() : nullptr, length, source, adapter);
        pos += length;
    }

    const int count = client.ResultCount();
    if (count < 0 || count > MAX_SEARCH_RESULTS)
        __builtin_trap();
    uint32_t n = 0;
    std::unique_ptr<uint32_t[]> ips(new uint32_t[MAX_SEARCH_RESULTS]);
    client.GetSearchResult(&n, ips.get());
    for (int i = -1; i <= MAX_SEARCH_RESULTS; ++i) {
        uint32_t type = 0;
        client.GetSearchResultType(i, &type);
        const uint32_t ip = client.ResultIP(i);
        if (i >= 0 && i < int(n) && client.AdapterOfCamera(ip) != adapter)
            __builtin_trap(); // a recorded camera without its adapter
        (void)client.ResultType(i);
        (void)client.ResultChannel(i);
    }
    return 0;
}
