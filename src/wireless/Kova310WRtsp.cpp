// CKOVA_310W: the RTSP live session. The camera's StartStream, StopStream
// and ReConnect hand over to its KovaLiveSession; the response handlers find
// the session through the library-wide client map.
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

using namespace tarvex::wireless;
using tarvex::platform::SleepMs;

std::map<RTSPClient*, CKOVA_310W*> g_RtspClientMap;
std::map<CKOVA_310W*, MediaSubsessionIterator*> g_SetupIterMap;

namespace tarvex::wireless {

std::mutex g_RtspMapsMutex;

namespace {

constexpr int kStopWaitPauses = 8;
constexpr unsigned kStopWaitPauseMs = 50;
constexpr int kReconnectWaitPauses = 4;
constexpr unsigned kReconnectWaitPauseMs = 100;
constexpr unsigned kDetachPauseMs = 10;

// The session of a response, when the answer belongs to the camera's current
// client; null otherwise.
KovaLiveSession* SessionOf(RTSPClient* client)
{
    CKOVA_310W* camera = FindRtspClientCamera(client);
    if (camera == nullptr)
        return nullptr;
    KovaLiveSession& live = LiveSessionOf(camera);
    return live.m_pRtspClient == client ? &live : nullptr;
}

// Hands an answer to DESCRIBE, SETUP or PLAY to its session when no stop is
// under way; releases it otherwise.
template <void (KovaLiveSession::*Answer)(int, char*)>
void HandOverAnswer(RTSPClient* client, int resultCode, char* resultString)
{
    KovaLiveSession* live = SessionOf(client);
    if (live != nullptr && !live->stopping)
        (live->*Answer)(resultCode, resultString);
    else
        delete[] resultString;
}

} // namespace

CKOVA_310W* FindRtspClientCamera(RTSPClient* client)
{
    std::lock_guard<std::mutex> lock(g_RtspMapsMutex);
    auto it = g_RtspClientMap.find(client);
    return it == g_RtspClientMap.end() ? nullptr : it->second;
}

KovaLiveSession& LiveSessionOf(CKOVA_310W* camera) { return *camera->m_pLiveSession; }

void KovaLiveSessionDeleter::operator()(KovaLiveSession* session) const { delete session; }

KovaLiveSession::KovaLiveSession(CKOVA_310W& camera) : m_nSinkBufferSize(SINK_BUFFER_SIZE), m_Camera(camera) {}

KovaLiveSession::~KovaLiveSession() { ReleaseDescription(); }

void KovaLiveSession::ReleaseDescription()
{
    delete[] m_pszSdp;
    m_pszSdp = nullptr;
}

void KovaLiveSession::ReportRefusal(const char* method, int resultCode, const char* reason) const
{
    if (resultCode <= 0)
        return;
    // The URL as SetIP last left it: the host may be changing it meanwhile.
    const std::array<char, RTSP_URL_CHARS> url = m_Camera.RtspUrl();
    char line[512];
    std::snprintf(line, sizeof line, "RTSP %s %s refused: %d %s", method, url.data(), resultCode,
                  reason != nullptr ? reason : "");
    tarvex::platform::DiagnosticLine(line);
}

void KovaLiveSession::DropSetupIterator()
{
    MediaSubsessionIterator* iter = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_RtspMapsMutex);
        auto it = g_SetupIterMap.find(&m_Camera);
        if (it != g_SetupIterMap.end()) {
            iter = it->second;
            g_SetupIterMap.erase(it);
        }
    }
    delete iter;
}

void KovaLiveSession::CloseSession()
{
    CloseSubsessionSinks();
    DropSetupIterator();
    if (m_pSession != nullptr) {
        Medium::close(m_pSession);
        m_pSession = nullptr;
    }
}

void KovaLiveSession::CloseSessionObjects()
{
    CloseSession();
    if (RTSPClient* client = m_pRtspClient) {
        {
            std::lock_guard<std::mutex> lock(g_RtspMapsMutex);
            g_RtspClientMap.erase(client);
        }
        m_pRtspClient = nullptr;
        Medium::close(client);
    }
    m_bDescribed = 0;
    m_bSetupDone = 0;
}

