// CKOVA_310W: the RTSP live session. StartStream, StopStream and ReConnect
// run on the host's thread and post each step that touches the camera's
// RTSP objects to the camera's event loop; the response handlers, the
// set-up and the frame tap run on that loop.
#include <strings.h>

#include <cstdio>

#include "platform/Diagnostics.h"
#include "platform/Tick.h"
#include "rtsp/JpegHeader.h"
#include "rtsp/MediaSession.h"
#include "rtsp/RTSPClient.h"
#include "wireless/EnlargeSocketBuffers.h"
#include "wireless/FrameTapSink.h"
#include "wireless/Kova310W.h"
#include "wireless/Kova310WRtsp.h"
#include "wireless/KovaLiveSession.h"

using tarvex::platform::SleepMs;

namespace {

constexpr int kStopWaitPauses = 8;
constexpr unsigned kStopWaitPauseMs = 50;
constexpr int kReconnectWaitPauses = 4;
constexpr unsigned kReconnectWaitPauseMs = 100;
constexpr unsigned kDetachPauseMs = 10;

// The camera of a response, when the answer belongs to the camera's current
// client and no stop is under way; null otherwise.
CKOVA_310W* CurrentCameraOf(RTSPClient* client)
{
    CKOVA_310W* camera = FindRtspClientCamera(client);
    if (camera == nullptr || camera->m_pRtspClient != client)
        return nullptr;
    if (LiveSessionOf(camera).stopping)
        return nullptr;
    return camera;
}

// One line on the diagnostics writer for a request the camera answered
// with an error status (resultCode > 0); nothing for any other result.
void ReportRefusal(const CKOVA_310W* camera, const char* method, int resultCode, const char* reason)
{
    if (resultCode <= 0)
        return;
    char line[512];
    std::snprintf(line, sizeof line, "RTSP %s %s refused: %d %s", method, camera->m_szRtspUrl, resultCode,
                  reason != nullptr ? reason : "");
    tarvex::platform::DiagnosticLine(line);
}

// Removes the camera's set-up iterator, if it has one, and deletes it.
void DropSetupIterator(CKOVA_310W* camera)
{
    MediaSubsessionIterator* iter = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_RtspMapsMutex);
        auto it = g_SetupIterMap.find(camera);
        if (it != g_SetupIterMap.end()) {
            iter = it->second;
            g_SetupIterMap.erase(it);
        }
    }
    delete iter;
}

// On the loop: closes the sinks (unless the TEARDOWN answer did), the set-up
// iterator and the session.
void CloseSession(CKOVA_310W* camera)
{
    CloseSubsessionSinks(camera);
    DropSetupIterator(camera);
    if (camera->m_pSession != nullptr) {
        Medium::close(camera->m_pSession);
        camera->m_pSession = nullptr;
    }
}

// On the loop: the session as above, then the client with its map entry. A
// closed client delivers no further answers.
void CloseSessionObjects(CKOVA_310W* camera)
{
    CloseSession(camera);
    if (RTSPClient* client = camera->m_pRtspClient) {
        {
            std::lock_guard<std::mutex> lock(g_RtspMapsMutex);
            g_RtspClientMap.erase(client);
        }
        camera->m_pRtspClient = nullptr;
        Medium::close(client);
    }
    camera->m_bDescribed = 0;
    camera->m_bSetupDone = 0;
}

