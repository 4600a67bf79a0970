// The diagnostics sink: what the library would show in a message box or send
// to a debugger. Each call writes one line to standard error and returns at
// once; nothing ever waits for a user.
#pragma once

namespace tarvex::platform {

// "caption: text" (just "text" when the caption is null or empty).
void ShowMessage(const char* caption, const char* text);
void ShowMessage(const wchar_t* caption, const wchar_t* text);
// "debug: text".
void DebugOutput(const char* text);
// text as it stands: what the library reports on standard error that is no
// message box (the RTSP exchange, event-loop failures, timeouts).
void DiagnosticLine(const char* text);

// What the library prints on standard output: the formatted text exactly as
// it stands (no line end is added), written whole by one call so that texts
// of several threads do not mix. Like the lines on standard error it never
// waits: a standard output that cannot take it now (a full pipe nobody
// reads) loses it. Not affected by the sink below.
void PrintToStdout(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the lines go. Each line reaches the sink whole, without its newline
// and with any line breaks inside it turned into spaces. A null sink puts
// standard error back. Meant for tests that check what was reported.
using DiagnosticsSink = void (*)(const char* line, void* user);
void SetDiagnosticsSink(DiagnosticsSink sink, void* user);

} // namespace tarvex::platform
