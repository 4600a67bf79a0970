// The few UDP steps every GVCP exchange is made of. Each exchange owns its
// socket (UniqueFd) and closes it on every way out.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/UniqueFd.h"

namespace tarvex::protocol {

class GvcpPacket;

// AF_INET, the address (network order) and the port (host order).
sockaddr_in MakeSockAddr(uint32_t ipNetworkOrder, uint16_t port);

// A new UDP socket (close-on-exec); invalid when it cannot be created.
platform::UniqueFd OpenUdpSocket();

// Sends the 16 bytes once; true when they left.
bool SendPacket(int fd, const GvcpPacket& packet, const sockaddr_in& dest);

enum class WaitResult { Readable, Timeout, Failed };

// Waits at most timeoutMs for the socket to become readable. A wait broken
// by a signal, or a socket reported in error, counts as Failed.
WaitResult WaitReadable(int fd, int timeoutMs);

// Receives one datagram of at most capacity bytes; its source goes into
// *from when from is given. Returns the byte count, or -1 on a failed
// receive (soft errors ETIMEDOUT/EINTR/EAGAIN included).
ssize_t ReceiveDatagram(int fd, void* buffer, size_t capacity, sockaddr_in* from);

// Writes "select timeout" through perror, once per call.
void ReportSelectTimeout();

// Where an answer goes and what came: at most capacity bytes into buffer;
// received is the answer's byte count, or -1 for a receive that failed.
struct AnswerBuffer {
    void* buffer;
    size_t capacity;
    ssize_t received = -1;
};

// Waits at most waitMs for a datagram from peer's address and
// receives it into answer. Datagrams from any other sender are read and
// dropped, and the wait goes on to the same end. Readable once the peer's
// datagram is in (or a receive failed); Timeout when the time ran out.
WaitResult AwaitAnswer(int fd, const sockaddr_in& peer, int waitMs, AnswerBuffer& answer);

// Up to `tries` attempts: each sends the packet and, when the send worked,
// waits at most waitMs for the answer from dest (AwaitAnswer). True as soon
// as one attempt has it. With reportTimeouts, every wait that times out
// writes "select timeout".
bool SendUntilAnswered(int fd, const GvcpPacket& packet, const sockaddr_in& dest, int tries, int waitMs,
                       bool reportTimeouts, AnswerBuffer& answer);

// One register read: the read of addressWord under requestId, sent to dest
// until answered (SendUntilAnswered, timeouts not written out). The answer's
// first COMMAND_ANSWER_BYTES go into reply, or nowhere when reply is null.
// True once the camera answered, whatever the receive yielded.
bool ExchangeReadReg(int fd, uint16_t requestId, uint32_t addressWord, const sockaddr_in& dest, int tries, int waitMs,
                     char* reply);

} // namespace tarvex::protocol
