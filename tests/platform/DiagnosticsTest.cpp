#include "platform/Diagnostics.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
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

// Runs ShowMessage("YR", text) with standard error on the write end of the
// pipe, which nobody reads meanwhile. True when the call came back within
// two seconds; what it wrote is appended to written.
bool ShowMessageReturnsOnPipe(int fds[2], const std::string& text, std::string* written = nullptr)
{
    const int savedStderr = ::dup(STDERR_FILENO);
    if (savedStderr < 0 || ::dup2(fds[1], STDERR_FILENO) < 0)
        return false;

    auto call = std::async(std::launch::async, [&text] { ShowMessage("YR", text.c_str()); });
    const bool returned = call.wait_for(std::chrono::seconds(2)) == std::future_status::ready;

    // Drain the pipe so that a blocked call can finish, then put stderr back.
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const auto drain = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            if (written)
                written->append(buffer, size_t(n));
    };
    do
        drain();
    while (call.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready);
    drain();
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(fds[0]);
    ::close(fds[1]);
    return returned;
}

TEST(DiagnosticsStderrTest, FullStandardErrorDoesNotHoldUpTheCaller)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Fill the pipe, then make its write end blocking again.
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    const std::string chunk(4096, 'x');
    while (::write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, 0), 0);
    EXPECT_TRUE(ShowMessageReturnsOnPipe(fds, "nobody reads this"));
}

// A line longer than the room left in the pipe: what fits goes out, the rest
// is lost, and the caller is not held up waiting for a reader.
TEST(DiagnosticsStderrTest, LongLineOnAPipeWithLittleRoomDoesNotHoldUpTheCaller)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096) << "one page of pipe";
    const std::string text(3 * 4096, 'y');
    std::string written;
    EXPECT_TRUE(ShowMessageReturnsOnPipe(fds, text, &written));
    EXPECT_EQ(written.rfind("YR: yyyy", 0), 0u);
    EXPECT_LT(written.size(), text.size()) << "the part that did not fit is lost";
}

} // namespace
