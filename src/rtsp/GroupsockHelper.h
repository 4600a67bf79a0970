// Datagram sockets of a subsession and socket-buffer sizing.
#pragma once

#include <netinet/in.h>

#include <sys/time.h>

#include <cstdint>
#include <memory>

#include "rtsp/UsageEnvironment.h"

namespace tarvex::rtsp {

// What a reader of a Groupsock does with one datagram. The bytes stay valid
// until it returns. False: stop reading (the reader, or the socket, may be
// gone).
using DatagramHandler = bool(void* clientData, const uint8_t* data, unsigned size, const struct timeval& arrival);

// One owned, non-blocking UDP socket bound to a local port, with the address
// that datagrams sent on it go to and the addresses it takes datagrams
// from.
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

    // The senders (addresses in network order, any port) whose datagrams
    // are taken: the peer the session talks to, and another address of the
    // same peer (0: none). Until one is set, none is taken.
    void setAllowedSenders(uint32_t peer, uint32_t otherAddressOfPeer = 0)
    {
        fAllowedSender = peer;
        fOtherAllowedSender = peer != 0 ? otherAddressOfPeer : 0;
    }
    bool allowsSender(uint32_t address) const
    {
        return address != 0 && (address == fAllowedSender || address == fOtherAllowedSender);
    }

    // Reads every datagram waiting on the socket, a batch at a time (one
    // recvmmsg call each) into buffers allocated once, until none is left or
    // maxDatagrams have been read. Each datagram of an allowed sender that
    // fits a buffer (kDatagramBytes) goes to handler, in the order they came;
    // any other is dropped unseen. Once handler returns false, nothing more
    // is read and this object is not touched again. Returns the datagrams
    // handed over.
    static constexpr unsigned kDatagramBytes = 65536;
    unsigned readDatagrams(DatagramHandler* handler, void* clientData, unsigned maxDatagrams = 256);
    // Datagrams dropped so far because another address sent them.
    uint64_t datagramsFromOthers() const { return fFromOthers; }

private:
    struct ReadBatch;

    UsageEnvironment& fEnv;
    int fSocketNum = -1;
    uint16_t fPort = 0;
    uint32_t fDestAddress = 0;
    uint16_t fDestPort = 0;
    uint32_t fAllowedSender = 0;
    uint32_t fOtherAllowedSender = 0;
    uint64_t fFromOthers = 0;
    std::unique_ptr<ReadBatch> fBatch;
};

unsigned getReceiveBufferSize(UsageEnvironment& env, int socket);
unsigned getSendBufferSize(UsageEnvironment& env, int socket);

} // namespace tarvex::rtsp

// Each keeps a larger buffer that the socket already has; otherwise asks for
// requestedSize, settling for the largest size the system grants, and
// returns the size the socket has afterwards.
unsigned increaseReceiveBufferTo(UsageEnvironment& env, int socket, unsigned requestedSize);
unsigned increaseSendBufferTo(UsageEnvironment& env, int socket, unsigned requestedSize);
