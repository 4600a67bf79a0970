// libFuzzer target: the snapshot download into the host's buffer, with the
// input as everything the camera sends (its go-ahead byte, its length text,
// the data) over a socket pair, and the buffer's capacity from the input.
// The buffer is exactly that large, so a byte past it shows; a download
// that succeeds has an announced length within the capacity and holds
// exactly the bytes that followed the length text.
#include <fuzzer/FuzzedDataProvider.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "wireless/FileDownload.h"
#include "wireless/Kova310W.h"

namespace {

using tarvex::platform::UniqueFd;
using namespace tarvex::wireless;

// What a socket pair's buffer takes without a reader.
constexpr size_t kMaxCameraBytes = 64 * 1024;

CKOVA_310W& TheCamera()
{
    static DiscoveryRecord record{};
    static CKOVA_310W* camera = new CKOVA_310W(nullptr, &record);
    return *camera;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The download's printed lines are of no interest here.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const uint32_t capacity = in.ConsumeIntegralInRange<uint32_t>(0, 4096);
    std::vector<uint8_t> sent = in.ConsumeRemainingBytes<uint8_t>();
    sent.resize(std::min(sent.size(), kMaxCameraBytes));

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    UniqueFd camera(fds[0]);
    FileLink link = FileLink::Adopt(UniqueFd(fds[1]), TransferBound::Snapshot());
    if (!sent.empty() && ::send(camera.get(), sent.data(), sent.size(), MSG_NOSIGNAL) != ssize_t(sent.size()))
        return 0;
    ::shutdown(camera.get(), SHUT_WR);

    auto buffer = std::make_unique<uint8_t[]>(std::max<uint32_t>(capacity, 1));
    uint32_t length = 0xA5A5A5A5u;
    const int result = TheCamera().RecvSnapshotToBuffer(link, buffer.get(), &length, capacity);
    if (result != 0)
        return 0;

    // The go-ahead, then the text of one receive (all of it was there).
    if (sent.empty() || sent[0] != '1')
        std::abort();
    const size_t received = std::min<size_t>(sent.size() - 1, FILE_LENGTH_TEXT_BYTES);
    const size_t text = LengthTextBytes(sent.data() + 1, received);
    if (text > received || ParseLengthText(sent.data() + 1, text) != length)
        std::abort();
    if (length > 0 && (length > capacity || 1 + text + length > sent.size() ||
                       std::memcmp(buffer.get(), sent.data() + 1 + text, length) != 0))
        std::abort();
    return 0;
}