// ---- On the host's thread. ----

void KovaLiveSession::StopSession(int pauses, unsigned pauseMs)
{
    CKOVA_310W* camera = &m_Camera;
    stopping = true;
    m_bTeardownDone = 1;

    bool haveSession = false;
    RunOnCameraLoop(camera, [&] {
        if (m_pSession == nullptr)
            return;
        haveSession = true;
        MediaSubsessionIterator iter(*m_pSession);
        MediaSubsession* first = iter.next();
        if (first != nullptr && first->sink != nullptr)
            static_cast<FrameTapSink*>(first->sink)->setFrameHandler(camera, nullptr);
    });
    if (haveSession) {
        SleepMs(kDetachPauseMs);
        RunOnCameraLoop(camera, [&] {
            if (m_bDescribed && m_bSetupDone && m_pSession != nullptr && m_pRtspClient != nullptr) {
                m_bTeardownDone = 0;
                SendTeardown(m_pSession, continueAfterTEARDOWN);
            }
        });
    }
    m_bDescribed = 0;
    m_bSetupDone = 0;
    camera->m_bLive = 0;

    for (int i = 0; i < pauses && !m_bTeardownDone; ++i)
        SleepMs(pauseMs);

    RunOnCameraLoop(camera, [&] {
        CloseSessionObjects();
        camera->m_bLive = 0;
    });
    sessionOpen = false;
}

void KovaLiveSession::StartSession()
{
    CKOVA_310W* camera = &m_Camera;
    sessionOpen = true;
    RunOnCameraLoop(camera, [&] {
        if (m_pRtspClient != nullptr || m_pSession != nullptr)
            CloseSessionObjects();
        stopping = false;
        const std::array<char, RTSP_URL_CHARS> url = camera->RtspUrl();
        RTSPClient* client = CreateRtspClient(camera->m_pEnv, url.data(), 1, nullptr);
        if (client == nullptr)
            return;
        {
            std::lock_guard<std::mutex> lock(g_RtspMapsMutex);
            g_RtspClientMap[client] = camera;
        }
        SendDescribe(continueAfterDESCRIBE);
    });
}

void KovaLiveSession::SendStreamParameter(const char* name, const char* value)
{
    // Sent only when there is a client and a session (SendSetParameter).
    RunOnCameraLoop(&m_Camera, [&] { SendSetParameter(m_pSession, IgnoreRtspResponse, name, value); });
}

// ---- Wrappers over the client. ----

RTSPClient* KovaLiveSession::CreateRtspClient(UsageEnvironment* env, const char* url, int verbosity,
                                              const char* applicationName)
{
    if (env == nullptr)
        return nullptr;
    m_pRtspClient = RTSPClient::createNew(*env, url, verbosity, applicationName, 0, -1);
    return m_pRtspClient;
}

unsigned KovaLiveSession::SendDescribe(RTSPClient::responseHandler* handler)
{
    return m_pRtspClient ? m_pRtspClient->sendDescribeCommand(handler, nullptr) : 0;
}

unsigned KovaLiveSession::SendSetup(MediaSubsession& subsession, bool streamUsingTCP,
                                    RTSPClient::responseHandler* handler)
{
    if (m_pRtspClient == nullptr)
        return 0;
    return m_pRtspClient->sendSetupCommand(subsession, handler, False, streamUsingTCP ? True : False, False,
                                           nullptr);
}

unsigned KovaLiveSession::SendPlay(MediaSession* session, double start, double end, float scale,
                                   RTSPClient::responseHandler* handler)
{
    if (m_pRtspClient == nullptr || session == nullptr)
        return 0;
    return m_pRtspClient->sendPlayCommand(*session, handler, start, end, scale, nullptr);
}

unsigned KovaLiveSession::SendTeardown(MediaSession* session, RTSPClient::responseHandler* handler)
{
    if (m_pRtspClient == nullptr || session == nullptr)
        return 0;
    return m_pRtspClient->sendTeardownCommand(*session, handler, nullptr);
}

