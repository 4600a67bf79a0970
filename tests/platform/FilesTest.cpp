/*
 * Checks the wide-path helpers against a real scratch folder. A wide path has to reach the file
 * system as UTF-8, and one that does not convert has to fail without creating anything.
 * std::filesystem gives the independent view of what is on disk.
 */
#include "platform/Files.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

using namespace tarvex::platform;

namespace {

TEST(FilesTest, ProgramFolderIsTheTestBinarysFolder)
{
    const std::filesystem::path folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(std::filesystem::exists(folder / "platform_tests"));
}

TEST(FilesTest, WidePathsReachTheFileSystemAsUtf8)
{
    TempDir dir;
    const std::string name = "Bild-\xC3\xBC\xE6\x97\xA5.bmp";
    const std::wstring wide = dir.wide(name);
    EXPECT_FALSE(FileExists(wide.c_str()));

    std::FILE* f = OpenFile(wide.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / name));
    EXPECT_TRUE(FileExists(wide.c_str()));

    std::filesystem::path p;
    ASSERT_TRUE(ToPath(wide.c_str(), p));
    EXPECT_EQ(p, dir.path() / name);
}

TEST(FilesTest, PathThatDoesNotConvertIsAnError)
{
    TempDir dir;
    std::wstring wide = dir.wide("x");
    // A lone low surrogate has no UTF-8 form, so only the last character spoils an otherwise good
    // path.
    wide.back() = static_cast<wchar_t>(0xDFFF);
    // Cleared first, so that the value checked below can only come from this call.
    errno = 0;
    EXPECT_EQ(OpenFile(wide.c_str(), "wb"), nullptr);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file under a substituted name";

    std::filesystem::path p;
    EXPECT_FALSE(ToPath(wide.c_str(), p));
    EXPECT_FALSE(ToPath(nullptr, p));
    EXPECT_FALSE(FileExists(wide.c_str()));
    errno = 0;
    EXPECT_EQ(OpenFile(nullptr, "rb"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
