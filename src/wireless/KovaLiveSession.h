// The live session of one wireless camera: its RTSP client and media
// session with the flags of their phases, the operations that start, stop
// and reconnect it, the answers to its requests and its frame tap. The
// camera makes it when it is made and owns it.
//
// StartSession, StopSession and the wait between them run on the host's
// thread and post each step that touches the RTSP objects to the camera's
// event loop; the answers, the set-up and the frame tap run on that loop.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Event.h"
#include "rtsp/RTSPClient.h"
#include "rtsp/UsageEnvironment.h"

class CKOVA_310W;
class MediaSession;
class MediaSubsession;

namespace tarvex::wireless {

class KovaLiveSession {
public:
    explicit KovaLiveSession(CKOVA_310W& camera);
    ~KovaLiveSession();
    KovaLiveSession(const KovaLiveSession&) = delete;
    KovaLiveSession& operator=(const KovaLiveSession&) = delete;

    // ---- On the host's thread. ----

    // A new client for the camera's URL, entered in the client map, with
    // DESCRIBE sent. An older client still there (left by a reconnect whose
    // PLAY has not gone out) is closed first.
    void StartSession();
    // Detaches the tap, sends TEARDOWN when a SETUP has been answered, waits
    // for its answer (at most pauses of pauseMs, with the loop running),
    // then closes everything whether or not it came.
    void StopSession(int pauses, unsigned pauseMs);
    // SET_PARAMETER name: value on the session, when there is a client and a
    // session; nothing otherwise.
    void SendStreamParameter(const char* name, const char* value);
    // Releases the latest description (the camera's Close).
    void ReleaseDescription();

    // ---- On the camera's loop (or after the loops have ended). ----

    // Thin wrappers over the client. Each passes the client's result (the
    // request's sequence number) through; 0 when there is no client or
    // session to send on.
    RTSPClient* CreateRtspClient(UsageEnvironment* env, const char* url, int verbosity,
                                 const char* applicationName);
    unsigned SendDescribe(RTSPClient::responseHandler* handler);
    unsigned SendSetup(MediaSubsession& subsession, bool streamUsingTCP, RTSPClient::responseHandler* handler);
    unsigned SendPlay(MediaSession* session, double start, double end, float scale,
                      RTSPClient::responseHandler* handler);
    unsigned SendTeardown(MediaSession* session, RTSPClient::responseHandler* handler);
    unsigned SendSetParameter(MediaSession* session, RTSPClient::responseHandler* handler, const char* name,
                              const char* value);
    // Closes the sink of every subsession of the session.
    void CloseSubsessionSinks();

    // The answers, each given the answer's result and text (which it owns).
    void OnDescribeAnswer(int resultCode, char* resultString);
    void OnSetupAnswer(int resultCode, char* resultString);
    void OnPlayAnswer(int resultCode, char* resultString);
    void OnTeardownAnswer(char* resultString);
    // SETUP of the next initiated subsession, or, after the last, the sinks
    // and PLAY.
    void setupStreams();
    // One frame from the tap: its JPEG into the camera's ring.
    void OnFrameReceived(unsigned char* frame, unsigned frameSize, struct timeval presentationTime);

    // ---- State. ----

    RTSPClient* m_pRtspClient = nullptr;   // the current client; null when there is none
    MediaSession* m_pSession = nullptr;    // made from the DESCRIBE answer; null when there is none
    char* m_pszSdp = nullptr;              // latest DESCRIBE answer, allocated with new[]
    uint32_t m_nSinkBufferSize;            // buffer size of every sink the session makes
    std::atomic<int> m_bDescribed{0};      // the DESCRIBE answer has come
    std::atomic<int> m_bSetupDone{0};      // a SETUP answer has come
    std::atomic<int> m_bTeardownDone{0};   // no TEARDOWN answer is outstanding

    // The trigger of the camera's scheduler (0: none yet) and the
    // environment it was made for; guarded by triggerMutex.
    std::mutex triggerMutex;
    UsageEnvironment* triggerEnv = nullptr;
    EventTriggerId trigger = 0;

    // Set by a stop or a reconnect before it tears the session down, cleared
    // when a new client is made: answers to DESCRIBE and SETUP that arrive in
    // between are dropped, so a stop cannot be undone by a late answer.
    std::atomic<bool> stopping{false};
    // A client has been made and not yet closed. Changed only by the host
    // threads' stream operations, so a stop can tell without asking the loop.
    std::atomic<bool> sessionOpen{false};

    // The receive thread's copy of the camera's frame event, taken before the
    // thread starts, so that the thread never reads the camera's own handle
    // while the host replaces it.
    std::shared_ptr<tarvex::platform::Event> frameEvent;

private:
    // One line on the diagnostics writer for a request the camera answered
    // with an error status (resultCode > 0); nothing for any other result.
    void ReportRefusal(const char* method, int resultCode, const char* reason) const;
    // Removes the camera's set-up iterator, if it has one, and deletes it.
    void DropSetupIterator();
    // The sinks (unless the TEARDOWN answer closed them), the set-up
    // iterator and the session.
    void CloseSession();
    // The session as above, then the client with its map entry. A closed
    // client delivers no further answers.
    void CloseSessionObjects();
    // Makes the sinks of the initiated subsessions and starts them.
    void StartSinks();

    CKOVA_310W& m_Camera;
};

// The camera's live session.
KovaLiveSession& LiveSessionOf(CKOVA_310W* camera);

} // namespace tarvex::wireless
