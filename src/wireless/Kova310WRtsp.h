// The wireless camera's RTSP live session as the rest of the library meets
// it: the library-wide client and set-up maps, the response handlers and the
// frame tap (each handing over to the camera's KovaLiveSession), and the way
// the host's thread hands work on a camera's RTSP objects to the camera's
// event loop.
//
// A camera's RTSP objects (client, session, subsessions, sinks) belong to its
// event-loop thread. What a host thread does to them (start, stop,
// reconnect, SET_PARAMETER) is posted to that loop through an event trigger
// while the host's thread waits; a wait for a TEARDOWN answer happens between
// two such steps, so the loop keeps running and can deliver the answer. Once
// the event loops have ended (the library is being torn down), the host's
// thread runs the steps itself.
#pragma once

#include <sys/time.h>

#include <functional>
#include <map>
#include <mutex>

#include "rtsp/RTSPClient.h"

class CKOVA_310W;
class MediaSession;
class MediaSubsession;
class MediaSubsessionIterator;
class UsageEnvironment;

// RTSP client -> its camera; the response handlers find their camera here.
// Changed on the cameras' loops (through posted steps), read by every loop.
extern std::map<RTSPClient*, CKOVA_310W*> g_RtspClientMap;
// Camera -> its subsession iterator while its subsessions are being set up.
extern std::map<CKOVA_310W*, MediaSubsessionIterator*> g_SetupIterMap;

// Response handlers (on the camera's event-loop thread).
void continueAfterDESCRIBE(RTSPClient* client, int resultCode, char* resultString);
void continueAfterSETUP(RTSPClient* client, int resultCode, char* resultString);
void continueAfterTEARDOWN(RTSPClient* client, int resultCode, char* resultString);
// The camera's next set-up step: SETUP of the next initiated subsession,
// or, after the last, the sinks and PLAY.
void setupStreams(CKOVA_310W* camera);

// The frame tap's handler: clientData is the camera. Pushes the JPEG that
// JpegStartInFrame finds in the frame into the camera's ring.
void OnFrameReceived(void* clientData, unsigned char* frame, unsigned frameSize, struct timeval presentationTime);

// Closes the sink of every subsession of the camera's session (on the
// camera's loop, or after the loops have ended).
void CloseSubsessionSinks(CKOVA_310W* camera);

namespace tarvex::wireless {

// Guards both maps: no use of either overlaps a change of it.
extern std::mutex g_RtspMapsMutex;

// The camera an RTSP client belongs to, or null.
CKOVA_310W* FindRtspClientCamera(RTSPClient* client);

// PLAY's answer: an error status is reported, as DESCRIBE's and SETUP's
// are (one line on the diagnostics writer with the request and the status).
void continueAfterPLAY(RTSPClient* client, int resultCode, char* resultString);
// A response handler that only releases the answer (SET_PARAMETER).
void IgnoreRtspResponse(RTSPClient* client, int resultCode, char* resultString);

// Where the JPEG to decode begins in a frame as the RTP/JPEG source rebuilt
// it (its JPEG header first, then the payloads). A camera that carries its
// own whole JPEG in the payload has it right behind that header, or behind
// JPEG_TAP_LEAD_BYTES of its own (623 or 643 bytes in, with the header of
// two 8-bit tables): it starts there. A payload of scan data makes one JPEG
// with the header: 0. kNoJpegInFrame when the frame does not begin with a
// JPEG header or holds nothing behind it.
unsigned JpegStartInFrame(const unsigned char* frame, unsigned frameSize);
inline constexpr unsigned kNoJpegInFrame = ~0u;
inline constexpr unsigned JPEG_TAP_LEAD_BYTES = 20;

// Runs step on the camera's event loop and waits until it has run. Runs it
// on the calling thread when that is the loop's own thread, or when the
// loops have ended. Returns false, without running it, when the camera has
// no environment or its loop does not take the step within the limit.
bool RunOnCameraLoop(CKOVA_310W* camera, const std::function<void()>& step);

} // namespace tarvex::wireless
