// The file download against the simulated camera's file server on loopback:
// named files and their free local names, snapshots into files and into the
// host's buffer, and the transfers that must fail without leaving a file.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "FileRig.h"
#include "StreamPipe.h"
#include "camsim/Wire.h"
#include "FakeNicDevice.h"
#include "protocol/GvcpProtocol.h"
#include "protocol/Nic.h"

namespace {

using namespace filetest;
using tarvex::camsim::FileRequestLog;
using tarvex::camsim::FileServeOptions;
using tarvex::testsupport::LoopbackCamera;

// Points library camera 0 at one simulated camera. Tests set up what the simulator serves,
// download through the camera object or the exports, then compare the result code, the files in
// the temporary folder and the simulator's logs.
class Download : public LibraryCameras {
protected:
    void SetUp() override
    {
        LibraryCameras::SetUp();
        // A fatal assertion in the base SetUp returns from that function only, so it has to be
        // looked for here before its cameras are used.
        if (HasFatalFailure())
            return;
        sim = StartSim();
        ASSERT_TRUE(sim->ok());
        camera = Camera(0);
        ASSERT_NE(camera, nullptr);
        camera->SetIP(Ip(sim->address()));
        ip = sim->address();
    }
    // Calls the camera object directly rather than an export, so the results are plain ints: 0 for
    // success, -1 for failure.
    int Named(const std::string& remote, const fs::path& dir)
    {
        return camera->DownloadNamedFile(ip.c_str(), remote.c_str(), dir.c_str());
    }
    FileRequestLog LastRequest()
    {
        // The count is the log's size at this moment, so this cannot wait for a request that is
        // not logged yet. Call it after the download has returned.
        EXPECT_TRUE(sim->camera().WaitForFileRequests(sim->camera().FileLog().size(), 5000));
        const auto log = sim->camera().FileLog();
        // back() on an empty vector is undefined, so an empty log gives a default entry and the
        // caller's comparison fails instead.
        return log.empty() ? FileRequestLog{} : log.back();
    }
    // The snapshot memory writes the camera got, as (address, value).
    std::vector<std::pair<uint32_t, uint32_t>> SnapshotTriggers()
    {
        std::vector<std::pair<uint32_t, uint32_t>> triggers;
        for (const auto& packet : sim->camera().GvcpLog())
            if (packet.command() == tarvex::camsim::kCmdWriteMem && (packet.address() >> 24) == 0x02)
                triggers.emplace_back(packet.address(), packet.value());
        return triggers;
    }

