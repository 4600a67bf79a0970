#include "platform/Diagnostics.h"

#include <gtest/gtest.h>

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

} // namespace