// The shared middle of StopStream and ReConnect: detach the tap, send
// TEARDOWN when a SETUP has been answered, wait for its answer with the loop
// running, then close everything whether or not it came.
void TearDownSession(CKOVA_310W* camera, int pauses, unsigned pauseMs)
{
    LiveSessionOf(camera).stopping = true;
    camera->m_bTeardownDone = 1;

    bool haveSession = false;
    RunOnCameraLoop(camera, [&] {
        if (camera->m_pSession == nullptr)
            return;
        haveSession = true;
        MediaSubsessionIterator iter(*camera->m_pSession);
        MediaSubsession* first = iter.next();
        if (first != nullptr && first->sink != nullptr)
            static_cast<FrameTapSink*>(first->sink)->setFrameHandler(camera, nullptr);
    });
    if (haveSession) {
        SleepMs(kDetachPauseMs);
        RunOnCameraLoop(camera, [&] {
            if (camera->m_bDescribed && camera->m_bSetupDone && camera->m_pSession != nullptr &&
                camera->m_pRtspClient != nullptr) {
                camera->m_bTeardownDone = 0;
                SendTeardown(camera, camera->m_pSession, continueAfterTEARDOWN);
            }
        });
    }
    camera->m_bDescribed = 0;
    camera->m_bSetupDone = 0;
    camera->m_bLive = 0;

    for (int i = 0; i < pauses && !camera->m_bTeardownDone; ++i)
        SleepMs(pauseMs);

    RunOnCameraLoop(camera, [&] {
        CloseSessionObjects(camera);
        camera->m_bLive = 0;
    });
    LiveSessionOf(camera).sessionOpen = false;
}

// On the loop: a new client for the camera's URL, entered in the map, with
// DESCRIBE sent. An older client still there (left by a ReConnect whose
// PLAY has not gone out) is closed first.
void OpenSession(CKOVA_310W* camera)
{
    LiveSessionOf(camera).sessionOpen = true;
    RunOnCameraLoop(camera, [&] {
        if (camera->m_pRtspClient != nullptr || camera->m_pSession != nullptr)
            CloseSessionObjects(camera);
        LiveSessionOf(camera).stopping = false;
        const std::array<char, RTSP_URL_CHARS> url = camera->RtspUrl();
        RTSPClient* client = CreateRtspClient(camera, camera->m_pEnv, url.data(), 1, nullptr);
        if (client == nullptr)
            return;
        {
            std::lock_guard<std::mutex> lock(g_RtspMapsMutex);
            g_RtspClientMap[client] = camera;
        }
        SendDescribe(camera, continueAfterDESCRIBE);
    });
}

} // namespace

// ---- Wrappers over the client. ----

RTSPClient* CreateRtspClient(CKOVA_310W* camera, UsageEnvironment* env, const char* url, int verbosity,
                             const char* applicationName)
{
    if (env == nullptr)
        return nullptr;
    camera->m_pRtspClient = RTSPClient::createNew(*env, url, verbosity, applicationName, 0, -1);
    return camera->m_pRtspClient;
}

unsigned SendDescribe(CKOVA_310W* camera, RTSPClient::responseHandler* handler)
{
    return camera->m_pRtspClient ? camera->m_pRtspClient->sendDescribeCommand(handler, nullptr) : 0;
}

unsigned SendSetup(CKOVA_310W* camera, MediaSubsession& subsession, bool streamUsingTCP,
                   RTSPClient::responseHandler* handler)
{
    if (camera->m_pRtspClient == nullptr)
        return 0;
    return camera->m_pRtspClient->sendSetupCommand(subsession, handler, False, streamUsingTCP ? True : False, False,
                                                   nullptr);
}

unsigned SendPlay(CKOVA_310W* camera, MediaSession* session, double start, double end, float scale,
                  RTSPClient::responseHandler* handler)
{
    if (camera->m_pRtspClient == nullptr || session == nullptr)
        return 0;
    return camera->m_pRtspClient->sendPlayCommand(*session, handler, start, end, scale, nullptr);
}

unsigned SendTeardown(CKOVA_310W* camera, MediaSession* session, RTSPClient::responseHandler* handler)
{
    if (camera->m_pRtspClient == nullptr || session == nullptr)
        return 0;
    return camera->m_pRtspClient->sendTeardownCommand(*session, handler, nullptr);
}

unsigned SendSetParameter(CKOVA_310W* camera, MediaSession* session, RTSPClient::responseHandler* handler,
                          const char* name, const char* value)
{
    if (camera->m_pRtspClient == nullptr || session == nullptr)
        return 0;
    return camera->m_pRtspClient->sendSetParameterCommand(*session, handler, name, value, nullptr);
}

