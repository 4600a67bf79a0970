// The diagnostics sink.
#include "platform/Diagnostics.h"

#include "platform/Files.h"
#include "platform/WideText.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace tarvex::platform {

namespace {

std::mutex g_sinkMutex;
DiagnosticsSink g_sink = nullptr;
void* g_sinkUser = nullptr;

// What the library writes to standard output or standard error goes out
// only when the stream can take it now: the host's descriptors stay as the
// host made them (blocking), and a stream that cannot take the text, or the
// rest of it, now (a full pipe nobody reads) loses it rather than holding up
// the caller. Each write is at most PIPE_BUF bytes, which a pipe that polls
// writable takes without waiting. A pipe whose reader is gone polls as an
// error and is not written, so the host gets no SIGPIPE from us.
void WriteWithoutWaiting(int fd, const char* data, size_t size)
{
    for (size_t done = 0; done < size;) {
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, 0) != 1 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) || !(pfd.revents & POLLOUT))
            return;
        const size_t piece = std::min<size_t>(size - done, PIPE_BUF);
        if (!WriteAll(fd, data + done, piece))
            return;
        done += piece;
    }
}

// Lines go out whole under the sink lock, so that lines of several threads
// do not mix.
void WriteToStderr(const std::string& line)
{
    const std::string withNewline = line + '\n';
    WriteWithoutWaiting(STDERR_FILENO, withNewline.data(), withNewline.size());
}

std::mutex g_stdoutMutex;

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

void PrintToStdout(const char* format, ...)
{
    char small[256];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string large;
    const char* text = small;
    if (length >= int(sizeof small)) {
        large.resize(size_t(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        text = large.data();
    }
    va_end(again);
    if (length <= 0)
        return;
    std::lock_guard lock(g_stdoutMutex);
    WriteWithoutWaiting(STDOUT_FILENO, text, size_t(length));
}

void SetDiagnosticsSink(DiagnosticsSink sink, void* user)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = sink;
    g_sinkUser = user;
}

} // namespace tarvex::platform
