// libFuzzer target: arbitrary bytes as a settings file, read and rewritten
// through the INI functions with a section, key and value the input
// chooses: reads and writes stay inside what they read, whatever the file
// holds.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/ProfileIni.h"

namespace {

std::wstring Widen(const std::string& s)
{
    std::wstring w;
    for (unsigned char c : s)
        w += static_cast<wchar_t>(c < 0x80 ? c : L'?');
    return w;
}

// One file of this process's, removed when the run ends.
const char* FilePath()
{
    static char path[64];
    if (path[0] == '\0') {
        std::snprintf(path, sizeof path, "/tmp/tarvex-fuzz-ini-%d.ini", static_cast<int>(::getpid()));
        std::atexit([] { std::remove(path); });
    }
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::wstring section = Widen(in.ConsumeRandomLengthString(32));
    const std::wstring key = Widen(in.ConsumeRandomLengthString(32));
    const std::wstring value = Widen(in.ConsumeRandomLengthString(32));
    const bool write = in.ConsumeBool();
    const std::string content = in.ConsumeRemainingBytesAsString();
    std::ofstream(FilePath(), std::ios::binary | std::ios::trunc).write(content.data(), std::streamsize(content.size()));

    const std::wstring path = Widen(FilePath());
    (void)tarvex::platform::ReadProfileInt(section.c_str(), key.c_str(), -1, path.c_str());
    (void)tarvex::platform::ReadProfileString(section.c_str(), key.c_str(), L"default", path.c_str());
    if (write && tarvex::platform::WriteProfileString(section.c_str(), key.c_str(), value.c_str(), path.c_str()))
        (void)tarvex::platform::ReadProfileString(section.c_str(), key.c_str(), nullptr, path.c_str());
    return 0;
}