void CloseSubsessionSinks(CKOVA_310W* camera)
{
    if (camera->m_pSession == nullptr)
        return;
    MediaSubsessionIterator iter(*camera->m_pSession);
    while (MediaSubsession* sub = iter.next()) {
        Medium::close(sub->sink);
        sub->sink = nullptr;
    }
}

void IgnoreRtspResponse(RTSPClient*, int, char* resultString) { delete[] resultString; }

// ---- Response handlers and set-up, on the camera's loop. ----

void continueAfterDESCRIBE(RTSPClient* client, int resultCode, char* resultString)
{
    CKOVA_310W* camera = CurrentCameraOf(client);
    if (camera == nullptr) {
        delete[] resultString;
        return;
    }
    ReportRefusal(camera, "DESCRIBE", resultCode, resultString);
    camera->m_bDescribed = 1;
    delete[] camera->m_pszSdp;
    camera->m_pszSdp = resultString;

    // One client sends one DESCRIBE; a session still there is an older one.
    CloseSession(camera);
    if (camera->m_pszSdp == nullptr)
        return;
    UsageEnvironment& env = *camera->m_pEnv;
    camera->m_pSession = MediaSession::createNew(env, camera->m_pszSdp);
    if (camera->m_pSession == nullptr)
        return;
    if (const unsigned ignored = camera->m_pSession->ignoredSubsessions())
        env << "The description has " << ignored << " more media than the " << MediaSession::kMaxSubsessions
            << " that are set up; they are ignored\n";

    MediaSubsessionIterator iter(*camera->m_pSession);
    while (MediaSubsession* sub = iter.next()) {
        if (sub->initiate(-1)) {
            EnlargeSocketBuffers(env, *sub);
        } else {
            env << "Unable to create receiver for /" << sub->mediumName() << "/" << sub->codecName()
                << "/ subsession: " << env.getResultMsg() << "/n";
        }
    }
    if (camera->m_bDescribed)
        setupStreams(camera);
}

void continueAfterSETUP(RTSPClient* client, int resultCode, char* resultString)
{
    CKOVA_310W* camera = CurrentCameraOf(client);
    if (camera != nullptr)
        ReportRefusal(camera, "SETUP", resultCode, resultString);
    delete[] resultString;
    if (camera == nullptr)
        return;
    camera->m_bSetupDone = 1;
    if (camera->m_bDescribed)
        setupStreams(camera);
}

void continueAfterPLAY(RTSPClient* client, int resultCode, char* resultString)
{
    if (CKOVA_310W* camera = CurrentCameraOf(client))
        ReportRefusal(camera, "PLAY", resultCode, resultString);
    delete[] resultString;
}

void continueAfterTEARDOWN(RTSPClient* client, int, char* resultString)
{
    delete[] resultString;
    CKOVA_310W* camera = FindRtspClientCamera(client);
    if (camera == nullptr || camera->m_pRtspClient != client)
        return;
    CloseSubsessionSinks(camera);
    camera->m_bTeardownDone = 1;
}