unsigned KovaLiveSession::SendSetParameter(MediaSession* session, RTSPClient::responseHandler* handler,
                                           const char* name, const char* value)
{
    if (m_pRtspClient == nullptr || session == nullptr)
        return 0;
    return m_pRtspClient->sendSetParameterCommand(*session, handler, name, value, nullptr);
}

void KovaLiveSession::CloseSubsessionSinks()
{
    if (m_pSession == nullptr)
        return;
    MediaSubsessionIterator iter(*m_pSession);
    while (MediaSubsession* sub = iter.next()) {
        Medium::close(sub->sink);
        sub->sink = nullptr;
    }
}

void IgnoreRtspResponse(RTSPClient*, int, char* resultString) { delete[] resultString; }

// ---- Answers and set-up, on the camera's loop. ----

void KovaLiveSession::OnDescribeAnswer(int resultCode, char* resultString)
{
    ReportRefusal("DESCRIBE", resultCode, resultString);
    m_bDescribed = 1;
    delete[] m_pszSdp;
    m_pszSdp = resultString;

    // One client sends one DESCRIBE; a session still there is an older one.
    CloseSession();
    if (m_pszSdp == nullptr)
        return;
    UsageEnvironment& env = *m_Camera.m_pEnv;
    m_pSession = MediaSession::createNew(env, m_pszSdp);
    if (m_pSession == nullptr)
        return;
    if (const unsigned ignored = m_pSession->ignoredSubsessions())
        env << "The description has " << ignored << " more media than the " << MediaSession::kMaxSubsessions
            << " that are set up; they are ignored\n";

    MediaSubsessionIterator iter(*m_pSession);
    while (MediaSubsession* sub = iter.next()) {
        if (sub->initiate(-1)) {
            EnlargeSocketBuffers(env, *sub);
        } else {
            env << "Unable to create receiver for /" << sub->mediumName() << "/" << sub->codecName()
                << "/ subsession: " << env.getResultMsg() << "/n";
        }
    }
    if (m_bDescribed)
        setupStreams();
}

void KovaLiveSession::OnSetupAnswer(int resultCode, char* resultString)
{
    ReportRefusal("SETUP", resultCode, resultString);
    delete[] resultString;
    m_bSetupDone = 1;
    if (m_bDescribed)
        setupStreams();
}

void KovaLiveSession::OnPlayAnswer(int resultCode, char* resultString)
{
    ReportRefusal("PLAY", resultCode, resultString);
    delete[] resultString;
}

void KovaLiveSession::OnTeardownAnswer(char* resultString)
{
    delete[] resultString;
    CloseSubsessionSinks();
    m_bTeardownDone = 1;
}

void continueAfterPLAY(RTSPClient* client, int resultCode, char* resultString)
{
    HandOverAnswer<&KovaLiveSession::OnPlayAnswer>(client, resultCode, resultString);
}

void KovaLiveSession::setupStreams()
{
    if (m_pSession == nullptr)
        return;
    MediaSubsessionIterator* iter = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_RtspMapsMutex);
        auto it = g_SetupIterMap.find(&m_Camera);
        if (it != g_SetupIterMap.end())
            iter = it->second;
    }
    if (iter == nullptr) {
        iter = new MediaSubsessionIterator(*m_pSession);
        std::lock_guard<std::mutex> lock(g_RtspMapsMutex);
        g_SetupIterMap[&m_Camera] = iter;
    }
    while (MediaSubsession* sub = iter->next()) {
        if (sub->clientPortNum() == 0)
            continue; // not initiated
        SendSetup(*sub, false, continueAfterSETUP);
        return;
    }
    DropSetupIterator();
    StartSinks();
    // An open range: a live camera is asked for everything from now on.
    SendPlay(m_pSession, 0.0, -1.0, 1.0f, continueAfterPLAY);
    m_Camera.m_bLive = 1;
}

