// The rules of the file download that need no camera: the length text, the
// local name of a remote file, unique names in the download directory, the
// snapshot file names, and the announcement datagram.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "TempDir.h"
#include "wireless/FileDownload.h"
#include "wireless/FileNotify.h"

namespace {

using namespace tarvex::wireless;
namespace fs = std::filesystem;

TEST(LengthText, ParsesTheNumberAtItsStartAndRefusesWhatIsNoLength)
{
    struct Case {
        std::string text;  // exactly the bytes received
        std::optional<uint32_t> length;
    };
    const Case cases[] = {
        {std::string("5000\0\0\0\0\0\0", 10), 5000u},
        {"0", 0u},
        {"  42abc", 42u},
        {"\t\n+7", 7u},
        {"0000000001", 1u},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},   // above 32 bits
        {"99999999999", std::nullopt},  // longer than the field could hold, still no wrap
        {"-5", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {std::string("\0\0\0", 3), std::nullopt},
        {"abc", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseLengthText(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()), c.length)
            << '"' << c.text << '"';

    // Only the bytes received count: no terminator is looked for past them.
    const uint8_t unterminated[] = {'1', '2', '3', '4', '5'};
    EXPECT_EQ(ParseLengthText(unterminated, 3), 123u);
}

TEST(LocalName, IsTheLastPathComponentAndNeverADirectoryStep)
{
    struct Case {
        const char* remote;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"/mnt/sd/DCIM/photo.jpg", "photo.jpg"},
        {"clip", "clip"},
        {"../../x", "x"},
        {"/a/../../etc/y", "y"},
        {"/a/b/", std::nullopt},
        {"/a/.", std::nullopt},
        {"/a/..", std::nullopt},
        {"..", std::nullopt},
        {"", std::nullopt},
        {"/a/...", "..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileNameOf(c.remote), c.name) << c.remote;
}

// Creates `name` in dir `count` times and gives the names that were made.
std::vector<std::string> CreateTimes(const fs::path& dir, const std::string& name, int count)
{
    std::vector<std::string> made;
    for (int i = 0; i < count; ++i) {
        NewFile file = CreateUniqueFile(dir.string(), name);
        EXPECT_TRUE(file.fd.valid()) << name << " #" << i;
        made.push_back(fs::path(file.path).lexically_relative(dir).string());
    }
    return made;
}

TEST(UniqueName, SuffixGoesBeforeTheNamesOwnExtension)
{
    TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    const fs::path dotted = temp.path() / "my.dl";
    fs::create_directory(dotted);

    EXPECT_EQ(CreateTimes(temp.path(), "photo.jpg", 3), (std::vector<std::string>{"photo.jpg", "photo_1.jpg", "photo_2.jpg"}));
    EXPECT_EQ(CreateTimes(temp.path(), "a.tar.gz", 2), (std::vector<std::string>{"a.tar.gz", "a.tar_1.gz"}));
    // The directory's dot is no extension; a name without one gets the
    // suffix at its end, and so does a name whose only dot leads it.
    EXPECT_EQ(CreateTimes(dotted, "clip", 2), (std::vector<std::string>{"clip", "clip_1"}));
    EXPECT_EQ(CreateTimes(temp.path(), ".hidden", 2), (std::vector<std::string>{".hidden", ".hidden_1"}));
    EXPECT_FALSE(fs::exists(temp.path() / "my_1.dl"));
}

TEST(UniqueName, NeverOpensAnExistingFileOrLeavesTheDirectory)
{
    TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    WriteText(temp.path() / "keep.txt", "old");
    // A dangling link in the way is taken as a name in use, not followed.
    fs::create_symlink(temp.path() / "elsewhere", temp.path() / "link.txt");

    NewFile keep = CreateUniqueFile(temp.path().string(), "keep.txt");
    ASSERT_TRUE(keep.fd.valid());
    EXPECT_EQ(keep.path, (temp.path() / "keep_1.txt").string());
    EXPECT_EQ(ReadText(temp.path() / "keep.txt"), "old");
    NewFile link = CreateUniqueFile(temp.path().string(), "link.txt");
    ASSERT_TRUE(link.fd.valid());
    EXPECT_EQ(link.path, (temp.path() / "link_1.txt").string());
    EXPECT_FALSE(fs::exists(temp.path() / "elsewhere"));

    EXPECT_FALSE(CreateUniqueFile("", "x.jpg").fd.valid()) << "no directory: nothing at the root";
    EXPECT_FALSE(CreateUniqueFile((temp.path() / "missing").string(), "x.jpg").fd.valid());
    EXPECT_FALSE(CreateUniqueFile(temp.path().string(), std::string(1024, 'n')).fd.valid());
}

TEST(SnapshotName, KeepsAnAcceptedEndingElseAppendsOne)
{
    struct Case {
        const wchar_t* path;
        bool bmp;
        const wchar_t* name;
    };
    const Case cases[] = {
        {L"/a/shot", false, L"/a/shot.jpg"},
        {L"/a/shot.jpg", false, L"/a/shot.jpg"},
        {L"/a/shot.JPG", false, L"/a/shot.JPG"},
        {L"/a/shot.jpeg", false, L"/a/shot.jpeg"},
        {L"/a/shot.JPEG", false, L"/a/shot.JPEG"},
        {L"/a/shot.Jpg", false, L"/a/shot.Jpg.jpg"},
        {L"/a/shot.png", false, L"/a/shot.png.jpg"},
        {L"x", false, L"x.jpg"},
        {L"/a/shot", true, L"/a/shot.bmp"},
        {L"/a/shot.BMP", true, L"/a/shot.BMP"},
        {L"/a/shot.jpg", true, L"/a/shot.jpg.bmp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SnapshotFileName(c.path, c.bmp), c.name);
}

TEST(Announcement, CountsFromFourBytesToTheBufferAndEndsThePathAtItsZero)
{
    struct Case {
        std::string bytes;
        std::optional<std::string> path;  // none: the datagram does not count
        uint8_t seq = 0;
    };
    const std::string full = "\x17\x05" + std::string(1022, 'p');
    const Case cases[] = {
        {"\x17\x05/", std::nullopt},                            // three bytes
        {std::string("\x17\x05\0\0", 4), "", 5},                 // the shortest that counts
        {std::string("\x17\x06/a/b.jpg\0junk", 15), "/a/b.jpg", 6},
        {"\x17\x07/a/b", "/a/b", 7},                             // no terminator: up to the end
        {"\x18\x05/a/b.jpg", std::nullopt},                      // not the tag
        {"\x17\xFF/x/y", "/x/y", 0xFF},
        {full, full.substr(2), 5},                               // 1024 bytes
        {full + "p", std::nullopt},                              // 1025: more than the listener takes
    };
    for (const Case& c : cases) {
        const auto got = ParseAnnouncement(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        ASSERT_EQ(got.has_value(), c.path.has_value()) << c.bytes.size() << " bytes";
        if (got) {
            EXPECT_EQ(got->path, *c.path);
            EXPECT_EQ(got->seq, c.seq);
        }
    }
    // Only the bytes received count: the path ends where the datagram does.
    const uint8_t longer[] = {0x17, 1, '/', 'a', '/', 'b', 'c', 'd'};
    EXPECT_EQ(ParseAnnouncement(longer, 6)->path, "/a/b");
    EXPECT_FALSE(ParseAnnouncement(nullptr, 0));
}

} // namespace