void setupStreams(CKOVA_310W* camera)
{
    if (camera->m_pSession == nullptr)
        return;
    MediaSubsessionIterator* iter = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_RtspMapsMutex);
        auto it = g_SetupIterMap.find(camera);
        if (it != g_SetupIterMap.end())
            iter = it->second;
    }
    if (iter == nullptr) {
        iter = new MediaSubsessionIterator(*camera->m_pSession);
        std::lock_guard<std::mutex> lock(g_RtspMapsMutex);
        g_SetupIterMap[camera] = iter;
    }
    while (MediaSubsession* sub = iter->next()) {
        if (sub->clientPortNum() == 0)
            continue; // not initiated
        SendSetup(camera, *sub, false, continueAfterSETUP);
        return;
    }
    DropSetupIterator(camera);

    UsageEnvironment& env = *camera->m_pEnv;
    MediaSubsessionIterator all(*camera->m_pSession);
    while (MediaSubsession* sub = all.next()) {
        if (sub->readSource() == nullptr)
            continue;
        // An H.264 stream is not the camera's JPEG: it is not tapped.
        if (strcasecmp(sub->mediumName(), "video") == 0 && strcasecmp(sub->codecName(), "H264") == 0)
            continue;
        FrameTapSink* sink = FrameTapSink::createNew(env, camera->m_nSinkBufferSize);
        sub->sink = sink;
        if (sink == nullptr) {
            env << "Failed to create FileSink for \"" << static_cast<const char*>(nullptr)
                << "\": " << env.getResultMsg() << "\n";
            continue;
        }
        sink->setFrameHandler(camera, OnFrameReceived);
        env << "Created output file: \"" << static_cast<const char*>(nullptr) << "\"\n";
        sink->startPlaying(*sub->readSource(), nullptr, sub);
    }
    // An open range: a live camera is asked for everything from now on.
    SendPlay(camera, camera->m_pSession, 0.0, -1.0, 1.0f, continueAfterPLAY);
    camera->m_bLive = 1;
}

unsigned JpegStartInFrame(const unsigned char* frame, unsigned frameSize)
{
    const size_t header = JpegHeaderLength(frame, frameSize);
    if (header == 0 || header >= frameSize)
        return kNoJpegInFrame;
    auto startsJpeg = [&](size_t at) { return frameSize - at > 2 && frame[at] == 0xFF && frame[at + 1] == 0xD8; };
    if (startsJpeg(header))
        return unsigned(header);
    if (frameSize - header > JPEG_TAP_LEAD_BYTES && startsJpeg(header + JPEG_TAP_LEAD_BYTES))
        return unsigned(header + JPEG_TAP_LEAD_BYTES);
    return 0; // scan data: the rebuilt header and all that follows is the JPEG
}

void OnFrameReceived(void* clientData, unsigned char* frame, unsigned frameSize, struct timeval presentationTime)
{
    auto* camera = static_cast<CKOVA_310W*>(clientData);
    if (camera == nullptr || !camera->m_bLive || frameSize == SINK_BUFFER_SIZE || frame == nullptr)
        return;
    const unsigned offset = JpegStartInFrame(frame, frameSize);
    if (offset != kNoJpegInFrame)
        camera->PushFrame(frame + offset, frameSize - offset, presentationTime);
}

// ---- The camera's operations, on the host's thread. ----

CamStatus CKOVA_310W::StartStream()
{
    if (!m_bStarted)
        return CAM_ERR_NOT_STARTED;
    if (m_bLive)
        return CAM_OK;
    {
        std::lock_guard<std::recursive_mutex> lock(m_csFrame);
        SetupDisplay(m_nWidth, m_nHeight, m_nBitsPerPixel, m_hWnd);
    }
    OpenSession(this);
    return CAM_OK;
}

CamStatus CKOVA_310W::StopStream()
{
    if (!m_bStarted)
        return CAM_ERR_NOT_STARTED;
    if (!m_bLive) {
        // Not live, but a session may be on its way (a reconnect, or a
        // restart whose PLAY has not gone out): it is stopped too, so that it
        // cannot go live after the stop.
        if (!LiveSessionOf(this).sessionOpen)
            return CAM_OK;
    } else {
        SetRecord(0, nullptr, 0);
    }
    TearDownSession(this, kStopWaitPauses, kStopWaitPauseMs);
    ResetFrameRing();
    return CAM_OK;
}

CamStatus CKOVA_310W::ReConnect()
{
    if (!m_bStarted)
        return CAM_ERR_NOT_STARTED;
    TearDownSession(this, kReconnectWaitPauses, kReconnectWaitPauseMs);
    ResetFrameRing();
    OpenSession(this);
    return CAM_OK;
}
