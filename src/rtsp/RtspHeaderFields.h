// Parsers for the values of the RTSP answer headers whose fields the client
// uses: Session (id and timeout) and Transport (server port and source).
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvex::rtsp {

// "Session: <id>[;timeout=<seconds>]". The id is trimmed (empty when the
// value has none); the timeout counts only when it is a number below one
// day, and only as the first parameter.
struct SessionField {
    std::string_view id;
    bool haveTimeout = false;
    unsigned timeout = 0;
};
SessionField ParseSessionField(std::string_view value);

// "Transport: ...;server_port=a-b;source=<address>;...". serverPort is the
// first port of the last server_port with a port in 1..65534 (0: none);
// source the last source given, as a unicast address (network order), 0
// when there is none or it is no unicast IPv4 address.
struct TransportField {
    unsigned short serverPort = 0;
    uint32_t source = 0;
};
TransportField ParseTransportField(std::string_view value);

// A unicast IPv4 address in dotted form (network order); 0 for anything
// else (a name, a wildcard, broadcast or multicast).
uint32_t UnicastAddress(std::string_view text);

} // namespace tarvex::rtsp
