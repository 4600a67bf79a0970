// Datagram sockets of a subsession and socket-buffer sizing.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "rtsp/UsageEnvironment.h"

// One owned, non-blocking UDP socket bound to a local port, with the address
// that datagrams sent on it go to.
class Groupsock {
public:
    // Binds to port (host order; 0: any). Check socketNum() >= 0.
    Groupsock(UsageEnvironment& env, uint16_t port);
    ~Groupsock();
    Groupsock(const Groupsock&) = delete;
    Groupsock& operator=(const Groupsock&) = delete;

    int socketNum() const { return fSocketNum; }
    uint16_t portNum() const { return fPort; } // host order

    // Where output() sends (address in network order, port in host order).
    void changeDestination(uint32_t address, uint16_t port);
    bool hasDestination() const { return fDestPort != 0; }
    bool output(const uint8_t* data, unsigned size);

private:
    UsageEnvironment& fEnv;
    int fSocketNum = -1;
    uint16_t fPort = 0;
    uint32_t fDestAddress = 0;
    uint16_t fDestPort = 0;
};

unsigned getReceiveBufferSize(UsageEnvironment& env, int socket);
unsigned getSendBufferSize(UsageEnvironment& env, int socket);
// Each keeps a larger buffer that the socket already has; otherwise asks for
// requestedSize, settling for the largest size the system grants, and
// returns the size the socket has afterwards.
unsigned increaseReceiveBufferTo(UsageEnvironment& env, int socket, unsigned requestedSize);
unsigned increaseSendBufferTo(UsageEnvironment& env, int socket, unsigned requestedSize);
