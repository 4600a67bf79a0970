// Fixtures for the file-download tests: the library's cameras built by
// KZ_InitRes and pointed at simulated cameras, the lines the diagnostics
// sink got, and files read back whole.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackCamera.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "api/LibraryObjects.h"
#include "platform/Diagnostics.h"
#include "tarvex.h"
#include "wireless/Kova310W.h"

namespace filetest {

namespace fs = std::filesystem;

inline std::vector<uint8_t> Bytes(size_t n, uint8_t seed = 3)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + seed + (i >> 8));
    return v;
}

inline std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Names in a directory, sorted.
inline std::vector<std::string> Listing(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using tarvex::testsupport::WaitUntil;

inline uint32_t Ip(const std::string& text) { return inet_addr(text.c_str()); }

inline std::wstring Wide(const fs::path& path)
{
    std::wstring out;
    tarvex::platform::Utf8ToWide(path.c_str(), out);
    return out;
}

// Collects what the library reports through the diagnostics sink.
class DiagnosticsLines {
public:
    DiagnosticsLines() { tarvex::platform::SetDiagnosticsSink(&Collect, this); }
    ~DiagnosticsLines() { tarvex::platform::SetDiagnosticsSink(nullptr, nullptr); }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_lines, {});
    }

private:
    static void Collect(const char* line, void* user)
    {
        auto* self = static_cast<DiagnosticsLines*>(user);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        // The GVCP client's "select timeout" lines are none of these tests' business.
        if (std::string(line).find("select timeout") == std::string::npos)
            self->m_lines.push_back(line);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// KZ_InitRes(cameras) for the test, KZ_UnInitRes after it.
class LibraryCameras : public ::testing::Test {
protected:
    virtual int Cameras() const { return 1; }
    void SetUp() override
    {
        ASSERT_FALSE(temp.path().empty());
        testing::internal::CaptureStdout();
        const CamStatus built = KZ_InitRes(Cameras());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(built, CAM_OK);
        m_built = true;
    }
    void TearDown() override
    {
        if (m_built) {
            EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
        }
    }
    static CKOVA_310W* Camera(int index) { return dynamic_cast<CKOVA_310W*>(g_CameraManager.GetCamera(index)); }
    // A simulated camera on a loopback address of its own, with no stream.
    static std::unique_ptr<tarvex::testsupport::LoopbackCamera> StartSim(bool files = true)
    {
        tarvex::camsim::CameraConfig config;
        config.enableRtsp = false;
        config.enableFiles = files;
        config.width = 96;
        config.height = 48;
        auto sim = std::make_unique<tarvex::testsupport::LoopbackCamera>(config);
        EXPECT_TRUE(sim->ok()) << sim->error();
        return sim;
    }

    TempDir temp;
    DiagnosticsLines diagnostics;

private:
    bool m_built = false;
};

} // namespace filetest
