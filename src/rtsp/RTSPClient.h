// RTSP 1.0 client (RFC 2326): one TCP connection to the server, requests
// sent in order with their own CSeq, each answer handed to the handler of
// the request with the same CSeq, on the event loop.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "rtsp/Media.h"

class MediaSession;
class MediaSubsession;
namespace tarvex::rtsp {
class Authenticator; // credentials are not supported; always pass NULL
} // namespace tarvex::rtsp

class RTSPClient : public Medium {
public:
    // resultCode: 0 for a 2xx answer, the status code for any other answer,
    // a negative errno when the connection failed or broke (or -1 when no
    // answer could be had). resultString: the answer's body (the session
    // description for DESCRIBE) or NULL for a 2xx answer, the reason phrase
    // or the error text otherwise. The handler owns resultString and
    // releases it with delete[].
    using responseHandler = void(RTSPClient* rtspClient, int resultCode, char* resultString);

    // tunnelOverHTTPPortNum must be 0 (no tunnelling); socketNumToServer is
    // an already connected socket that the client then owns, or -1.
    static RTSPClient* createNew(UsageEnvironment& env, const char* rtspURL, int verbosityLevel = 0,
                                 const char* applicationName = nullptr, unsigned short tunnelOverHTTPPortNum = 0,
                                 int socketNumToServer = -1);

    // Each returns the request's CSeq (never 0).
    unsigned sendDescribeCommand(responseHandler* handler, tarvex::rtsp::Authenticator* authenticator = nullptr);
    unsigned sendOptionsCommand(responseHandler* handler, tarvex::rtsp::Authenticator* authenticator = nullptr);
    unsigned sendSetupCommand(MediaSubsession& subsession, responseHandler* handler, Boolean streamOutgoing = False,
                              Boolean streamUsingTCP = False, Boolean forceMulticastOnUnspecified = False,
                              tarvex::rtsp::Authenticator* authenticator = nullptr);
    // end < 0: an open end. No Scale header is sent for scale 1.0.
    unsigned sendPlayCommand(MediaSession& session, responseHandler* handler, double start = 0.0,
                             double end = -1.0, float scale = 1.0f,
                             tarvex::rtsp::Authenticator* authenticator = nullptr);
    unsigned sendTeardownCommand(MediaSession& session, responseHandler* handler,
                                 tarvex::rtsp::Authenticator* authenticator = nullptr);
    // Body "name: value\r\n".
    unsigned sendSetParameterCommand(MediaSession& session, responseHandler* handler, const char* parameterName,
                                     const char* parameterValue, tarvex::rtsp::Authenticator* authenticator = nullptr);

    Boolean isRTSPClient() const override { return True; }
    const char* url() const { return fURL.c_str(); }
    unsigned sessionTimeoutParameter() const { return fSessionTimeout; }
    int socketNum() const { return fSocket; }
    // The server's address (network order): the connection's peer, or the
    // URL's host before there is a connection.
    uint32_t serverAddress() const;

    // Longest answer (headers and body) that is taken.
    static constexpr size_t responseBufferSize = 1 << 20;

protected:
    RTSPClient(UsageEnvironment& env, const char* rtspURL, int verbosityLevel, const char* applicationName,
               int socketNumToServer);
    ~RTSPClient() override;

private:
    enum class Command { Describe, Options, Setup, Play, Teardown, SetParameter };
    struct Request {
        unsigned cseq = 0;
        Command command = Command::Options;
        responseHandler* handler = nullptr;
        MediaSession* session = nullptr;
        MediaSubsession* subsession = nullptr;
        std::string text;
        int failCode = 0;
        std::string failText;
    };
    struct Answer;

    static const char* commandName(Command command);
    // A request of this command to url: its CSeq taken, its request line and
    // the headers every request carries written.
    Request newRequest(Command command, responseHandler* handler, const std::string& url,
                       MediaSession* session = nullptr);
    unsigned sendRequest(Request request);
    // The request's text appended to the output; it then awaits its answer.
    void putInOutput(Request request);
    unsigned failWithoutSession(Request request);
    void failLater(Request request, int code, const char* text);
    static void runFailedRequests(void* clientData);
    bool openConnection(int& err);
    static void connectionHandler(void* clientData, int mask);
    static void incomingDataHandler(void* clientData, int mask);
    void onConnected();
    void flushOutput();
    void readAnswers();
    // Hands every complete answer at the front of the input to its request.
    void processInput();
    enum class Framing { Complete, Incomplete, Broken };
    // The message at pos of the input: its head parsed into answer, or not
    // all there yet, or the connection broken for a message that cannot be.
    Framing frameMessage(size_t pos, Answer& answer);
    // The request a framed message answers; end() when it answers none.
    std::deque<Request>::iterator awaitingRequest(const Answer& answer);
    // Takes the message out of the input and runs its request's handler.
    void deliverAnswer(size_t pos, Answer& answer, std::deque<Request>::iterator request);
    void connectionBroken(int err, const char* text);
    // connectionBroken with "<what>: <the error's text>".
    void connectionFailed(const char* what, int err);
    void handleAnswer(Request& request, const Answer& answer);
    static bool ParseHead(std::string_view head, Answer& answer, unsigned long& contentLength, bool& badLength);
    void updateHandling();
    std::string sessionURL(const MediaSession& session) const;
    std::string subsessionURL(MediaSubsession& subsession) const;
    std::string commonHeaders(unsigned cseq) const;
    // Calls the handler; false when the client was deleted inside it.
    bool deliver(responseHandler* handler, int code, char* text);

    int fVerbosityLevel;
    std::string fURL;
    std::string fBaseURL;
    std::string fUserAgent;
    sockaddr_in fServerAddress{};
    bool fHaveServerAddress = false;
    int fSocket = -1;
    enum class State { Idle, Connecting, Connected } fState = State::Idle;
    unsigned fCSeq = 1;
    std::string fLastSessionId;
    unsigned fSessionTimeout = 0;
    std::deque<Request> fUnsent;    // waiting for the connection
    std::deque<Request> fAwaiting;  // sent, waiting for their answers
    std::deque<Request> fFailed;    // to be answered from the loop
    TaskToken fFailTask = nullptr;
    std::string fOut;
    std::string fIn;
    // Cleared when the client is deleted, which a response handler may do.
    std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};