    std::unique_ptr<LoopbackCamera> sim;
    // Not owned. It goes stale when KZ_UnInitRes ends the cameras and must then be fetched again,
    // as the rebuild step of the printing test does.
    CKOVA_310W* camera = nullptr;
    std::string ip;
};

TEST_F(Download, NamedFileArrivesWholeUnderAFreeName)
{
    const auto data = Bytes(50000);
    sim->camera().AddFile("/mnt/sd/DCIM/photo.jpg", data);
    testing::internal::CaptureStdout();
    // The same remote name three times into one folder: the first copy takes the plain name, and
    // the later ones get _1 and _2 before the extension.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Named("/mnt/sd/DCIM/photo.jpg", temp.path()), 0) << i;
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(Listing(temp.path()), (std::vector<std::string>{"photo.jpg", "photo_1.jpg", "photo_2.jpg"}));
    for (const char* name : {"photo.jpg", "photo_1.jpg", "photo_2.jpg"})
        EXPECT_EQ(ReadBytes(temp.path() / name), data) << name;
    const FileRequestLog request = LastRequest();
    EXPECT_EQ(request.request, '2');
    // The path travels in a field of 100 bytes. This one has 22 characters, so the other 78 bytes
    // must be zero.
    std::vector<uint8_t> field(100, 0);
    std::memcpy(field.data(), "/mnt/sd/DCIM/photo.jpg", 22);
    EXPECT_EQ(request.pathField, field);
    // For a named file, '1' tells the camera that the local file could be made. The next test sees
    // '0' when it could not.
    EXPECT_EQ(request.clientByte, '1');
    EXPECT_NE(printed.find("ok!\nfile name is /mnt/sd/DCIM/photo.jpg\nreceived file length is 50000\n"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(diagnostics.Take().empty());
}

TEST_F(Download, NamedFileThatCanNeverBeKeptIsNotAskedFor)
{
    testing::internal::CaptureStdout();
    // No '/' at all: nothing is asked for.
    EXPECT_EQ(Named("clip.mp4", temp.path()), 0);

    // A name that is empty or a directory step, a directory that is not
    // there or is none, a name too long for the file system: the user is
    // told once, and the camera is not asked (so its download thread does
    // not ask again either).
    fs::create_directory(temp.path() / "d");
    std::ofstream(temp.path() / "plain") << "x";
    struct Case {
        std::string remote;
        fs::path directory;
    };
    const Case cases[] = {
        {"/a/", temp.path() / "d"},
        {"/a/..", temp.path() / "d"},
        {"/a/f.bin", temp.path() / "missing"},
        {"/a/f.bin", temp.path() / "plain"},
        {"/a/f.bin", ""},
        {"/a/" + std::string(300, 'n'), temp.path() / "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote + " into " + c.directory.string());
        sim->camera().AddFile(c.remote, Bytes(10));
        EXPECT_EQ(Named(c.remote, c.directory), int(CAM_ERR_INVALID_ARG));
        EXPECT_EQ(diagnostics.Take(), std::vector<std::string>{"YR: create file failed!"});
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sim->camera().FileLog().empty());
    EXPECT_EQ(printed.find("ok!"), std::string::npos) << printed;
    EXPECT_EQ(Listing(temp.path()), (std::vector<std::string>{"d", "plain"}));
    EXPECT_TRUE(Listing(temp.path() / "d").empty());
}

// How one transfer goes, for a named file and for a snapshot into a file.
struct TransferCase {
    const char* name;
    FileServeOptions options;
    int result;
    // The file that stays: nothing (-1), or this many bytes of the data.
    long bytes;
    // The length line printed, when the case checks it.
    const char* printed = nullptr;
};

std::vector<TransferCase> TransferCases(size_t size)
{
    std::vector<TransferCase> cases;
    FileServeOptions o;
    o.stopAfter = size / 2;
    cases.push_back({"camera closes early", o, -1, -1});
    o = {};
    o.refuse = true;
    cases.push_back({"refused", o, -1, -1});
    o = {};
    o.closeBeforeReply = true;
    cases.push_back({"closed before the reply", o, -1, -1});
    o = {};
    o.lengthText = "abc";
    cases.push_back({"length text with no number", o, -1, -1, "received file length is 0\n"});
    o = {};
    o.lengthText = "-5";
    cases.push_back({"negative length", o, -1, -1, "received file length is -5\n"});
    o = {};
    o.lengthText = "0";
    cases.push_back({"length 0", o, 0, 0, "received file length is 0\n"});
    // The length text is what one receive gives: padded or bare, with the
    // data right behind it or after a pause.
    o = {};
    o.padLengthText = false;
    cases.push_back({"bare length, data right behind", o, 0, long(size)});
    o.pauseAfterLengthMs = 300;
    cases.push_back({"bare length, a pause before the data", o, 0, long(size)});
    o = {};
    o.pauseAfterLengthMs = 300;
    cases.push_back({"padded length, a pause before the data", o, 0, long(size)});
    o = {};
    o.lengthText = "0";
    o.padLengthText = false;
    o.stallAfter = 0;
    cases.push_back({"bare 0, the connection kept open", o, 0, 0});
    o = {};
    o.extraBytes = 3000;
    cases.push_back({"more sent than announced", o, 0, long(size)});
    o = {};
    o.chunkSize = 333;
    cases.push_back({"small pieces", o, 0, long(size)});
    return cases;
}

// Runs every transfer case, each into a directory of its own, and checks
// what stays there: the whole file under its name, or nothing. With
// hostFile, the directory holds that file's bytes under the name before the
// run, and a failed run leaves them as they were.
void ExpectWholeOrNothing(const fs::path& root, tarvex::camsim::SimCamera& camera, const std::vector<uint8_t>& data,
                          const std::string& file, const std::function<int(const fs::path& dir)>& run,
                          const std::vector<uint8_t>* hostFile = nullptr)
{
    for (const TransferCase& c : TransferCases(data.size())) {
        SCOPED_TRACE(c.name);
        const fs::path dir = root / c.name;
        fs::create_directories(dir);
        if (hostFile != nullptr)
            WriteBytes(dir / file, *hostFile);
        camera.SetFileServeOptions(c.options);
        testing::internal::CaptureStdout();
        const int result = run(dir);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
        if (c.printed != nullptr) {
            EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        }
        if (c.bytes < 0 && hostFile == nullptr) {
            EXPECT_TRUE(Listing(dir).empty());
        } else {
            ASSERT_EQ(Listing(dir), std::vector<std::string>{file});
            EXPECT_EQ(ReadBytes(dir / file), c.bytes < 0 ? *hostFile
                                                         : std::vector<uint8_t>(data.begin(), data.begin() + c.bytes));
        }
    }
}

TEST_F(Download, NamedFileEndsWholeOrNotAtAll)
{
    const auto data = Bytes(12000);
    sim->camera().AddFile("/d/f.bin", data);
    ExpectWholeOrNothing(temp.path(), sim->camera(), data, "f.bin",
                         [&](const fs::path& dir) { return Named("/d/f.bin", dir); });
    // Even the failing transfers report nothing through the diagnostics. Only their result and the
    // missing file show the failure.
    EXPECT_TRUE(diagnostics.Take().empty());
}

TEST_F(Download, SnapshotFileEndsWholeOrNotAtAll)
{
    const auto jpeg = Bytes(9000, 11);
    sim->camera().SetSnapshot(jpeg, Bytes(100, 12));
    const auto takeShot = [](const fs::path& dir) { return int(KZ_GetFrameFromCamera(0, Wide(dir / "shot").c_str())); };
    ExpectWholeOrNothing(temp.path() / "new", sim->camera(), jpeg, "shot.jpg", takeShot);
    // Over a file the host has: replaced only by a whole snapshot.
    const std::vector<uint8_t> hosts = Bytes(777, 99);
    ExpectWholeOrNothing(temp.path() / "over", sim->camera(), jpeg, "shot.jpg", takeShot, &hosts);
}

TEST_F(Download, SnapshotNamesFormatsAndTrigger)
{
    const auto jpeg = Bytes(7000, 21), bmp = Bytes(9054, 22);
    sim->camera().SetSnapshot(jpeg, bmp);
    // The channel is the second byte of the trigger's address: 0x02000000 plus 3 shifted left by
    // 16 gives the 0x02030000 expected below.
    camera->m_nChannel = 3;
    struct Case {
        // Picks the extension for KZ_GetFrameFromCamera but not the format asked for: the
        // DISC_TYPE_MWYG row stores JPEG data as m.bmp, with format byte '1'.
        uint32_t discoveryType;
        bool bmpExport;
        const char* path;
        const char* file;
        char formatByte;
    };
    // An extension that already fits is kept, as in up.JPEG and kept.BMP. The mixed-case .Jpg is
    // not recognised and gets a second one, and so does a .jpg name given to the BMP export.
    const Case cases[] = {
        {DISC_TYPE_PDRN, false, "shot", "shot.jpg", '1'},
        {DISC_TYPE_PDRN, false, "up.JPEG", "up.JPEG", '1'},
        {DISC_TYPE_PDRN, false, "mixed.Jpg", "mixed.Jpg.jpg", '1'},
        {DISC_TYPE_PDRN, false, "x", "x.jpg", '1'},
        {DISC_TYPE_MWYG, false, "m", "m.bmp", '1'},
        {DISC_TYPE_PDRN, true, "b.jpg", "b.jpg.bmp", '2'},
        {DISC_TYPE_PDRN, true, "kept.BMP", "kept.BMP", '2'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        camera->SetDiscoveryType(c.discoveryType);
        // The log grows over the whole test, so each case compares against the count before it and
        // must add exactly one trigger.
        const size_t triggersBefore = SnapshotTriggers().size();
        const std::wstring path = Wide(temp.path() / c.path);
        testing::internal::CaptureStdout();
        const CamStatus r = c.bmpExport ? KZ_GetFrameFromCameraBmp(0, path.c_str()) : KZ_GetFrameFromCamera(0, path.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, CAM_OK);
        EXPECT_EQ(ReadBytes(temp.path() / c.file), c.formatByte == '2' ? bmp : jpeg);
        EXPECT_EQ(LastRequest().request, '3');
        EXPECT_EQ(LastRequest().clientByte, c.formatByte);
        const auto triggers = SnapshotTriggers();
        ASSERT_EQ(triggers.size(), triggersBefore + 1);
        EXPECT_EQ(triggers.back(), std::make_pair(0x02030000u, 1u)) << "wire 02 <channel> 00 00, value 1";
    }
    // The seven expected names differ, so an equal count means that no case left a second or a
    // stray file.
    EXPECT_EQ(Listing(temp.path()).size(), std::size(cases));
}

// A heap block of exactly `size` bytes (so that AddressSanitizer sees any
// write past it), filled with 0xCC.
std::unique_ptr<uint8_t[]> Block(size_t size)
{
    auto block = std::make_unique<uint8_t[]>(size);
    std::memset(block.get(), 0xCC, size);
    return block;
}

TEST_F(Download, BufferIsNeverWrittenPast)
{
    const auto jpeg = Bytes(6000, 31);
    sim->camera().SetSnapshot(jpeg, {});
    testing::internal::CaptureStdout();

    // One byte short: nothing written, the announced length told.
    auto shortBlock = Block(jpeg.size() - 1);
    // The capacity goes in and the announced length comes out. Here 5999 goes in and 6000 comes
    // back with the failure, so a host learns how much room it needs.
    uint32_t length = uint32_t(jpeg.size() - 1);
    EXPECT_EQ(KZ_GetFrameFromCamerabyBuffer(0, shortBlock.get(), &length), CAM_ERR_FAILED);
    EXPECT_EQ(length, jpeg.size());
    EXPECT_TRUE(std::all_of(shortBlock.get(), shortBlock.get() + jpeg.size() - 1, [](uint8_t b) { return b == 0xCC; }));

    // Exactly enough, also when the camera sends more than it announced.
    for (size_t extra : {size_t(0), size_t(4000)}) {
        FileServeOptions options;
        options.extraBytes = extra;
        sim->camera().SetFileServeOptions(options);
        // A new block for each round, so that bytes from the round before cannot make the
        // comparison pass.
        auto exact = Block(jpeg.size());
        length = uint32_t(jpeg.size());
        EXPECT_EQ(KZ_GetFrameFromCamerabyBuffer(0, exact.get(), &length), CAM_OK) << extra;
        EXPECT_EQ(length, jpeg.size());
        EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), exact.get())) << extra;
    }

    // Room to spare: exactly the announced length is filled.
    std::vector<uint8_t> roomy(jpeg.size() + 64, 0xCC);
    // The 4000 extra bytes of the loop's last round are still being sent. There is room for 64 of
    // them, yet the fill must end at 6000 and leave those 64 bytes at 0xCC.
    length = uint32_t(roomy.size());
    EXPECT_EQ(KZ_GetFrameFromCamerabyBuffer(0, roomy.data(), &length), CAM_OK);
    EXPECT_EQ(length, jpeg.size());
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), roomy.begin()));
    EXPECT_TRUE(std::all_of(roomy.begin() + long(jpeg.size()), roomy.end(), [](uint8_t b) { return b == 0xCC; }));

    // 0: the capacity is the largest snapshot of the resolution mode
    // (3840 x 2160 after KZ_InitRes).
    std::vector<uint8_t> largest(54 + 3u * 3840 * 2160);
    // The buffer really has 54 + 3 * 3840 * 2160 = 24883254 bytes, because with 0 the library
    // cannot be told of a smaller one.
    length = 0;
    EXPECT_EQ(KZ_GetFrameFromCamerabyBuffer(0, largest.data(), &length), CAM_OK);
    EXPECT_EQ(length, jpeg.size());

    // A camera that stops early fails the request.
    FileServeOptions early;
    // The new options object also ends the extra bytes set above. Of the 6000 bytes announced, 100
    // arrive.
    early.stopAfter = 100;
    sim->camera().SetFileServeOptions(early);
    length = uint32_t(roomy.size());
    EXPECT_EQ(KZ_GetFrameFromCamerabyBuffer(0, roomy.data(), &length), CAM_ERR_FAILED);
    testing::internal::GetCapturedStdout();
}