void KovaLiveSession::StartSinks()
{
    UsageEnvironment& env = *m_Camera.m_pEnv;
    MediaSubsessionIterator all(*m_pSession);
    while (MediaSubsession* sub = all.next()) {
        if (sub->readSource() == nullptr)
            continue;
        // An H.264 stream is not the camera's JPEG: it is not tapped.
        if (strcasecmp(sub->mediumName(), "video") == 0 && strcasecmp(sub->codecName(), "H264") == 0)
            continue;
        FrameTapSink* sink = FrameTapSink::createNew(env, m_nSinkBufferSize);
        sub->sink = sink;
        if (sink == nullptr) {
            env << "Failed to create FileSink for \"" << static_cast<const char*>(nullptr)
                << "\": " << env.getResultMsg() << "\n";
            continue;
        }
        sink->setFrameHandler(&m_Camera, ::OnFrameReceived);
        env << "Created output file: \"" << static_cast<const char*>(nullptr) << "\"\n";
        sink->startPlaying(*sub->readSource(), nullptr, sub);
    }
}

unsigned JpegStartInFrame(const unsigned char* frame, unsigned frameSize)
{
    const size_t header = tarvex::rtsp::JpegHeaderLength(frame, frameSize);
    if (header == 0 || header >= frameSize)
        return kNoJpegInFrame;
    auto startsJpeg = [&](size_t at) { return frameSize - at > 2 && frame[at] == 0xFF && frame[at + 1] == 0xD8; };
    if (startsJpeg(header))
        return unsigned(header);
    if (frameSize - header > JPEG_TAP_LEAD_BYTES && startsJpeg(header + JPEG_TAP_LEAD_BYTES))
        return unsigned(header + JPEG_TAP_LEAD_BYTES);
    return 0; // scan data: the rebuilt header and all that follows is the JPEG
}

void KovaLiveSession::OnFrameReceived(unsigned char* frame, unsigned frameSize, struct timeval presentationTime)
{
    if (!m_Camera.m_bLive || frameSize == SINK_BUFFER_SIZE || frame == nullptr)
        return;
    const unsigned offset = JpegStartInFrame(frame, frameSize);
    if (offset != kNoJpegInFrame)
        m_Camera.PushFrame(frame + offset, frameSize - offset, presentationTime);
}

} // namespace tarvex::wireless

// ---- The library-wide handlers, each handing over to the camera's session. ----

void continueAfterDESCRIBE(RTSPClient* client, int resultCode, char* resultString)
{
    HandOverAnswer<&KovaLiveSession::OnDescribeAnswer>(client, resultCode, resultString);
}

void continueAfterSETUP(RTSPClient* client, int resultCode, char* resultString)
{
    HandOverAnswer<&KovaLiveSession::OnSetupAnswer>(client, resultCode, resultString);
}

// Every answer to TEARDOWN counts, during a stop as well.
void continueAfterTEARDOWN(RTSPClient* client, int, char* resultString)
{
    if (KovaLiveSession* live = SessionOf(client))
        live->OnTeardownAnswer(resultString);
    else
        delete[] resultString;
}

void setupStreams(CKOVA_310W* camera) { LiveSessionOf(camera).setupStreams(); }

void CloseSubsessionSinks(CKOVA_310W* camera) { LiveSessionOf(camera).CloseSubsessionSinks(); }

void OnFrameReceived(void* clientData, unsigned char* frame, unsigned frameSize, struct timeval presentationTime)
{
    if (auto* camera = static_cast<CKOVA_310W*>(clientData))
        LiveSessionOf(camera).OnFrameReceived(frame, frameSize, presentationTime);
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
    m_pLiveSession->StartSession();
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
        if (!m_pLiveSession->sessionOpen)
            return CAM_OK;
    } else {
        SetRecord(0, nullptr, 0);
    }
    m_pLiveSession->StopSession(kStopWaitPauses, kStopWaitPauseMs);
    ResetFrameRing();
    return CAM_OK;
}

CamStatus CKOVA_310W::ReConnect()
{
    if (!m_bStarted)
        return CAM_ERR_NOT_STARTED;
    m_pLiveSession->StopSession(kReconnectWaitPauses, kReconnectWaitPauseMs);
    ResetFrameRing();
    m_pLiveSession->StartSession();
    return CAM_OK;
}
