#include "rtsp/BasicUDPSource.h"

#include <cstring>

namespace tarvex::rtsp {

BasicUDPSource* BasicUDPSource::createNew(UsageEnvironment& env, Groupsock* inputGS)
{
    return new BasicUDPSource(env, inputGS);
}

BasicUDPSource::BasicUDPSource(UsageEnvironment& env, Groupsock* inputGS) : FramedSource(env), fInputGS(inputGS) {}

BasicUDPSource::~BasicUDPSource()
{
    *fAlive = false;
    // The scheduler holds a raw pointer to this source, so the handler must be gone before the
    // object is.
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
    self->fInputGS->readDatagrams(
        [](void* cd, const uint8_t* data, unsigned size, const struct timeval& arrival) {
            auto* source = static_cast<BasicUDPSource*>(cd);
            // Nobody asking now (the sink stopped): the datagram is dropped.
            if (!source->isCurrentlyAwaitingData())
                return true;
            // This copy of the flag outlives the source, which deliver() may delete; it is tested
            // first so that a deleted source is not touched.
            const std::shared_ptr<bool> alive = source->fAlive;
            source->deliver(data, size, arrival);
            return *alive && source->isCurrentlyAwaitingData();
        },
        self);
}

void BasicUDPSource::deliver(const uint8_t* data, unsigned size, const struct timeval& arrival)
{
    // With room for 1000 bytes, a 1400-byte datagram gives a frame of 1000 and 400 truncated.
    const unsigned room = fMaxSize;
    fFrameSize = size < room ? size : room;
    fNumTruncatedBytes = size - fFrameSize;
    if (fFrameSize > 0)
        std::memcpy(fTo, data, fFrameSize);
    fPresentationTime = arrival;
    // Comes last, since the sink may ask for the next frame or delete this source inside the call.
    FramedSource::afterGetting(this);
}

} // namespace tarvex::rtsp
