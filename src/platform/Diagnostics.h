// The diagnostics sink: what the library would show in a message box or send
// to a debugger. Each call writes one line to standard error and returns at
// once; nothing ever waits for a user.
#pragma once

namespace tarvex::platform {

void ShowMessage(const char* caption, const char* text);
void ShowMessage(const wchar_t* caption, const wchar_t* text);
void DebugOutput(const char* text);

} // namespace tarvex::platform
