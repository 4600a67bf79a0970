#include "wireless/EnlargeSocketBuffers.h"

#include "rtsp/BasicUDPSource.h"
#include "rtsp/GroupsockHelper.h"
#include "rtsp/MediaSession.h"
#include "rtsp/RTCP.h"
#include "rtsp/RTPSource.h"

void EnlargeSocketBuffers(UsageEnvironment& env, MediaSubsession& subsession)
{
    if (tarvex::rtsp::RTPSource* rtp = subsession.rtpSource()) {
        if (tarvex::rtsp::Groupsock* gs = rtp->RTPgs()) {
            increaseReceiveBufferTo(env, gs->socketNum(), SOCKET_BUFFER_SIZE);
            increaseSendBufferTo(env, gs->socketNum(), SOCKET_BUFFER_SIZE);
        }
        if (tarvex::rtsp::RTCPInstance* rtcp = subsession.rtcpInstance()) {
            if (tarvex::rtsp::Groupsock* gs = rtcp->RTCPgs())
                increaseSendBufferTo(env, gs->socketNum(), SOCKET_BUFFER_SIZE);
        }
        return;
    }
    // Raw UDP: the read source reads its socket directly.
    if (subsession.readSource() != nullptr && subsession.rtpGroupsock() != nullptr)
        increaseReceiveBufferTo(env, subsession.rtpGroupsock()->socketNum(), SOCKET_BUFFER_SIZE);
}
