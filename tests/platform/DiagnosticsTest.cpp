#include "platform/Diagnostics.h"

#include "StreamPipe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace tarvex::platform;

namespace {

class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDiagnosticsSink([](const char* line, void* user) { static_cast<DiagnosticsTest*>(user)->lines.push_back(line); },
                           this);
    }
    void TearDown() override { SetDiagnosticsSink(nullptr, nullptr); }
    std::vector<std::string> lines;
};

TEST_F(DiagnosticsTest, OneLinePerMessage)
{
    ShowMessage("YR", "cannot create file");
    ShowMessage(L"JPEG Fatal Error", L"bad \u00E4\nheader\n");
    ShowMessage(static_cast<const char*>(nullptr), "no caption");
    DebugOutput("driver ack\n");
    const wchar_t bad[] = {L'x', static_cast<wchar_t>(0xD800), 0};
    ShowMessage(L"W", bad);
    const std::vector<std::string> expected = {
        "YR: cannot create file", "JPEG Fatal Error: bad \xC3\xA4 header", "no caption", "debug: driver ack", "W: x?",
    };
    EXPECT_EQ(lines, expected);
}

TEST(DiagnosticsStderrTest, WritesToStandardError)
{
    ::testing::internal::CaptureStderr();
    ShowMessage("YR", "text");
    DebugOutput("more");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "YR: text\ndebug: more\n");
}

// ShowMessage("YR", text) with standard error on the write end of the pipe,
// which nobody reads meanwhile.
streampipe::PipeRun ShowMessageOnUnreadPipe(int fds[2], const std::string& text)
{
    return streampipe::RunWithStreamOnPipe(STDERR_FILENO, fds, /*readMeanwhile=*/false,
                                           [&text] { ShowMessage("YR", text.c_str()); });
}

TEST(DiagnosticsStderrTest, FullStandardErrorDoesNotHoldUpTheCaller)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_TRUE(streampipe::FillPipe(fds[1]));
    EXPECT_TRUE(ShowMessageOnUnreadPipe(fds, "nobody reads this").returned);
}

// A line longer than the room left in the pipe: what fits goes out, the rest
// is lost, and the caller is not held up waiting for a reader.
TEST(DiagnosticsStderrTest, LongLineOnAPipeWithLittleRoomDoesNotHoldUpTheCaller)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096) << "one page of pipe";
    const std::string text(3 * 4096, 'y');
    const streampipe::PipeRun run = ShowMessageOnUnreadPipe(fds, text);
    EXPECT_TRUE(run.returned);
    EXPECT_EQ(run.written.rfind("YR: yyyy", 0), 0u);
    EXPECT_LT(run.written.size(), text.size()) << "the part that did not fit is lost";
}

// A standard error whose reader is gone: the line is lost, and the process
// gets no SIGPIPE (which would end it).
TEST(DiagnosticsStderrTest, StandardErrorWithNoReaderIsNotWritten)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    fds[0] = -1;
    EXPECT_TRUE(ShowMessageOnUnreadPipe(fds, "nobody will ever read this").returned);
}

} // namespace
