// GStreamer's RTSP server (the test server built beside the tests) as a
// child process on loopback: serves colour bars over RTP/JPEG at
// rtsp://127.0.0.1:<port>/webcam until it is destroyed.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

class GstTestServer {
public:
    // width, height, frames a second and frames to send (0: without end).
    explicit GstTestServer(int width = 1280, int height = 720, int fps = 30, int frames = 0)
    {
#ifdef TARVEX_GST_RTSP_SERVER
        const std::vector<std::string> args = {TARVEX_GST_RTSP_SERVER, std::to_string(width), std::to_string(height),
                                               std::to_string(fps), std::to_string(frames)};
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return;
        fPid = fork();
        if (fPid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        fStdin = toChild[1];
        pollfd p{fromChild[0], POLLIN, 0};
        if (poll(&p, 1, 10000) == 1) {
            char line[64] = {};
            const ssize_t n = read(fromChild[0], line, sizeof line - 1);
            if (n > 0 && std::string(line).rfind("missing ", 0) == 0)
                fMissing = "GStreamer has no " + std::string(line + 8, line + n - 1) + " element (scripts/install-deps.sh installs it)";
            else if (n > 0)
                fPort = std::atoi(line);
        }
        close(fromChild[0]);
#else
        (void)width, (void)height, (void)fps, (void)frames;
        fMissing = "gstreamer-rtsp-server-1.0 was not found when the tests were built (scripts/install-deps.sh installs it)";
#endif
    }
    ~GstTestServer()
    {
        if (fStdin >= 0)
            close(fStdin); // asks the server to end
        if (fPid > 0) {
            for (int i = 0; i < 250; ++i) {
                if (waitpid(fPid, nullptr, WNOHANG) == fPid)
                    return;
                usleep(20000);
            }
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
    }
    GstTestServer(const GstTestServer&) = delete;
    GstTestServer& operator=(const GstTestServer&) = delete;

    int port() const { return fPort; }
    // The server cannot serve here: why, for the skip message.
    bool missing() const { return !fMissing.empty(); }
    const std::string& missingWhat() const { return fMissing; }

private:
    pid_t fPid = -1;
    int fStdin = -1;
    int fPort = 0;
    std::string fMissing;
};
