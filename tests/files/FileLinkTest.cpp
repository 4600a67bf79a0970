// The file download's connection over a socket pair, with the test as the
// camera: the length text as one receive delivers it, the request's bound
// against a camera that drips, a stop from another thread, the file lock's
// bounded wait, and the checks made before anything is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "TempDir.h"
#include "wireless/FileDownload.h"

namespace {

using namespace tarvex::wireless;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tarvex::platform::UniqueFd;

// Far above every bound these tests set, far below "for ever".
constexpr auto kReturnsWithin = 10s;

// The clock starts when this is called, so time spent between building a bound and receiving
// counts against it. With the default rate of 0 the bound is the fixed base; a nonzero rate makes
// the allowance depend on the bytes as well.
TransferBound Bound(std::chrono::milliseconds base, uint32_t bytesPerSecond = 0)
{
    return TransferBound{TransferClock::now(), base, bytesPerSecond};
}

// A socket pair: the library's link on one end, the test's camera on the
// other.
struct Pair {
    UniqueFd camera;
    // Each test moves this end into a FileLink, after which the pair owns only the camera end. The
    // pair has to outlive the exchange, because destroying it closes the camera's side and the
    // link then sees the end of the stream.
    UniqueFd library;
    Pair()
    {
        int fds[2];
        // A stream socket keeps no borders between sends, so two sends made before a receive can
        // arrive as one. It also queues bytes until they are read, which lets a test send first
        // and receive afterwards on the same thread.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            camera.reset(fds[0]);
            library.reset(fds[1]);
        }
    }
    // MSG_NOSIGNAL turns a send to a closed link into an error return; without it SIGPIPE would
    // end the whole test process.
    void Send(const std::string& bytes) const { ::send(camera.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); }
};

std::string Received(FileLink& link, size_t size)
{
    std::string out(size, '\0');
    // Cut to the count that really arrived, so a link that was stopped or closed gives an empty
    // string rather than zero bytes.
    out.resize(link.ReceiveUpTo(out.data(), size));
    return out;
}

TEST(LengthTextBytes, TakesPaddingWithTheNumberAndLeavesDataBehindIt)
{
    struct Case {
        std::string received;
        // How many leading bytes belong to the length, padding included. In the first row the 4
        // digits and 6 zero bytes give 10; in "12\0\0AB" only the 2 digits count, since the zeros
        // there belong to the data. Rows with zero bytes to keep pass an explicit size, because a
        // plain literal ends at its first zero.
        size_t text;
        long long number;
    };
    const Case cases[] = {
        {std::string("5000\0\0\0\0\0\0", 10), 10, 5000},  // padded with 0 bytes
        {"5000      ", 10, 5000},                         // padded with blanks
        {"    5000", 8, 5000},                            // padded in front
        {"5000", 4, 5000},                                // bare
        {"5000\xFF\xD8\xFF\xE0\0\0", 4, 5000},            // bare, the data right behind
        {std::string("12\0\0AB", 6), 2, 12},              // 0 bytes that the data starts with
        {"0", 1, 0},
        {"-5", 2, -5},
        {"abc", 3, 0},
        {"", 0, 0},
        {"99999999999999999999", 20, LLONG_MAX},          // held, never wrapped
    };
    for (const Case& c : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.received.data());
        const size_t used = LengthTextBytes(bytes, c.received.size());
        EXPECT_EQ(used, c.text) << '"' << c.received << '"';
        // Only the bytes just counted as text are parsed, so the two functions are checked as the
        // pair they form: the first sets the limit for the second.
        EXPECT_EQ(LengthTextNumber(bytes, used), c.number) << '"' << c.received << '"';
    }
}

