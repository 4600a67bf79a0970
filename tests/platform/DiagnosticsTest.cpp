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
    const int savedStderr = ::dup(STDERR_FILENO);
    ASSERT_GE(savedStderr, 0);
    ASSERT_GE(::dup2(fds[1], STDERR_FILENO), 0);

    auto call = std::async(std::launch::async, [] { ShowMessage("YR", "nobody reads this"); });
    const bool returned = call.wait_for(std::chrono::seconds(2)) == std::future_status::ready;

    // Drain the pipe so that a blocked call can finish, then put stderr back.
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    char buffer[4096];
    while (!returned && call.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        while (::read(fds[0], buffer, sizeof buffer) > 0) {
        }
    call.wait();
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_TRUE(returned);
}

} // namespace