// What the downloads and the buffer set-up print reaches standard output as
// it stands when it is read. On a standard output nobody reads (a full pipe,
// a pipe whose reader is gone) the same calls come back with the same
// results, and the camera still works for the next call.
TEST_F(Download, PrintedTextReachesStandardOutputAndNeverHoldsUpTheCall)
{
    const auto file = Bytes(5000);
    sim->camera().AddFile("/mnt/sd/DCIM/a.jpg", file);
    sim->camera().SetSnapshot(Bytes(6000, 31), {});
    auto block = Block(6000);
    const auto rebuild = [&] {
        const int r = int(KZ_UnInitRes()) | int(KZ_InitRes(1));
        // The rebuilt camera is a new object without the simulator's address, so both are set
        // again for the calls that follow.
        camera = Camera(0);
        if (camera)
            camera->SetIP(Ip(ip));
        return r;
    };
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
        std::string printed;
    };
    // Each call runs once per state of standard output. The expected text is compared only in the
    // run whose pipe is read, while the result must be the same in all three.
    const Case cases[] = {
        {"named file", [&] { return Named("/mnt/sd/DCIM/a.jpg", temp.path()); }, 0,
         "ok!\nfile name is /mnt/sd/DCIM/a.jpg\nreceived file length is 5000\n"},
        {"refused", [&] { return Named("/mnt/sd/DCIM/none.jpg", temp.path()); }, int(CAM_ERR_FAILED),
         "ok!\nfile name is /mnt/sd/DCIM/none.jpg\nserver doesn't exist or open failed this file.\n"},
        {"snapshot into the buffer",
         [&] {
             uint32_t length = 6000;
             return int(KZ_GetFrameFromCamerabyBuffer(0, block.get(), &length));
         },
         CAM_OK, "ok!\nreceived file length is 6000\n"},
        {"buffer set-up", rebuild, CAM_OK, "plimvor_____12441600"},
    };
    // The readable run comes last, so it also shows that the call still works after the two runs
    // whose output went nowhere.
    enum class Stdout { Full, NoReader, Read };
    for (const Case& c : cases) {
        for (Stdout mode : {Stdout::Full, Stdout::NoReader, Stdout::Read}) {
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            if (mode == Stdout::Full) {
                // With the pipe full, a plain blocking write would wait for ever, as nothing
                // empties it.
                ASSERT_TRUE(streampipe::FillPipe(fds[1]));
            }
            // Writing to a pipe without a reader raises SIGPIPE, which ends the process by
            // default, or fails with EPIPE where the signal is held off.
            if (mode == Stdout::NoReader) {
                ::close(fds[0]);
                fds[0] = -1;
            }
            // None of the calls answers this value, so a result that was never stored is noticed.
            int result = -12345;
            const streampipe::PipeRun run =
                streampipe::RunWithStreamOnPipe(STDOUT_FILENO, fds, mode == Stdout::Read, [&] { result = c.call(); });
            const int m = int(mode);
            // Checked before the result, which means nothing if the call is still held up.
            ASSERT_TRUE(run.returned) << c.name << ", stdout " << m;
            EXPECT_EQ(result, c.result) << c.name << ", stdout " << m;
            if (mode == Stdout::Read) {
                EXPECT_EQ(run.written, c.printed) << c.name;
            }
            ASSERT_NE(camera, nullptr) << c.name;
        }
    }
    // Only the first case stores a file, once in each of the three states, hence three names. The
    // refused download leaves none.
    const std::vector<std::string> names = Listing(temp.path());
    EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "a_1.jpg", "a_2.jpg"}));
    for (const std::string& name : names)
        EXPECT_EQ(ReadBytes(temp.path() / name), file) << name;
}

