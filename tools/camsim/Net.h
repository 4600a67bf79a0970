// Small socket helpers of the simulated camera.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "platform/UniqueFd.h"

namespace tarvex::camsim {

using platform::UniqueFd;

// Dotted text to a network-order address; false for a bad text.
bool ParseIpv4(const std::string& text, in_addr& out);
std::string Ipv4Text(in_addr addr);
std::string Ipv4Text(uint32_t networkOrder);

sockaddr_in MakeSockAddr(in_addr addr, uint16_t port);

// UDP socket bound to addr:port (with SO_BROADCAST when asked); invalid on
// failure, with errno kept. A taken address:port fails.
UniqueFd BindUdp(in_addr addr, uint16_t port, bool broadcast = false);
// Asks for a receive buffer of the given size, past the system's cap where
// the process may (SO_RCVBUFFORCE), else as large as the cap allows.
void EnlargeReceiveBuffer(int fd, int bytes);
// Listening TCP socket with SO_REUSEADDR.
UniqueFd ListenTcp(in_addr addr, uint16_t port);

// Waits until fd is readable, at most ms; true when readable.
bool WaitReadable(int fd, int ms);

// Sends all of data on a stream socket (MSG_NOSIGNAL); false on failure.
bool SendAll(int fd, const void* data, size_t size);

// Local port a socket is bound to (host order), 0 on failure.
uint16_t LocalPort(int fd);

} // namespace tarvex::camsim