TEST(FileLink, TheLengthIsOneReceiveAndTheDataBehindItStaysData)
{
    struct Case {
        const char* what;
        std::string first;  // what the camera sends before a pause
        std::string after;  // then
        std::optional<uint32_t> length;
        std::string data;
    };
    const Case cases[] = {
        {"padded", std::string("6\0\0\0\0\0\0\0\0\0", 10), "abcdef", 6u, "abcdef"},
        {"bare, data behind", "6abcdef", "", 6u, "abcdef"},
        {"bare, then a pause", "6", "abcdef", 6u, "abcdef"},
        {"a text cut by a pause: only the first piece counts", "1", "2abcdefghijkl", 1u, "2"},
        {"no number", "x", "", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair;
        FileLink link = FileLink::Adopt(std::move(pair.library), Bound(5s));
        pair.Send(c.first);
        // The length is read between the two sends, so only the first piece can be in the socket.
        // For "1" followed by "2abcdefghijkl" this makes the length 1; with both sent beforehand,
        // one receive could take "12".
        const LengthText text = ReceiveLength(link);
        // The write side is shut down after this, so a body that came up short would meet the end
        // of the stream instead of waiting out the bound.
        pair.Send(c.after);
        ::shutdown(pair.camera.get(), SHUT_WR);
        EXPECT_EQ(text.length, c.length);
        if (c.length) {
            std::string data(*c.length, '\0');
            // For "6abcdef" nothing more is sent, so the six data bytes that came along with the
            // length must still be delivered here.
            ASSERT_TRUE(ReceiveBodyToBuffer(link, *c.length, reinterpret_cast<uint8_t*>(data.data())));
            EXPECT_EQ(data, c.data);
        }
    }

    // A camera that closes before any length: no length, and no wait.
    Pair closed;
    FileLink link = FileLink::Adopt(std::move(closed.library), Bound(5s));
    closed.camera.reset();
    EXPECT_FALSE(ReceiveLength(link).length);
}

// A camera that sends one byte every 50 ms for as long as the link takes
// them.
class Drip {
public:
    // The descriptor is borrowed, so the pair that owns it must be declared before the Drip and
    // thus be destroyed after it.
    explicit Drip(int fd)
        : m_thread([this, fd] {
              while (!m_stop && ::send(fd, "d", 1, MSG_NOSIGNAL) == 1)
                  std::this_thread::sleep_for(50ms);
          })
    {
    }
    ~Drip()
    {
        // The flag has to be set before the join, or the thread would go on until a send fails.
        // The join can take one more 50 ms sleep.
        m_stop = true;
        m_thread.join();
    }

private:
    // Declared before the thread, because members are initialised in this order and the thread
    // reads the flag as soon as it starts.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(FileLink, ACameraThatDripsIsCutOffByTheBound)
{
    struct Case {
        const char* what;
        TransferBound bound;
    };
    // 1000 bytes at 20 a second would take 50 s.
    const Case cases[] = {
        {"fixed bound", Bound(300ms)},
        {"bound with a rate below which the camera stays", Bound(300ms, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair;
        Drip drip(pair.camera.get());
        FileLink link = FileLink::Adopt(std::move(pair.library), c.bound);
        std::vector<uint8_t> buffer(1000);
        // Receiving on another thread lets the test limit its own wait. The future is declared
        // after the link and the buffer, so its destructor, which waits for the task, runs before
        // either is gone.
        auto done = std::async(std::launch::async, [&] { return ReceiveBodyToBuffer(link, 1000, buffer.data()); });
        ASSERT_EQ(done.wait_for(kReturnsWithin), std::future_status::ready);
        EXPECT_FALSE(done.get());
        EXPECT_TRUE(link.broken());
    }

    // A camera that keeps up the rate is not cut off by the base alone.
    Pair steady;
    // The last of the eight pieces leaves after about 7 x 40 = 280 ms, past the 200 ms base. At
    // 2000 bytes a second each 100-byte piece is worth 50 ms, more than the 40 ms pause, so the
    // rate is what keeps this link alive.
    FileLink link = FileLink::Adopt(std::move(steady.library), Bound(200ms, 2000));
    std::thread camera([&] {
        for (int i = 0; i < 8; ++i) {
            steady.Send(std::string(100, 's'));
            std::this_thread::sleep_for(40ms);
        }
    });
    std::vector<uint8_t> buffer(800);
    EXPECT_TRUE(ReceiveBodyToBuffer(link, 800, buffer.data()));
    camera.join();
}

TEST(TransferStop, EndsTheLinksInFlightAndThoseMadeUntilResumed)
{
    TransferStop stop;
    Pair silent;
    // The 60 s bound is far longer than kReturnsWithin, so a prompt return can only come from the
    // stop. The stop is declared before the links that are given its address and so outlives them.
    FileLink waiting = FileLink::Adopt(std::move(silent.library), Bound(60s), &stop);
    auto received = std::async(std::launch::async, [&] { return Received(waiting, 1); });
    // The link is waiting for a camera that never sends; the stop ends it.
    ASSERT_EQ(received.wait_for(100ms), std::future_status::timeout);
    stop.Stop();
    ASSERT_EQ(received.wait_for(kReturnsWithin), std::future_status::ready);
    EXPECT_EQ(received.get(), "");
    EXPECT_TRUE(waiting.stopped());

    Pair later;
    later.Send("x");
    FileLink late = FileLink::Adopt(std::move(later.library), Bound(60s), &stop);
    char byte;
    // The "x" is already queued, yet it must not be delivered: the stop wins over data that is
    // ready.
    EXPECT_LE(late.Receive(&byte, 1), 0) << "a link made while stopped ends at once";

    stop.Resume();
    Pair after;
    after.Send("y");
    FileLink resumed = FileLink::Adopt(std::move(after.library), Bound(60s), &stop);
    EXPECT_EQ(Received(resumed, 1), "y");
    EXPECT_FALSE(resumed.stopped());
}

TEST(FileRecvLock, WaitsOnlyWhileTheLinkMayGoOn)
{
    std::promise<void> held, release;
    std::thread other([&] {
        std::lock_guard<FileRecvMutex> lock(g_FileRecvMutex);
        held.set_value();
        release.get_future().wait();
    });
    // Waiting here makes sure the other thread owns the mutex before any link tries for it;
    // otherwise the first attempt could succeed at once.
    held.get_future().wait();

    Pair bounded;
    FileLink shortLink = FileLink::Adopt(std::move(bounded.library), Bound(200ms));
    // The guard is a temporary that lasts only for this return expression, so the task reports
    // whether it got the lock without holding it any longer.
    auto gaveUp = std::async(std::launch::async, [&] { return CFileRecvLock(shortLink).owns(); });
    ASSERT_EQ(gaveUp.wait_for(kReturnsWithin), std::future_status::ready);
    EXPECT_FALSE(gaveUp.get()) << "the other download holds the lock past this one's bound";

    TransferStop stop;
    Pair stopped;
    FileLink stoppedLink = FileLink::Adopt(std::move(stopped.library), Bound(60s), &stop);
    auto gotStopped = std::async(std::launch::async, [&] { return CFileRecvLock(stoppedLink).owns(); });
    // The stop may come before or after the task starts to wait. Both orders must give false, as
    // the other thread still holds the mutex.
    stop.Stop();
    ASSERT_EQ(gotStopped.wait_for(kReturnsWithin), std::future_status::ready);
    EXPECT_FALSE(gotStopped.get());

    Pair waiting;
    FileLink patient = FileLink::Adopt(std::move(waiting.library), Bound(60s));
    auto got = std::async(std::launch::async, [&] { return CFileRecvLock(patient).owns(); });
    // Let go only after the two refusals have been checked, since both depend on the mutex being
    // held throughout.
    release.set_value();
    other.join();
    ASSERT_EQ(got.wait_for(kReturnsWithin), std::future_status::ready);
    EXPECT_TRUE(got.get()) << "taken once the other download let go";
}

TEST(RoomFor, RefusesALengthPastTheFreeSpaceAndItsMargin)
{
    TempDir temp;
    UniqueFd file(::open((temp.path() / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    EXPECT_TRUE(RoomFor(file.get(), 0));
    EXPECT_TRUE(RoomFor(file.get(), 1000));
    // This length plus the margin is exactly UINT64_MAX, the largest sum that does not wrap
    // around, so the refusal comes from the size and not from an overflow.
    EXPECT_FALSE(RoomFor(file.get(), UINT64_MAX - FILE_FREE_SPACE_MARGIN_BYTES));
    // A file system with no free space at all.
    UniqueFd full(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    EXPECT_FALSE(RoomFor(full.get(), 1));
}

TEST(CanCreate, RefusesWhatCouldNeverBeMadeBeforeAnyRequest)
{
    TempDir temp;
    fs::create_directory(temp.path() / "d");
    WriteText(temp.path() / "plain", "x");
    const std::string d = (temp.path() / "d").string();
    struct Case {
        std::string directory, name;
        bool can;
    };
    const Case cases[] = {
        {d, "photo.jpg", true},
        {d, std::string(255, 'n'), true},
        {d, std::string(256, 'n'), false},  // past the file system's name limit
        {d, "", false},
        {d, ".", false},
        {d, "..", false},
        {d, "a/b", false},
        {"", "photo.jpg", false},
        {(temp.path() / "missing").string(), "photo.jpg", false},
        {(temp.path() / "plain").string(), "photo.jpg", false},
        {std::string(1024, 'd'), "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanCreateIn(c.directory, c.name), c.can) << c.directory << " / " << c.name;
    // The whole-path form has to treat its last part as the name: a path ending in a slash has an
    // empty name and is refused like the empty name in the table.
    EXPECT_TRUE(CanCreateAt(d + "/shot.jpg"));
    EXPECT_FALSE(CanCreateAt((temp.path() / "missing/shot.jpg").string()));
    EXPECT_FALSE(CanCreateAt(d + "/"));
}

TEST(SnapshotTemp, TakesTheTargetsPlaceOnlyWhenKept)
{
    TempDir temp;
    const fs::path target = temp.path() / "shot.jpg";
    WriteText(target, "the host's");

    NewFile file = CreateSnapshotTemp(target.string());
    ASSERT_TRUE(file.fd);
    EXPECT_EQ(fs::path(file.path).parent_path(), temp.path()) << "beside the target, on its file system";
    EXPECT_EQ(ReadText(target), "the host's");
    ASSERT_EQ(::write(file.fd.get(), "new", 3), 3);
    file.fd.reset();
    ASSERT_TRUE(KeepSnapshot(file, target.string()));
    EXPECT_EQ(ReadText(target), "new");
    // One entry left means that the temporary file became the target, rather than being copied and
    // left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);

    // A target that cannot be replaced (a directory): the temporary file goes.
    fs::create_directory(temp.path() / "dir.jpg");
    // A file inside keeps the directory from being empty, so it can be neither replaced by a
    // rename nor removed by a plain delete.
    WriteText(temp.path() / "dir.jpg" / "inside", "x");
    NewFile blocked = CreateSnapshotTemp((temp.path() / "dir.jpg").string());
    ASSERT_TRUE(blocked.fd);
    blocked.fd.reset();
    EXPECT_FALSE(KeepSnapshot(blocked, (temp.path() / "dir.jpg").string()));
    EXPECT_FALSE(fs::exists(blocked.path));
    // With no parent directory there is nowhere to put the temporary file, which shows as an empty
    // descriptor.
    EXPECT_FALSE(CreateSnapshotTemp((temp.path() / "missing/shot.jpg").string()).fd);
}

} // namespace