TEST_F(Download, RequestsCheckedBeforeAnythingIsSent)
{
    const uint32_t taken = sim->camera().snapshotsTaken();
    uint8_t buffer[16];
    uint32_t length = sizeof buffer;
    EXPECT_EQ(KZ_GetFrameFromCamera(0, nullptr), CAM_ERR_NULL_POINTER);
    EXPECT_EQ(KZ_GetFrameFromCameraBmp(0, nullptr), CAM_ERR_NULL_POINTER);
    EXPECT_EQ(KZ_GetFrameFromCamerabyBuffer(0, nullptr, &length), CAM_ERR_FAILED);
    EXPECT_EQ(KZ_GetFrameFromCamerabyBuffer(0, buffer, nullptr), CAM_ERR_FAILED);
    const std::wstring tooLong = Wide(temp.path()) + L"/" + std::wstring(1100, L'a');
    EXPECT_EQ(KZ_GetFrameFromCamera(0, tooLong.c_str()), CAM_ERR_INVALID_ARG);
    const wchar_t notText[] = {L'/', L't', L'm', L'p', L'/', wchar_t(0xD800), 0};
    EXPECT_EQ(KZ_GetFrameFromCamera(0, notText), CAM_ERR_INVALID_ARG);
    EXPECT_EQ(sim->camera().snapshotsTaken(), taken) << "no trigger for a refused request";

    // A file that could never be made: the user is told, the camera is not
    // asked for a snapshot.
    testing::internal::CaptureStdout();
    EXPECT_EQ(KZ_GetFrameFromCamera(0, Wide(temp.path() / "missing" / "shot").c_str()), CAM_ERR_FAILED);
    EXPECT_EQ(KZ_GetFrameFromCameraBmp(0, Wide(temp.path() / std::string(300, 'n')).c_str()), CAM_ERR_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "create file failed!\ncreate file failed!\n");
    EXPECT_EQ(diagnostics.Take(), (std::vector<std::string>{"YR: create file failed!", "YR: create file failed!"}));
    EXPECT_EQ(sim->camera().snapshotsTaken(), taken);

    // A camera with no address yet: no trigger, no connection.
    camera->SetIP(0);
    const uint16_t requests = camera->m_GvcpClient.RequestCounter();
    EXPECT_EQ(KZ_GetFrameFromCamera(0, Wide(temp.path() / "shot").c_str()), CAM_ERR_FAILED);
    EXPECT_EQ(KZ_GetFrameFromCamerabyBuffer(0, buffer, &length), CAM_ERR_FAILED);
    EXPECT_EQ(camera->m_GvcpClient.RequestCounter(), requests);
    EXPECT_EQ(length, sizeof buffer);
    EXPECT_TRUE(Listing(temp.path()).empty());

    for (int missing : {-1, 1}) {
        EXPECT_EQ(KZ_GetFrameFromCamera(missing, L"/tmp/x"), CAM_ERR_NO_CAMERA);
        EXPECT_EQ(KZ_GetFrameFromCameraBmp(missing, L"/tmp/x"), CAM_ERR_NO_CAMERA);
        EXPECT_EQ(KZ_GetFrameFromCamerabyBuffer(missing, buffer, &length), CAM_ERR_NO_CAMERA);
    }
    EXPECT_TRUE(sim->camera().FileLog().empty());
}

