// A sink that pulls whole frames from a subsession's source into its own
// buffer and hands each one to a frame handler, which reads it in place.
#pragma once

#include <sys/time.h>

#include "rtsp/Media.h"

// The frame is the sink's buffer: copy what is kept before returning, since
// the next frame is read into the same buffer.
using frameHandlerFunc = void(void* clientData, unsigned char* frame, unsigned frameSize,
                              struct timeval presentationTime);

class FrameTapSink : public MediaSink {
public:
    // NULL when the buffer cannot be had.
    static FrameTapSink* createNew(UsageEnvironment& env, unsigned bufferSize);

    // A null handler detaches the tap: frames are still pulled, and dropped.
    void setFrameHandler(void* clientData, frameHandlerFunc* handler);

    unsigned bufferSize() const { return fBufferSize; }

protected:
    FrameTapSink(UsageEnvironment& env, unsigned char* buffer, unsigned bufferSize);
    ~FrameTapSink() override;

    Boolean continuePlaying() override;
    static void afterGettingFrame(void* clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                  struct timeval presentationTime, unsigned durationInMicroseconds);
    virtual void afterGettingFrame(unsigned frameSize, unsigned numTruncatedBytes, struct timeval presentationTime);

private:
    frameHandlerFunc* fFrameHandler = nullptr;
    void* fFrameHandlerClientData = nullptr;
    unsigned char* fBuffer;
    unsigned fBufferSize;
};
