// A raw-UDP subsession's source: each datagram is one frame.
#pragma once

#include <vector>

#include "rtsp/GroupsockHelper.h"
#include "rtsp/Media.h"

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

    Groupsock* fInputGS;
    bool fReading = false;
};