TEST_F(Download, NoFileServerAnswersWithItsMessage)
{
    // The camera answers GVCP, but nothing listens on its file port.
    auto noFiles = StartSim(/*files=*/false);
    // Camera 0 now talks to this second simulator. The fixture's own keeps running, but its
    // address is no longer used.
    camera->SetIP(Ip(noFiles->address()));
    testing::internal::CaptureStdout();
    const fs::path shot = temp.path() / "shot";
    EXPECT_EQ(KZ_GetFrameFromCamera(0, Wide(shot).c_str()), CAM_ERR_FAILED);
    // The message depends on the call: the full local path here, a fixed text for the buffer, and
    // the bare file name for a named download.
    EXPECT_EQ(diagnostics.Take(), std::vector<std::string>{shot.string() + ".jpg"});

    uint8_t buffer[64];
    std::memset(buffer, 0xCC, sizeof buffer);
    uint32_t length = sizeof buffer;
    // A failed connection has its own code only in the buffer export. The file export above
    // answers CAM_ERR_FAILED for the same cause.
    EXPECT_EQ(KZ_GetFrameFromCamerabyBuffer(0, buffer, &length), CAM_ERR_CONNECT);
    EXPECT_EQ(diagnostics.Take(), std::vector<std::string>{"Network Error"});
    // No length was announced, so the host's capacity stays as it was.
    EXPECT_EQ(length, sizeof buffer);
    EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](uint8_t b) { return b == 0xCC; }));

    EXPECT_EQ(camera->DownloadNamedFile(noFiles->address().c_str(), "/mnt/sd/photo.jpg", temp.path().c_str()), -1);
    EXPECT_EQ(diagnostics.Take(), std::vector<std::string>{"photo.jpg"});
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Listing(temp.path()).empty());
}

