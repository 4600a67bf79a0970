// A raw-UDP subsession's source: each datagram of the socket's allowed
// sender is one frame.
#pragma once

#include <memory>

#include "rtsp/GroupsockHelper.h"
#include "rtsp/Media.h"

namespace tarvex::rtsp {

class BasicUDPSource : public FramedSource {
public:
    static BasicUDPSource* createNew(UsageEnvironment& env, Groupsock* inputGS);
    Groupsock* gs() const { return fInputGS; }

protected:
    BasicUDPSource(UsageEnvironment& env, Groupsock* inputGS);
    ~BasicUDPSource() override;

private:
    void doGetNextFrame() override;
    void doStopGettingFrames() override;
    static void incomingPacketHandler(void* clientData, int mask);
    void deliver(const uint8_t* data, unsigned size, const struct timeval& arrival);

    Groupsock* fInputGS;
    bool fReading = false;
    // Cleared when the source is deleted, which the sink's after-getting
    // function may do.
    std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};

} // namespace tarvex::rtsp
