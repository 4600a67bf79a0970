// libFuzzer target: arbitrary text as a session description, then every
// subsession's fields read as a caller would.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzEnv.h"
#include "rtsp/MediaSession.h"

namespace {

void Touch(const char* s)
{
    if (s != nullptr)
        (void)std::strlen(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The description arrives as a terminated copy of an answer's body.
    const std::string text(reinterpret_cast<const char*>(data), size);
    MediaSession* session = MediaSession::createNew(fuzzenv::Env(), text.c_str());
    if (session == nullptr)
        return 0;
    Touch(session->sessionName());
    Touch(session->controlPath());
    Touch(session->connectionEndpointName());
    volatile double t = session->playStartTime() + session->playEndTime();
    (void)t;
    MediaSubsessionIterator iter(*session);
    unsigned count = 0;
    while (MediaSubsession* sub = iter.next()) {
        Touch(sub->mediumName());
        Touch(sub->codecName());
        Touch(sub->protocolName());
        Touch(sub->controlPath());
        Touch(sub->fmtp_spropparametersets());
        Touch(sub->fmtp_config());
        Touch(sub->connectionEndpointName());
        volatile unsigned v = sub->videoWidth() + sub->videoHeight() + sub->videoFPS() +
                              sub->rtpTimestampFrequency() + sub->rtpPayloadFormat();
        (void)v;
        if (++count > 100000)
            __builtin_trap(); // the iterator never ends
    }
    Medium::close(session);
    return 0;
}
