// No exception leaves any export: with every allocation on the host's thread
// failing, each of the 72 exports returns, CAM_ERR_NO_MEMORY (32) when an
// allocation failed inside it, and the library goes on working afterwards.
//
// Everything runs in a network namespace of the test's own with no adapter
// up, so that whatever an export sends (discovery, RTSP, downloads, the
// notification listener) goes nowhere; the library's threads, started from
// there, stay there too.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <climits>

#include <filesystem>
#include <string>
#include <vector>

#include "ExportTable.h"
#include "FailingAllocations.h"
#include "NetworkLab.h"

// For LeakSanitizer builds. A tear-down that runs out of memory cannot post
// the step that closes a live session on the camera's loop, so that
// session's RTSP client, and what hangs off it, stays behind; everything
// else of the camera goes.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:CreateRtspClient\n";
}

namespace {

using exporttest::ExportRow;
using exporttest::Exports;
using exporttest::FailingAllocations;
using exporttest::HostArgs;

// A folder of the test's own for the files the exports write.
class ScratchFolder {
public:
    ScratchFolder()
    {
        char name[] = "/tmp/tarvex-exports-XXXXXX";
        if (mkdtemp(name))
            m_path = name;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class ExportAllocation : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!tarvex::testsupport::CanUseNamespaces(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(m_library.loaded()) << dlerror();
        ASSERT_FALSE(m_folder.path().empty());
        m_args.directory = m_folder.path().wstring();
        m_args.bmpPath = (m_folder.path() / "picture.bmp").wstring();
        m_args.jpegPath = (m_folder.path() / "picture.jpg").wstring();
    }

    // The row's typical call on camera 0 with allocations failing from the
    // first-th on; false when an exception left the export.
    bool CallFailing(const ExportRow& row, void* f, unsigned first, CamStatus& result, unsigned& failed)
    {
        FailingAllocations failing(first);
        try {
            result = row.typical(f, 0, m_args);
        } catch (...) {
            failed = failing.failed();
            return false;
        }
        failed = failing.failed();
        return true;
    }

    // The row's typical call on camera 0, allocations working.
    CamStatus Call(const char* name)
    {
        void* f = m_library.Symbol(name);
        return f ? exporttest::Export(name).typical(f, 0, m_args) : 0xDEAD0000u;
    }

    exporttest::Library m_library;
    ScratchFolder m_folder;
    HostArgs m_args;
};

bool IsLifecycle(const ExportRow& row)
{
    return std::string(row.name) == "KZ_InitRes" || std::string(row.name) == "KZ_UnInitRes";
}

TEST_F(ExportAllocation, EveryExportAnswers32WhenAnAllocationFailsAndNoExceptionLeavesIt)
{
    std::string why;
    const bool ran = tarvex::testsupport::RunInEmptyNamespace(
        [&] {
            ASSERT_EQ(Call("KZ_InitRes"), CAM_OK);
            for (const ExportRow& row : Exports()) {
                if (IsLifecycle(row))
                    continue;
                void* f = m_library.Symbol(row.name);
                if (!f) {
                    ADD_FAILURE() << row.name << " is not exported";
                    continue;
                }
                CamStatus r = 0;
                unsigned failed = 0;
                EXPECT_TRUE(CallFailing(row, f, 1, r, failed)) << "an exception left " << row.name;
                if (failed) {
                    EXPECT_EQ(r, CAM_ERR_NO_MEMORY) << row.name << " after a failed allocation";
                }
                // The failure left nothing half done that the next call trips on.
                try {
                    row.typical(f, 0, m_args);
                } catch (...) {
                    ADD_FAILURE() << "an exception left " << row.name << " once allocations work again";
                }
            }

            // The tear-down cannot fail and leaves no camera behind.
            CamStatus r = 0;
            unsigned failed = 0;
            ASSERT_TRUE(CallFailing(exporttest::Export("KZ_UnInitRes"), m_library.Symbol("KZ_UnInitRes"), 1, r, failed))
                << "an exception left KZ_UnInitRes";
            EXPECT_EQ(r, CAM_OK) << "KZ_UnInitRes while allocations fail";
            EXPECT_EQ(Call("KZ_LiveStop"), CAM_ERR_NO_CAMERA) << "a camera outlived KZ_UnInitRes";
            // No camera object can be made.
            ASSERT_TRUE(CallFailing(exporttest::Export("KZ_InitRes"), m_library.Symbol("KZ_InitRes"), 1, r, failed))
                << "an exception left KZ_InitRes";
            EXPECT_GT(failed, 0u);
            EXPECT_EQ(r, CAM_ERR_NO_MEMORY) << "KZ_InitRes while allocations fail";
            EXPECT_EQ(Call("KZ_UnInitRes"), CAM_OK);
            EXPECT_EQ(Call("KZ_InitRes"), CAM_OK) << "the library works again";
            EXPECT_EQ(Call("KZ_UnInitRes"), CAM_OK);
        },
        &why);
    ASSERT_TRUE(ran) << why;
}

// The allocations of KZ_InitRes to fail, one at a time: each of the first
// 32, then about 32 more spread evenly over the rest of the `total` it makes.
std::vector<unsigned> FailurePoints(unsigned total)
{
    std::vector<unsigned> points;
    const unsigned step = total > 64 ? (total - 32) / 32 : 1;
    for (unsigned n = 1; n <= total; n += n < 32 ? 1 : step)
        points.push_back(n);
    if (points.empty() || points.back() != total)
        points.push_back(total);
    return points;
}

// Whichever of KZ_InitRes's allocations fails, it reports a failure, no
// exception leaves it, and KZ_UnInitRes takes down what it built.
TEST_F(ExportAllocation, KZ_InitResReportsAFailedAllocationAndIsTornDownCleanly)
{
    std::string why;
    const bool ran = tarvex::testsupport::RunInEmptyNamespace(
        [&] {
            const ExportRow& initRes = exporttest::Export("KZ_InitRes");
            void* f = m_library.Symbol("KZ_InitRes");
            // The first build also makes what the library keeps once made,
            // so the allocations are counted on the second.
            ASSERT_EQ(Call("KZ_InitRes"), CAM_OK);
            ASSERT_EQ(Call("KZ_UnInitRes"), CAM_OK);
            CamStatus r = 0;
            unsigned failed = 0;
            unsigned total = 0;
            {
                FailingAllocations counting(UINT_MAX);
                r = initRes.typical(f, 0, m_args);
                total = counting.calls();
            }
            ASSERT_EQ(r, CAM_OK);
            ASSERT_EQ(Call("KZ_UnInitRes"), CAM_OK);
            ASSERT_GT(total, 0u);
            for (unsigned first : FailurePoints(total)) {
                const std::string what = "allocation " + std::to_string(first) + " of " + std::to_string(total);
                ASSERT_TRUE(CallFailing(initRes, f, first, r, failed)) << "an exception left KZ_InitRes at " << what;
                if (failed == 0) {
                    EXPECT_EQ(r, CAM_OK) << what << ": this build needed fewer";
                } else {
                    // The codes of the steps are ORed; the failed allocation's is among them.
                    EXPECT_EQ(r & CAM_ERR_NO_MEMORY, CAM_ERR_NO_MEMORY) << what << " failed, KZ_InitRes gave " << r;
                }
                EXPECT_EQ(Call("KZ_UnInitRes"), CAM_OK);
                EXPECT_EQ(Call("KZ_LiveStop"), CAM_ERR_NO_CAMERA) << "a camera outlived KZ_UnInitRes after " << what;
                if (HasFailure())
                    break;
            }
            EXPECT_EQ(Call("KZ_InitRes"), CAM_OK) << "the library works again";
            EXPECT_EQ(Call("KZ_UnInitRes"), CAM_OK);
        },
        &why);
    ASSERT_TRUE(ran) << why;
}

} // namespace
