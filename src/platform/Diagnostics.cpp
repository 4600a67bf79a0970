// The diagnostics sink.
#include "platform/Diagnostics.h"

#include "platform/WideText.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace tarvex::platform {

namespace {

std::mutex g_sinkMutex;
DiagnosticsSink g_sink = nullptr;
void* g_sinkUser = nullptr;

void WriteToStderr(const std::string& line)
{
    // One write per line, so that lines of several threads do not mix.
    std::string withNewline = line + '\n';
    const char* p = withNewline.data();
    size_t left = withNewline.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // stderr closed or full: the line is dropped
        p += n;
        left -= static_cast<size_t>(n);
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

void SetDiagnosticsSink(DiagnosticsSink sink, void* user)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = sink;
    g_sinkUser = user;
}

} // namespace tarvex::platform
