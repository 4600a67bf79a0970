/*
 * Keeps a chain of single-frame requests going: continuePlaying asks the source for one frame, the
 * static callback finds its sink again through clientData, and the member callback runs the
 * handler and then asks for the next. Because one buffer serves every frame, the new request goes
 * out only after the handler has returned.
 */
#include "wireless/FrameTapSink.h"

#include <new>

FrameTapSink* FrameTapSink::createNew(UsageEnvironment& env, unsigned bufferSize)
{
    auto* buffer = new (std::nothrow) unsigned char[bufferSize > 0 ? bufferSize : 1];
    if (buffer == nullptr) {
        env.setResultMsg("FrameTapSink: cannot allocate the frame buffer");
        return nullptr;
    }
    auto* sink = new (std::nothrow) FrameTapSink(env, buffer, bufferSize);
    if (sink == nullptr) {
        // No sink exists to own the buffer yet; once constructed, its destructor frees it.
        delete[] buffer;
        env.setResultMsg("FrameTapSink: out of memory");
    }
    return sink;
}

FrameTapSink::FrameTapSink(UsageEnvironment& env, unsigned char* buffer, unsigned bufferSize)
    : MediaSink(env), fBuffer(buffer), fBufferSize(bufferSize)
{
}

FrameTapSink::~FrameTapSink()
{
    // Playing stops before the buffer is freed, because an outstanding request still points into
    // it.
    stopPlaying();
    delete[] fBuffer;
}

void FrameTapSink::setFrameHandler(void* clientData, frameHandlerFunc* handler)
{
    fFrameHandlerClientData = clientData;
    fFrameHandler = handler;
}

Boolean FrameTapSink::continuePlaying()
{
    if (fSource == nullptr)
        return False;
    fSource->getNextFrame(fBuffer, fBufferSize, &FrameTapSink::afterGettingFrame, this, &MediaSink::onSourceClosure,
                          this);
    return True;
}

void FrameTapSink::afterGettingFrame(void* clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                     struct timeval presentationTime, unsigned)
{
    static_cast<FrameTapSink*>(clientData)->afterGettingFrame(frameSize, numTruncatedBytes, presentationTime);
}

void FrameTapSink::afterGettingFrame(unsigned frameSize, unsigned numTruncatedBytes, struct timeval presentationTime)
{
    // Truncation is only reported, and the shortened frame still reaches the handler. A 1000-byte
    // buffer that lost 200 bytes gives a suggested size of 1200.
    if (numTruncatedBytes > 0) {
        envir() << "FileSink::afterGettingFrame(): The input frame data was too large for our buffer size ("
                << fBufferSize << ").  " << numTruncatedBytes
                << " bytes of trailing data was dropped!  Correct this by increasing the \"bufferSize\" parameter "
                   "in the \"createNew()\" call to at least "
                << static_cast<unsigned long>(fBufferSize) + numTruncatedBytes << "\n";
    }
    if (fFrameHandler != nullptr)
        fFrameHandler(fFrameHandlerClientData, fBuffer, frameSize, presentationTime);
    continuePlaying();
}