TEST_F(Download, SwitchingReceptionOffEndsATransferInFlightAtOnce)
{
    // A camera that sends a byte every 200 ms: 20000 bytes would take an hour.
    const auto data = Bytes(20000);
    sim->camera().AddFile("/dcim/slow.mp4", data);
    FileServeOptions drip;
    drip.chunkSize = 1;
    drip.chunkDelayMs = 200;
    sim->camera().SetFileServeOptions(drip);
    testing::internal::CaptureStdout();
    auto download = std::async(std::launch::async, [&] { return Named("/dcim/slow.mp4", temp.path()); });
    ASSERT_TRUE(WaitUntil([&] {
        const auto log = sim->camera().FileLog();
        return !log.empty() && log.back().bytesSent >= 2;
    }, 10000));
    // Nothing counts as pending here, so the switch does not wait first.
    EXPECT_EQ(KZ_ReceiveFile(0, 0, nullptr), CAM_OK);
    ASSERT_EQ(download.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(download.get(), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Listing(temp.path()).empty()) << "the part that came is removed";

    // The next download goes through.
    sim->camera().SetFileServeOptions({});
    testing::internal::CaptureStdout();
    EXPECT_EQ(Named("/dcim/slow.mp4", temp.path()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadBytes(temp.path() / "slow.mp4"), data);
}

// Runs fn on a thread of its own that sees a small file system (tmpfs of
// `bytes`) at dir, in a mount namespace of its own; false when this
// process may not make one.
bool OnSmallFileSystem(const fs::path& dir, size_t bytes, const std::function<void()>& fn)
{
    bool mounted = false;
    std::thread t([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tarvex-test", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return;
        mounted = true;
        fn();
        ::umount(dir.c_str());
    });
    t.join();
    return mounted;
}

TEST_F(Download, ALengthPastTheFreeSpaceWritesNothing)
{
    const fs::path small = temp.path() / "small";
    fs::create_directory(small);
    // 3 MB, sent whole, for a 2 MB file system.
    const auto big = Bytes(3000000, 41);
    sim->camera().SetSnapshot(big, {});
    sim->camera().AddFile("/dcim/big.mp4", big);
    int snapshot = 1, named = 1;
    bool written = true;
    std::vector<std::string> listing;
    std::vector<uint8_t> kept;
    testing::internal::CaptureStdout();
    const bool ran = OnSmallFileSystem(small, 2 * 1024 * 1024, [&] {
        const std::vector<uint8_t> hosts = Bytes(500, 7);
        WriteBytes(small / "shot.jpg", hosts);
        // Any write into a file of the directory from here on shows.
        const tarvex::platform::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        ::inotify_add_watch(watch.get(), small.c_str(), IN_MODIFY);
        snapshot = int(KZ_GetFrameFromCamera(0, Wide(small / "shot.jpg").c_str()));
        named = Named("/dcim/big.mp4", small);
        char events[4096];
        written = ::read(watch.get(), events, sizeof events) > 0;
        listing = Listing(small);
        kept = ReadBytes(small / "shot.jpg");
    });
    testing::internal::GetCapturedStdout();
    if (!ran)
        GTEST_SKIP() << "needs root: a mount namespace with a small file system";
    EXPECT_EQ(snapshot, -1);
    EXPECT_EQ(named, -1);
    EXPECT_FALSE(written) << "refused before the first byte";
    EXPECT_EQ(listing, std::vector<std::string>{"shot.jpg"}) << "nothing new, no partial file";
    EXPECT_EQ(kept, Bytes(500, 7)) << "the host's file untouched";
}

TEST_F(Download, AWriteThatFailsMidwayRemovesThePartialFile)
{
    // Files of this process may not grow past 4 KiB for a while: the 12000
    // bytes fail in the middle, as on a full disk.
    const auto data = Bytes(12000);
    sim->camera().AddFile("/dcim/f.bin", data);
    sim->camera().SetSnapshot(data, {});
    const std::vector<uint8_t> hosts = Bytes(100, 5);
    WriteBytes(temp.path() / "shot.jpg", hosts);
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit limit{}, saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    testing::internal::CaptureStdout();
    const int named = Named("/dcim/f.bin", temp.path());
    const int snapshot = int(KZ_GetFrameFromCamera(0, Wide(temp.path() / "shot.jpg").c_str()));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(named, -1);
    EXPECT_EQ(snapshot, -1);
    EXPECT_EQ(Listing(temp.path()), std::vector<std::string>{"shot.jpg"});
    EXPECT_EQ(ReadBytes(temp.path() / "shot.jpg"), hosts);
}

TEST_F(Download, TwoDownloadsOfOneNameAtOnceGiveTwoWholeFiles)
{
    const auto data = Bytes(40000);
    sim->camera().AddFile("/dcim/photo.jpg", data);
    FileServeOptions slow;
    // 40000 bytes in pieces of 1000 with 2 ms between them take about 80 ms, long enough for the
    // two calls to overlap.
    slow.chunkSize = 1000;
    slow.chunkDelayMs = 2;
    sim->camera().SetFileServeOptions(slow);
    testing::internal::CaptureStdout();
    // 1 is neither success nor failure here, so a thread that stored nothing would be noticed.
    int results[2] = {1, 1};
    std::thread a([&] { results[0] = Named("/dcim/photo.jpg", temp.path()); });
    std::thread b([&] { results[1] = Named("/dcim/photo.jpg", temp.path()); });
    a.join();
    b.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    // Either thread may get the plain name, so the test checks the two files and not which call
    // made which.
    EXPECT_EQ(Listing(temp.path()), (std::vector<std::string>{"photo.jpg", "photo_1.jpg"}));
    EXPECT_EQ(ReadBytes(temp.path() / "photo.jpg"), data);
    EXPECT_EQ(ReadBytes(temp.path() / "photo_1.jpg"), data);
}

} // namespace

namespace {

using namespace filetest;

// A camera whose stream stop and start are only noted, with the events of
// a capture in order.
class CaptureCamera : public CKOVA_310W {
public:
    CaptureCamera() : CKOVA_310W(nullptr, &kZero) {}
    CamStatus StartStream() override
    {
        events.push_back("start");
        return CAM_OK;
    }
    CamStatus StopStream() override
    {
        events.push_back("stop");
        return CAM_OK;
    }
    std::vector<std::string> events;

private:
    static inline const DiscoveryRecord kZero{};
};

TEST(CameraSideCapture, StopsTheStreamWritesTheCaptureWaitsAndRestarts)
{
    CaptureCamera camera;
    camera.m_bStarted = 0;
    EXPECT_EQ(camera.PrepareSnapshot(L"/x/shot.bmp", 0), CAM_ERR_NOT_STARTED);
    EXPECT_EQ(camera.CaptureToFile(L"/x/shot.png", 0), CAM_ERR_NOT_STARTED);
    camera.m_bStarted = 1;
    camera.m_bLive = 1;
    EXPECT_EQ(camera.PrepareSnapshot(L"/x/shot.bmp", 0), CAM_OK);
    // No driver channel (always so in the library): nothing stored, the
    // stream left alone.
    EXPECT_EQ(camera.CaptureToFile(L"/x/shot.png", 0), CAM_ERR_NO_CHANNEL);
    EXPECT_EQ(camera.m_szSnapshotPath[0], L'\0');
    EXPECT_TRUE(camera.events.empty());

    fakenic::Channel channel;
    camera.m_pNIC = channel.get();
    EXPECT_EQ(camera.CaptureToFile(L"abc", 0), CAM_ERR_INVALID_ARG);
    EXPECT_EQ(camera.CaptureToFile(nullptr, 0), CAM_ERR_NULL_POINTER);
    EXPECT_TRUE(channel.state->requests.empty());

    // The component that completes the capture does so as the command
    // arrives; the camera's acknowledge gives the result.
    bool acknowledge = true;
    channel.state->responder = [&](const fakenic::Bytes&) {
        camera.events.push_back("capture");
        camera.m_nCaptureState = 2;
        return fakenic::Reply{true, acknowledge ? fakenic::Ack::OnTime : fakenic::Ack::Never, {}, true};
    };
    struct Case {
        uint32_t discoveryType;
        int live;
        bool acknowledged;
        const wchar_t* path;
        const wchar_t* stored;
        std::vector<std::string> events;
        CamStatus result;
    };
    const std::vector<std::string> around = {"stop", "capture", "start"};
    const Case cases[] = {
        {DISC_TYPE_PDRN, 1, true, L"/x/shot.png", L"/x/shot.jpg", around, CAM_OK},
        {DISC_TYPE_MWYG, 1, false, L"/x/shot.jpeg", L"/x/shot..bmp", around, CAM_ERR_FAILED},
        {DISC_TYPE_PDRN, 0, true, L"/x/still.bmp", L"/x/still.jpg", {"capture"}, CAM_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        channel.state->Clear();
        camera.events.clear();
        camera.SetDiscoveryType(c.discoveryType);
        camera.m_bLive = c.live;
        acknowledge = c.acknowledged;
        EXPECT_EQ(camera.CaptureToFile(c.path, 0), c.result);
        EXPECT_EQ(std::wstring(camera.m_szSnapshotPath), c.stored);
        EXPECT_EQ(camera.events, c.events);
        EXPECT_EQ(camera.m_nCaptureState, 1) << "idle again";
        ASSERT_EQ(channel.state->requests.size(), 1u);
        const fakenic::Bytes& write = channel.state->requests[0];
        EXPECT_EQ(fakenic::Command(write), 0x0082) << "a register write";
        EXPECT_EQ(fakenic::LittleWord(write, 20), tarvex::protocol::ParamWriteWord(0x0B, 0)) << "id 0x0B, channel 0";
        EXPECT_EQ(fakenic::LittleWord(write, 24), 0u) << "value 0";
    }
    camera.m_pNIC = nullptr;
}

} // namespace
