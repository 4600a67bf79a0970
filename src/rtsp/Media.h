// Media objects: the common base, frame sources and sinks.
#pragma once

#include <sys/time.h>

#include "rtsp/UsageEnvironment.h"

class Medium {
public:
    // Deletes the medium (null: nothing).
    static void close(Medium* medium);

    UsageEnvironment& envir() const { return fEnviron; }

    virtual Boolean isSource() const { return False; }
    virtual Boolean isSink() const { return False; }
    virtual Boolean isRTCPInstance() const { return False; }
    virtual Boolean isRTSPClient() const { return False; }
    virtual Boolean isMediaSession() const { return False; }

    Medium(const Medium&) = delete;
    Medium& operator=(const Medium&) = delete;

protected:
    explicit Medium(UsageEnvironment& env);
    virtual ~Medium();

    TaskToken& nextTask() { return fNextTask; }

private:
    UsageEnvironment& fEnviron;
    TaskToken fNextTask = nullptr;
};

class MediaSink;

namespace tarvex::rtsp {

class MediaSource : public Medium {
public:
    Boolean isSource() const override { return True; }
    virtual Boolean isFramedSource() const { return False; }

protected:
    explicit MediaSource(UsageEnvironment& env) : Medium(env) {}
};

} // namespace tarvex::rtsp

class FramedSource : public tarvex::rtsp::MediaSource {
public:
    using afterGettingFunc = void(void* clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                  struct timeval presentationTime, unsigned durationInMicroseconds);
    using onCloseFunc = void(void* clientData);

    // Asks for the next frame, to be written to `to` (at most maxSize bytes).
    // afterGettingFunc is called from the event loop once it is there;
    // onCloseFunc when the source has ended.
    void getNextFrame(unsigned char* to, unsigned maxSize, afterGettingFunc* afterGettingFunc,
                      void* afterGettingClientData, onCloseFunc* onCloseFunc,
                      void* onCloseClientData);

    static void handleClosure(void* clientData);
    void handleClosure();
    void stopGettingFrames();

    Boolean isFramedSource() const override { return True; }
    Boolean isCurrentlyAwaitingData() const { return fIsCurrentlyAwaitingData; }

    // Hands the frame in fTo..fFrameSize to the one who asked for it.
    static void afterGetting(FramedSource* source);

    // The sink that currently plays this source (kept so that neither side
    // is left with a dangling pointer when the other goes first).
    MediaSink* consumer() const { return fConsumer; }
    void setConsumer(MediaSink* sink) { fConsumer = sink; }

protected:
    explicit FramedSource(UsageEnvironment& env) : tarvex::rtsp::MediaSource(env) {}
    ~FramedSource() override;

    virtual void doGetNextFrame() = 0;
    virtual void doStopGettingFrames() {}

    unsigned char* fTo = nullptr;
    unsigned fMaxSize = 0;
    unsigned fFrameSize = 0;
    unsigned fNumTruncatedBytes = 0;
    struct timeval fPresentationTime = {0, 0};
    unsigned fDurationInMicroseconds = 0;

private:
    afterGettingFunc* fAfterGettingFunc = nullptr;
    void* fAfterGettingClientData = nullptr;
    onCloseFunc* fOnCloseFunc = nullptr;
    void* fOnCloseClientData = nullptr;
    Boolean fIsCurrentlyAwaitingData = False;
    MediaSink* fConsumer = nullptr;
};

class MediaSink : public Medium {
public:
    using afterPlayingFunc = void(void* clientData);

    // Starts pulling frames from source; False (with the result message set)
    // when the source does not suit or the sink is already playing.
    Boolean startPlaying(tarvex::rtsp::MediaSource& source, afterPlayingFunc* afterFunc, void* afterClientData);
    virtual void stopPlaying();

    Boolean isSink() const override { return True; }
    FramedSource* source() const { return fSource; }

    // Called by a source that is being deleted under a playing sink.
    void sourceGone() { fSource = nullptr; }

protected:
    explicit MediaSink(UsageEnvironment& env) : Medium(env) {}
    ~MediaSink() override;

    virtual Boolean sourceIsCompatibleWithUs(tarvex::rtsp::MediaSource& source);
    virtual Boolean continuePlaying() = 0;

    static void onSourceClosure(void* clientData);
    void onSourceClosure();

    FramedSource* fSource = nullptr;

private:
    afterPlayingFunc* fAfterFunc = nullptr;
    void* fAfterClientData = nullptr;
};
