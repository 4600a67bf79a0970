// The diagnostics sink.
#include "platform/Diagnostics.h"

#include "platform/Files.h"
#include "platform/WideText.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace tarvex::platform {

namespace {

std::mutex g_sinkMutex;
DiagnosticsSink g_sink = nullptr;
void* g_sinkUser = nullptr;

void WriteToStderr(const std::string& line)
{
    // Lines go out whole under the sink lock, so that lines of several
    // threads do not mix. A standard error that cannot take the line, or the
    // rest of it, now (a full pipe) loses it rather than holding up the
    // caller: each write is at most PIPE_BUF bytes, which a pipe that polls
    // writable takes without waiting.
    const std::string withNewline = line + '\n';
    for (size_t done = 0; done < withNewline.size();) {
        pollfd pfd{STDERR_FILENO, POLLOUT, 0};
        if (::poll(&pfd, 1, 0) != 1 || !(pfd.revents & POLLOUT))
            return;
        const size_t piece = std::min<size_t>(withNewline.size() - done, PIPE_BUF);
        if (!WriteAll(STDERR_FILENO, withNewline.data() + done, piece))
            return;
        done += piece;
    }
}

void Emit(std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::lock_guard lock(g_sinkMutex);
    if (g_sink)
        g_sink(line.c_str(), g_sinkUser);
    else
        WriteToStderr(line);
}

std::string Compose(const char* caption, const char* text)
{
    std::string line;
    if (caption && *caption) {
        line = caption;
        line += ": ";
    }
    if (text)
        line += text;
    return line;
}

// Display text only: a character that does not convert becomes '?'.
std::string ForDisplay(const wchar_t* text)
{
    if (!text)
        return {};
    std::string out;
    if (WideToUtf8(text, out))
        return out;
    out.clear();
    for (const wchar_t* p = text; *p; ++p) {
        const wchar_t one[2] = {*p, 0};
        std::string piece;
        out += WideToUtf8(one, piece) ? piece : std::string("?");
    }
    return out;
}

} // namespace

void ShowMessage(const char* caption, const char* text)
{
    Emit(Compose(caption, text));
}

void ShowMessage(const wchar_t* caption, const wchar_t* text)
{
    const std::string c = ForDisplay(caption);
    const std::string t = ForDisplay(text);
    Emit(Compose(c.c_str(), t.c_str()));
}

void DebugOutput(const char* text)
{
    Emit(Compose("debug", text));
}

void DiagnosticLine(const char* text)
{
    Emit(text ? text : "");
}

void SetDiagnosticsSink(DiagnosticsSink sink, void* user)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = sink;
    g_sinkUser = user;
}

} // namespace tarvex::platform
