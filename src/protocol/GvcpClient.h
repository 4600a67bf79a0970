// CGvcpClient: GVCP commands to one camera over UDP port 3956, parameter
// access, and broadcast discovery with its result tables.
//
// Every operation opens its own socket and closes it before it returns; only
// the request counter and the discovery results outlive an operation. Each
// exchange holds the client's lock over its counter and destination, so
// commands from two threads take turns; the discovery tables have a lock of
// their own, so that a search on one thread and readers on others never
// see half an entry.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/UniqueFd.h"
#include "protocol/GvcpProtocol.h"
#include "tarvex.h"

namespace tarvex::protocol {

class CGvcpClient {
public:
    CGvcpClient();
    ~CGvcpClient();
    CGvcpClient(const CGvcpClient&) = delete;
    CGvcpClient& operator=(const CGvcpClient&) = delete;

    // --- commands (IP addresses in network byte order)

    // A new unbound UDP socket aimed at ip:3956 (m_DestAddr); invalid when
    // the socket cannot be created.
    platform::UniqueFd OpenSocket(uint32_t ip);

    // WRITEMEM; waits 0.5 s once for an answer. CAM_OK when none comes
    // ("select timeout" on stderr) or one arrives; CAM_ERR_FAILED when no
    // packet could be sent or a readable socket yields no datagram.
    CamStatus WriteMem(uint32_t ip, uint32_t addressWord, uint32_t value);

    // READREG, up to 3 attempts of 50 ms; the answer (at most 50 bytes)
    // goes into reply, which must hold COMMAND_ANSWER_BYTES bytes.
    CamStatus ReadReg(uint32_t ip, uint32_t addressWord, char* reply);

    // WRITEREG with the channel in bits 8-15 of the address word; no
    // acknowledge is awaited.
    CamStatus WriteReg(uint32_t ip, uint32_t addressWord, uint32_t value, uint32_t channel);

    // --- parameters (ParamIndex 0-23; 9 and out-of-range indices send nothing)
    CamStatus WriteParam(uint32_t ip, int index, uint32_t value, uint32_t channel);
    CamStatus ReadParam(uint32_t ip, int index, uint32_t* value, uint32_t channel);
    // Copies the 19 parameter words (bytes 8-83 of the answer, unconverted)
    // into out; out is left alone on failure.
    CamStatus ReadAllParams(uint32_t ip, uint32_t* out, uint32_t channel);

    // --- discovery
    // Clears the tables and searches every adapter that is up; the OR of
    // the adapters' results.
    CamStatus Search();
    // Broadcasts one discovery request on the subnet of adapterIp/mask and
    // records the answers (up to 10 waits of 1.5 s).
    CamStatus SearchOnAdapter(uint32_t adapterIp, uint32_t mask);
    // Stores the count and copies that many IPs (10 always suffice);
    // CAM_ERR_NULL_POINTER, with nothing written, when either is null.
    CamStatus GetSearchResult(uint32_t* count, uint32_t* ips) const;
    // CAM_ERR_FAILED for an index outside 0-9, then CAM_ERR_NULL_POINTER
    // for a null type (out left alone either way).
    CamStatus GetSearchResultType(int index, uint32_t* type) const;

    // Handles one received discovery answer of `length` bytes from source
    // S heard on adapter A; part of SearchOnAdapter. Bytes past `length`
    // are never read.
    void HandleDiscoveryAnswer(const uint8_t* data, size_t length, uint32_t sourceIp, uint32_t adapterIp);

    // --- result tables, as the connect exports read them
    int ResultCount() const;
    // Entries outside 0-9 read 0.
    uint32_t ResultIP(int index) const;
    uint32_t ResultType(int index) const;
    uint32_t ResultChannel(int index) const;
    // The adapter that heard the camera first, 0 for an unknown IP.
    uint32_t AdapterOfCamera(uint32_t cameraIp) const;
    std::map<uint32_t, uint32_t> AdapterMap() const;

    uint16_t RequestCounter() const { return m_wRequestId; }

private:
    uint16_t NextRequestId() { return m_wRequestId++; }
    void ClearResults();
    void Record(uint32_t ip, uint32_t type, uint32_t channel);

    std::mutex m_csExchange;  // held by every exchange, over the two fields below
    uint16_t m_wRequestId = 0;
    sockaddr_in m_DestAddr{};
    sockaddr_in m_FromAddr{};
    mutable std::mutex m_csResults;  // over the tables below
    int m_nResultCount = 0;
    uint32_t m_ResultIP[MAX_SEARCH_RESULTS]{};
    uint32_t m_ResultType[MAX_SEARCH_RESULTS]{};
    uint32_t m_ResultChannel[MAX_SEARCH_RESULTS]{};
    std::map<uint32_t, uint32_t> m_AdapterOfCamera;
};

} // namespace tarvex::protocol
