// libFuzzer target: a file announcement datagram and the local name taken
// from its path. The path lies inside the datagram, after the tag and the
// sequence byte, and holds no 0 byte; the local name is one path component,
// never empty, "." or "..", so a file it names stays in its directory.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "wireless/FileDownload.h"
#include "wireless/FileNotify.h"
#include "wireless/FileProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tarvex::wireless;
    const std::vector<uint8_t> datagram(data, data + size);
    const std::optional<FileAnnouncement> a = ParseAnnouncement(datagram.data(), datagram.size());
    if (!a)
        return 0;
    const auto* first = reinterpret_cast<const char*>(datagram.data());
    if (size < FILE_NOTIFY_MIN_BYTES || size > FILE_NOTIFY_MAX_BYTES || datagram[0] != FILE_NOTIFY_TAG ||
        a->seq != datagram[1] || a->path.data() != first + 2 || a->path.size() > size - 2 ||
        a->path.find('\0') != std::string_view::npos)
        std::abort();
    if (const std::optional<std::string> name = FileNameOf(a->path)) {
        if (name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos)
            std::abort();
    }
    return 0;
}
