/*
 * Implements the pull cycle between sources and sinks. A consumer requests one frame with
 * getNextFrame, the source fills the buffer and reports through afterGetting, or reports its end
 * through handleClosure. A source and the sink playing it point at each other, and whichever goes
 * first clears the other's pointer. Callbacks may start a new request or delete the object, so
 * state is settled before they are called.
 */
#include "rtsp/Media.h"

using tarvex::rtsp::MediaSource;

// ---- Medium ----

Medium::Medium(UsageEnvironment& env) : fEnviron(env)
{
    fEnviron.noteMediumCreated();
}

Medium::~Medium()
{
    // Without this the scheduler could still run a task for a deleted object.
    fEnviron.taskScheduler().unscheduleDelayedTask(fNextTask);
    fEnviron.noteMediumDeleted();
}

void Medium::close(Medium* medium)
{
    delete medium;
}

// ---- FramedSource ----

FramedSource::~FramedSource()
{
    if (fConsumer != nullptr)
        fConsumer->sourceGone();
}

void FramedSource::getNextFrame(unsigned char* to, unsigned maxSize, afterGettingFunc* afterGettingFunc,
                                void* afterGettingClientData, onCloseFunc* onCloseFunc,
                                void* onCloseClientData)
{
    if (fIsCurrentlyAwaitingData) {
        // The new request replaces the pending one.
        envir() << "FramedSource::getNextFrame(): attempting to read more than once at the same time!\n";
        envir().internalError();
    }
    fTo = to;
    // A null buffer gets size 0, so a source that honours fMaxSize writes nothing.
    fMaxSize = to ? maxSize : 0;
    fNumTruncatedBytes = 0;
    fDurationInMicroseconds = 0;
    fAfterGettingFunc = afterGettingFunc;
    fAfterGettingClientData = afterGettingClientData;
    fOnCloseFunc = onCloseFunc;
    fOnCloseClientData = onCloseClientData;
    fIsCurrentlyAwaitingData = True;
    doGetNextFrame();
}

void FramedSource::afterGetting(FramedSource* source)
{
    if (source == nullptr || !source->fIsCurrentlyAwaitingData)
        return;
    // Cleared before the callback, which commonly asks for the next frame at once; clearing it
    // afterwards would cancel that new request.
    source->fIsCurrentlyAwaitingData = False;
    if (source->fAfterGettingFunc != nullptr)
        source->fAfterGettingFunc(source->fAfterGettingClientData, source->fFrameSize,
                                  source->fNumTruncatedBytes, source->fPresentationTime,
                                  source->fDurationInMicroseconds);
}

void FramedSource::handleClosure(void* clientData)
{
    if (clientData != nullptr)
        static_cast<FramedSource*>(clientData)->handleClosure();
}

void FramedSource::handleClosure()
{
    fIsCurrentlyAwaitingData = False;
    if (fOnCloseFunc != nullptr)
        fOnCloseFunc(fOnCloseClientData);
}

void FramedSource::stopGettingFrames()
{
    fIsCurrentlyAwaitingData = False;
    // Both callbacks are dropped, so a stopped source reports neither a frame nor its closure to
    // the former reader.
    fAfterGettingFunc = nullptr;
    fOnCloseFunc = nullptr;
    doStopGettingFrames();
}

// ---- MediaSink ----

MediaSink::~MediaSink()
{
    // In a destructor this runs MediaSink's own version, not an override; a subclass has to undo
    // its own work in its own destructor.
    stopPlaying();
}

Boolean MediaSink::sourceIsCompatibleWithUs(MediaSource& source)
{
    return source.isFramedSource();
}

Boolean MediaSink::startPlaying(MediaSource& source, afterPlayingFunc* afterFunc, void* afterClientData)
{
    if (fSource != nullptr) {
        envir().setResultMsg("This sink is already being played");
        return False;
    }
    if (!sourceIsCompatibleWithUs(source)) {
        envir().setResultMsg("MediaSink::startPlaying(): source is not compatible!");
        return False;
    }
    fSource = static_cast<FramedSource*>(&source);
    // A source serves one sink at a time, so the previous one is stopped before it is replaced.
    // Its afterFunc is not called.
    if (fSource->consumer() != nullptr && fSource->consumer() != this)
        fSource->consumer()->stopPlaying();
    fSource->setConsumer(this);
    fAfterFunc = afterFunc;
    fAfterClientData = afterClientData;
    return continuePlaying();
}

void MediaSink::stopPlaying()
{
    if (fSource != nullptr) {
        fSource->stopGettingFrames();
        if (fSource->consumer() == this)
            fSource->setConsumer(nullptr);
    }
    envir().taskScheduler().unscheduleDelayedTask(nextTask());
    fSource = nullptr;
    fAfterFunc = nullptr;
}

void MediaSink::onSourceClosure(void* clientData)
{
    if (clientData != nullptr)
        static_cast<MediaSink*>(clientData)->onSourceClosure();
}

void MediaSink::onSourceClosure()
{
    envir().taskScheduler().unscheduleDelayedTask(nextTask());
    if (fSource != nullptr && fSource->consumer() == this)
        fSource->setConsumer(nullptr);
    fSource = nullptr;
    // Taken out first, because the callback may delete this sink or start it again with another
    // afterFunc.
    afterPlayingFunc* afterFunc = fAfterFunc;
    fAfterFunc = nullptr;
    if (afterFunc != nullptr)
        afterFunc(fAfterClientData);
}
