// Socket buffers of an initiated subsession, enlarged for large frames.
#pragma once

class UsageEnvironment;
class MediaSubsession;

constexpr unsigned SOCKET_BUFFER_SIZE = 0x1E00000; // 30 MiB

// RTP source: the RTP socket's receive and send buffers, and the RTCP
// socket's send buffer; raw UDP: that socket's receive buffer. Each to
// SOCKET_BUFFER_SIZE, or the largest size the system grants.
void EnlargeSocketBuffers(UsageEnvironment& env, MediaSubsession& subsession);
