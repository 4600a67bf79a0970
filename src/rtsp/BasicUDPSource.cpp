#include "rtsp/BasicUDPSource.h"

#include <sys/socket.h>
#include <sys/time.h>

BasicUDPSource* BasicUDPSource::createNew(UsageEnvironment& env, Groupsock* inputGS)
{
    return new BasicUDPSource(env, inputGS);
}

BasicUDPSource::BasicUDPSource(UsageEnvironment& env, Groupsock* inputGS) : FramedSource(env), fInputGS(inputGS) {}

BasicUDPSource::~BasicUDPSource()
{
    doStopGettingFrames();
}

void BasicUDPSource::doGetNextFrame()
{
    if (!fReading && fInputGS != nullptr && fInputGS->socketNum() >= 0) {
        envir().taskScheduler().turnOnBackgroundReadHandling(fInputGS->socketNum(), &incomingPacketHandler, this);
        fReading = true;
    }
}

void BasicUDPSource::doStopGettingFrames()
{
    if (fReading && fInputGS != nullptr)
        envir().taskScheduler().turnOffBackgroundReadHandling(fInputGS->socketNum());
    fReading = false;
}

void BasicUDPSource::incomingPacketHandler(void* clientData, int)
{
    auto* self = static_cast<BasicUDPSource*>(clientData);
    if (!self->isCurrentlyAwaitingData()) {
        self->doStopGettingFrames(); // read again once asked
        return;
    }
    uint8_t scratch[1];
    uint8_t* to = self->fMaxSize > 0 ? self->fTo : scratch;
    const size_t room = self->fMaxSize > 0 ? self->fMaxSize : 0;
    const ssize_t n = ::recv(self->fInputGS->socketNum(), to, room, MSG_TRUNC);
    if (n < 0)
        return;
    const size_t size = static_cast<size_t>(n);
    self->fFrameSize = static_cast<unsigned>(size < room ? size : room);
    self->fNumTruncatedBytes = static_cast<unsigned>(size - self->fFrameSize);
    gettimeofday(&self->fPresentationTime, nullptr);
    FramedSource::afterGetting(self);
}
