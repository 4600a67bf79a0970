/*
 * Exercises reading and writing of INI settings through a real file in a scratch folder. Tests put
 * exact bytes in place with WriteText, call the profile functions with the wide form of the same
 * path, and compare either the value read back or the whole file. Reads fall back to the caller's
 * default, while writes must leave unrelated lines, the file mode and, when refused, the entire
 * file as they were. The last tests cover the size cap, concurrent writers and names outside
 * ASCII.
 */
#include "platform/ProfileIni.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

using namespace tarvex::platform;

namespace {

class ProfileIniTest : public ::testing::Test {
protected:
    // Must stay the first member: file and path are initialised from it, and members are built in
    // declaration order.
    TempDir dir;
    std::filesystem::path file = dir.path() / "settings.ini";
    std::wstring path = dir.wide("settings.ini");
};

TEST_F(ProfileIniTest, MissingFileSectionOrKeyGivesTheDefault)
{
    EXPECT_EQ(ReadProfileInt(L"AWB", L"RValue", 7, path.c_str()), 7);
    EXPECT_EQ(ReadProfileString(L"AWB", L"RValue", L"none", path.c_str()), L"none");
    // A null default reads as an empty string.
    EXPECT_EQ(ReadProfileString(L"AWB", L"RValue", nullptr, path.c_str()), L"");

    // RValue is 5 in [Other] but empty in [AWB], so a lookup that ignored sections would return 5.
    WriteText(file, "[Other]\nRValue=5\n[AWB]\nGValue=9\nRValue=\n");
    EXPECT_EQ(ReadProfileInt(L"Missing", L"RValue", -3, path.c_str()), -3);
    EXPECT_EQ(ReadProfileInt(L"AWB", L"BValue", 1, path.c_str()), 1) << "key of another section must not leak";
    // An empty value counts as missing and gives the default, unlike text without digits, which
    // parses as 0 in the integer test below.
    EXPECT_EQ(ReadProfileInt(L"AWB", L"RValue", 1, path.c_str()), 1) << "empty value";
    EXPECT_EQ(ReadProfileInt(L"AWB", L"GValue", 1, path.c_str()), 9);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nothing.ini"));
}

TEST_F(ProfileIniTest, NamesCompareWithoutCaseAndValuesAreTrimmed)
{
    // Spaces around the section name, the key and the value are dropped, and so are the quotes
    // around a value.
    WriteText(file, "; comment=1\r\n  [ awb ]  \r\n  rvalue = 128  \r\nName = \"quoted text\" \r\n");
    EXPECT_EQ(ReadProfileInt(L"AWB", L"RValue", 0, path.c_str()), 128);
    EXPECT_EQ(ReadProfileInt(L"Awb", L"RVALUE", 0, path.c_str()), 128);
    EXPECT_EQ(ReadProfileString(L"AWB", L"name", L"", path.c_str()), L"quoted text");
    // Read as an ordinary line, "; comment=1" would be a key named "; comment" with value 1;
    // getting 5 shows that it is skipped.
    EXPECT_EQ(ReadProfileInt(L"AWB", L"; comment", 5, path.c_str()), 5);
}

TEST_F(ProfileIniTest, IntegersParseLikeTheOriginal)
{
    struct Case {
        const char* text;
        int expected;
    };
    // Digits are read up to the first other character, and large values wrap to 32 bits:
    // 4294967295 is 2^32 - 1 and becomes -1, 2147483648 is 2^31 and becomes INT32_MIN.
    const Case cases[] = {
        {"42", 42}, {"-17", -17}, {"+8", 8}, {"12abc", 12}, {"abc", 0}, {"4294967295", -1}, {"2147483648", INT32_MIN},
    };
    for (const Case& c : cases) {
        WriteText(file, std::string("[S]\nK=") + c.text + "\n");
        // The default 99 matches no expected value, so the 0 for "abc" is a parse result and not
        // the fallback.
        EXPECT_EQ(ReadProfileInt(L"S", L"K", 99, path.c_str()), c.expected) << c.text;
    }
}

TEST_F(ProfileIniTest, WriteKeepsEveryOtherLine)
{
    // The input has a byte order mark, CRLF line ends, a lower-case section name and a last line
    // without a line end, each of which a careless rewrite would lose or trip over.
    const std::string before = "\xEF\xBB\xBF; settings\r\n"
                               "[First]\r\n"
                               "A = 1\r\n"
                               "\r\n"
                               "[awb]\r\n"
                               "  RValue = 10 ; old\r\n"
                               "GValue=20\r\n"
                               "\r\n"
                               "[Last]\r\n"
                               "Z=26";
    WriteText(file, before);

    ASSERT_TRUE(WriteProfileString(L"AWB", L"rvalue", L"100", path.c_str()));
    ASSERT_TRUE(WriteProfileString(L"AWB", L"BValue", L"50", path.c_str()));
    ASSERT_TRUE(WriteProfileString(L"New", L"Key", L"v", path.c_str()));

    // The replaced line keeps its indent and the file's spelling of the key, but loses the spaces
    // around '=' and the trailing "; old". BValue goes in before the blank line that closes its
    // section, and Z=26 gains a CRLF so that [New] starts on its own line.
    const std::string expected = "\xEF\xBB\xBF; settings\r\n"
                                 "[First]\r\n"
                                 "A = 1\r\n"
                                 "\r\n"
                                 "[awb]\r\n"
                                 "  RValue=100\r\n"
                                 "GValue=20\r\n"
                                 "BValue=50\r\n"
                                 "\r\n"
                                 "[Last]\r\n"
                                 "Z=26\r\n"
                                 "[New]\r\n"
                                 "Key=v\r\n";
    EXPECT_EQ(ReadText(file), expected);
    EXPECT_EQ(ReadProfileInt(L"awb", L"RValue", 0, path.c_str()), 100);
    EXPECT_EQ(ReadProfileInt(L"Last", L"Z", 0, path.c_str()), 26);
}

TEST_F(ProfileIniTest, WriteCreatesTheFileAndRemovesKeysAndSections)
{
    ASSERT_TRUE(WriteProfileString(L"AWB", L"RValue", L"1", path.c_str()));
    ASSERT_TRUE(WriteProfileString(L"AWB", L"GValue", L"2", path.c_str()));
    ASSERT_TRUE(WriteProfileString(L"Gone", L"X", L"3", path.c_str()));
    // A newly created file gets plain LF line ends, whereas the CRLF file above kept its own.
    EXPECT_EQ(ReadText(file), "[AWB]\nRValue=1\nGValue=2\n[Gone]\nX=3\n");

    // A null value removes the key; a null key, as in the next call, removes the whole section
    // with its header.
    ASSERT_TRUE(WriteProfileString(L"awb", L"rvalue", nullptr, path.c_str()));
    ASSERT_TRUE(WriteProfileString(L"GONE", nullptr, nullptr, path.c_str()));
    EXPECT_EQ(ReadText(file), "[AWB]\nGValue=2\n");

    // The replacement is atomic: no temporary file stays behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(ProfileIniTest, WriteKeepsTheFileMode)
{
    WriteText(file, "[S]\nK=1\n");
    // 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement file
    // that did not take over the old mode would show.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(WriteProfileString(L"S", L"K", L"2", path.c_str()));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ProfileIniTest, RefusedWritesChangeNothing)
{
    WriteText(file, "[S]\nK=1\n");
    // The array ends in a lone high surrogate, which cannot be written as UTF-8.
    const wchar_t bad[] = {L'v', static_cast<wchar_t>(0xD800), 0};
    // Written as it stands, the line break would end the value and open a section of its own.
    // Likewise "K=2" would read back as key K, and "S]x" would close the header early.
    EXPECT_FALSE(WriteProfileString(L"S", L"K", L"1\n[Injected]", path.c_str()));
    EXPECT_FALSE(WriteProfileString(L"S", L"K=2", L"1", path.c_str()));
    EXPECT_FALSE(WriteProfileString(L"S]x", L"K", L"1", path.c_str()));
    EXPECT_FALSE(WriteProfileString(L"S", L"K", bad, path.c_str()));
    EXPECT_FALSE(WriteProfileString(L"S", L"K", L"2", dir.wide("no-such-folder/x.ini").c_str()));
    EXPECT_EQ(ReadText(file), "[S]\nK=1\n");
}

TEST_F(ProfileIniTest, AFileBeyondTheSizeCapIsNeitherReadNorWritten)
{
    std::string huge = "[S]\nK=1\n";
    // The text is 8 bytes, so the filler brings the file to 1048577 bytes, one over the cap of 1
    // MiB. It starts on a new line with ';' and is therefore a comment, which leaves K readable
    // once the size is allowed.
    huge.append((1 << 20) + 1 - huge.size(), ';');
    WriteText(file, huge);
    // K is 1 in the file, so 7 shows that the default was used.
    EXPECT_EQ(ReadProfileInt(L"S", L"K", 7, path.c_str()), 7);
    EXPECT_FALSE(WriteProfileString(L"S", L"K", L"2", path.c_str()));
    EXPECT_EQ(std::filesystem::file_size(file), huge.size());
    huge.pop_back(); // exactly at the cap: an ordinary file
    WriteText(file, huge);
    EXPECT_EQ(ReadProfileInt(L"S", L"K", 7, path.c_str()), 1);
}

TEST_F(ProfileIniTest, ConcurrentWritersLoseNothing)
{
    constexpr int kThreads = 4;
    constexpr int kKeys = 25;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest
        // outlives the threads, which are joined below.
        writers.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k) {
                // The thread number is part of the key, as in K2_7, so no two threads write the
                // same key and each of the 100 must survive.
                const std::wstring key = L"K" + std::to_wstring(t) + L"_" + std::to_wstring(k);
                WriteProfileString(L"S", key.c_str(), std::to_wstring(k).c_str(), path.c_str());
                // Readers see the old or the new file, never a torn one.
                EXPECT_EQ(ReadProfileInt(L"S", key.c_str(), -1, path.c_str()), k);
            }
        });
    }
    for (auto& w : writers)
        w.join();
    // Checked again after the joins, because a key that its own thread saw could still be dropped
    // by another thread that rewrote the file from an older copy.
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k) {
            const std::wstring key = L"K" + std::to_wstring(t) + L"_" + std::to_wstring(k);
            EXPECT_EQ(ReadProfileInt(L"S", key.c_str(), -1, path.c_str()), k);
        }
}

TEST_F(ProfileIniTest, NonAsciiPathsAndNames)
{
    // The escaped bytes are the UTF-8 form of U+00E4 and U+65E5, and the same bytes must name the
    // file on disk.
    const std::wstring p = dir.wide("Einstellungen-\xC3\xA4\xE6\x97\xA5.ini");
    ASSERT_TRUE(WriteProfileString(L"K\u00E4mera", L"Gr\u00FCn", L"\u65E5\u672C", p.c_str()));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Einstellungen-\xC3\xA4\xE6\x97\xA5.ini"));
    EXPECT_EQ(ReadProfileString(L"K\u00E4mera", L"Gr\u00FCn", L"", p.c_str()), L"\u65E5\u672C");
}

} // namespace
