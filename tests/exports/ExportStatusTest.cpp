// The status-code rules over all 72 exports, driven through libtarvex.so as a
// host drives it: the camera lookup comes before any argument is looked at,
// the exports without an index never answer CAM_ERR_NO_CAMERA (21), and the
// exports that need a driver channel answer CAM_ERR_NO_CHANNEL (35) with
// their output untouched.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "ExportTable.h"
#include "LoopbackCamera.h"
#include "NetworkLab.h"
#include "PublicHeader.h"

namespace {

using exporttest::ExportRow;
using exporttest::Exports;
using exporttest::HostArgs;

constexpr CamStatus kUntouched = 0xA5A5A5A5u;

class ExportStatus : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_library = new exporttest::Library; }
    static void TearDownTestSuite()
    {
        delete s_library;
        s_library = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(s_library->loaded()) << dlerror(); }
    void TearDown() override
    {
        if (m_cameras)
            Call("KZ_UnInitRes");
    }

    // The export's function; a failure naming it when it is not exported.
    static void* Function(const ExportRow& row)
    {
        void* f = s_library->Symbol(row.name);
        if (!f)
            ADD_FAILURE() << row.name << " is not exported";
        return f;
    }
    // The export called the way its row's typical call does; 0xDEAD0000
    // when it is not exported.
    CamStatus Call(const std::string& name, int32_t index = 0)
    {
        const ExportRow& row = exporttest::Export(name);
        void* f = Function(row);
        return f ? row.typical(f, index, m_args) : 0xDEAD0000u;
    }

    void InitOneCamera()
    {
        testing::internal::CaptureStdout();
        const CamStatus r = Call("KZ_InitRes");
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(r, CAM_OK);
        m_cameras = true;
    }

    // Every export that takes a camera index, at each of the indices, with
    // every pointer argument null: 21.
    static void ExpectNoCameraAt(std::initializer_list<int32_t> indices, const char* when)
    {
        for (const ExportRow& row : Exports()) {
            if (!row.takesIndex)
                continue;
            void* f = Function(row);
            if (!f)
                continue;
            for (int32_t index : indices)
                EXPECT_EQ(row.zeroed(f, index), CAM_ERR_NO_CAMERA) << row.name << "(" << index << ") " << when;
        }
    }

    static exporttest::Library* s_library;
    HostArgs m_args;
    bool m_cameras = false;
};

exporttest::Library* ExportStatus::s_library = nullptr;

TEST_F(ExportStatus, TheTableHoldsEveryExportThePublicHeaderDeclaresOnce)
{
    std::set<std::string> names;
    for (const ExportRow& row : Exports())
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " has two rows";
    EXPECT_EQ(names, tarvex::testsupport::DeclaredExports(TARVEX_HEADER_PATH));
}

TEST_F(ExportStatus, EveryIndexAnswers21BeforeKZ_InitRes)
{
    ExpectNoCameraAt({-1, 0, 1, MAX_CAMERAS - 1, MAX_CAMERAS, INT32_MIN, INT32_MAX}, "before KZ_InitRes");
}

TEST_F(ExportStatus, AnIndexPastTheLastCameraAnswers21AndTheCameraGoesWithKZ_UnInitRes)
{
    InitOneCamera();
    ExpectNoCameraAt({-1, 1, MAX_CAMERAS, INT32_MIN, INT32_MAX}, "with one camera");
    EXPECT_EQ(Call("KZ_UnInitRes"), CAM_OK);
    m_cameras = false;
    ExpectNoCameraAt({0}, "after KZ_UnInitRes");
}

// The exports without a camera index, every argument zero or null, with the
// answer each gives; std::nullopt where only "not 21" is pinned. The search
// runs in a network namespace of the test's own, where it sends nothing.
TEST_F(ExportStatus, ExportsWithoutAnIndexNeverAnswer21)
{
    const std::map<std::string, std::optional<CamStatus>> expected = {
        {"KZ_InitRes", CAM_OK},              // a count of 0 builds nothing
        {"KZ_UnInitRes", CAM_OK},            // last: it ends the camera phase
        {"KZ_BroadcastCamera", CAM_OK},      // no adapter up, nothing found
        {"KZ_BroadcastResult", CAM_ERR_NULL_POINTER},      // no place for the results
        {"KZ_BroadcastResultType", CAM_ERR_NULL_POINTER},  // index 0 has an entry, no place for it
        {"KZ_SetCameraType", CAM_OK},
        {"KZ_FrameToImage", std::nullopt},   // refused, as a null path or a bit depth of 0
    };
    std::string why;
    const bool canSearch = tarvex::testsupport::CanUseNamespaces(&why);
    for (const char* when : {"before KZ_InitRes", "with one camera"}) {
        if (std::strcmp(when, "with one camera") == 0)
            InitOneCamera();
        for (const ExportRow& row : Exports()) {
            if (row.takesIndex)
                continue;
            ASSERT_TRUE(expected.count(row.name)) << row.name << " has no expected answer";
            void* f = Function(row);
            if (!f)
                continue;
            CamStatus r = 0;
            if (std::strcmp(row.name, "KZ_BroadcastCamera") == 0) {
                if (!canSearch)
                    continue;
                ASSERT_TRUE(tarvex::testsupport::RunInEmptyNamespace([&] { r = row.zeroed(f, 0); }, &why)) << why;
            } else if (std::strcmp(row.name, "KZ_UnInitRes") == 0) {
                continue; // called below, last
            } else {
                r = row.zeroed(f, 0);
            }
            EXPECT_NE(r, CAM_ERR_NO_CAMERA) << row.name << " " << when;
            if (const std::optional<CamStatus>& e = expected.at(row.name)) {
                EXPECT_EQ(r, *e) << row.name << " " << when;
            }
        }
        EXPECT_EQ(Call("KZ_UnInitRes"), CAM_OK) << when;
        m_cameras = false;
    }
    if (!canSearch)
        std::printf("KZ_BroadcastCamera not called: %s\n", why.c_str());
}

// After KZ_InitRes(1), on the camera that was built and never connected or
// started: the answer of each export's typical call, and whether its output
// must stay as it was. The twelve value readers, KZ_SetFrameAndBit and the
// two register exports go through a driver channel, which a camera on Linux
// never has.
TEST_F(ExportStatus, AfterKZ_InitResTheCameraAnswersWithTheCodesOfItsOperations)
{
    struct Expected {
        const char* name;
        CamStatus code;
        bool outputUntouched;
    };
    const Expected table[] = {
        {"KZ_GetExposureValue", CAM_ERR_NO_CHANNEL, true},
        {"KZ_GetBestAeValue", CAM_ERR_NO_CHANNEL, true},
        {"KZ_GetGain_All_Value", CAM_ERR_NO_CHANNEL, true},
        {"KZ_GetGainRValue", CAM_ERR_NO_CHANNEL, true},
        {"KZ_GetGainBValue", CAM_ERR_NO_CHANNEL, true},
        {"KZ_GetSharpnessValue", CAM_ERR_NO_CHANNEL, true},
        {"KZ_GetSaturationValue", CAM_ERR_NO_CHANNEL, true},
        {"KZ_GetContrastValue", CAM_ERR_NO_CHANNEL, true},
        {"KZ_GetHDRValue", CAM_ERR_NO_CHANNEL, true},
        {"KZ_GetFrameRateValue", CAM_ERR_NO_CHANNEL, true},
        {"KZ_GetBitRateValue", CAM_ERR_NO_CHANNEL, true},
        {"KZ_GetResolutionValue", CAM_ERR_NO_CHANNEL, true},
        {"KZ_ReadRegister", CAM_ERR_NO_CHANNEL, true},
        {"KZ_WriterRegister", CAM_ERR_NO_CHANNEL, false},
        {"KZ_SetFrameAndBit", CAM_ERR_NO_CHANNEL, false},
        // Answers 0 whatever its operation gave, so also when never started.
        {"KZ_ReConnect", CAM_OK, false},
        {"KZ_SetCameraType", CAM_OK, false},
    };
    InitOneCamera();
    for (const Expected& e : table) {
        const ExportRow& row = exporttest::Export(e.name);
        void* f = Function(row);
        if (!f)
            continue;
        m_args.value = kUntouched;
        const CamStatus r = row.typical(f, 0, m_args);
        EXPECT_EQ(r, e.code) << e.name;
        if (e.outputUntouched) {
            EXPECT_EQ(m_args.value, kUntouched) << e.name << " wrote its output";
        }
    }
}

TEST_F(ExportStatus, CameraTypeAndCameraInformation)
{
    m_args.value = kUntouched;
    EXPECT_EQ(Call("KZ_SetCameraType"), CAM_OK) << "before KZ_InitRes";
    InitOneCamera();
    EXPECT_EQ(Call("KZ_SetCameraType"), CAM_OK) << "with one camera";

    EXPECT_EQ(Call("KZ_GetCameraType"), CAM_OK);
    EXPECT_EQ(m_args.value, 0x20020000u) << "the wireless camera's model code";
    const ExportRow& getType = exporttest::Export("KZ_GetCameraType");
    if (void* f = Function(getType)) {
        EXPECT_EQ(getType.zeroed(f, 0), CAM_ERR_NULL_POINTER) << "no place for the type";
    }

    // The wireless camera takes the information and changes nothing.
    std::memset(m_args.info, 0x5A, sizeof m_args.info);
    EXPECT_EQ(Call("KZ_ReceiveCameraInfo"), CAM_OK);
    for (const auto& block : m_args.info) {
        for (uint8_t byte : block)
            ASSERT_EQ(byte, 0x5A);
    }
    const ExportRow& info = exporttest::Export("KZ_ReceiveCameraInfo");
    if (void* f = Function(info)) {
        EXPECT_EQ(info.zeroed(f, 0), CAM_OK) << "null pointers are not looked at";
    }
}

// Every export that takes a pointer, called as a host would on a connected
// and started camera but with every pointer null: each output that would be
// written through a null pointer is refused with CAM_ERR_NULL_POINTER (2).
// The others answer as they do for a null callback, window or user pointer.
// None of them may end the host.
TEST_F(ExportStatus, EveryPointerNullIsRefusedOrIgnoredNeverWrittenThrough)
{
    const std::map<std::string, CamStatus> expected = {
        {"KZ_BroadcastResult", CAM_ERR_NULL_POINTER},
        {"KZ_BroadcastResultType", CAM_ERR_NULL_POINTER},
        {"KZ_GetCameraFrameRate", CAM_ERR_NULL_POINTER},
        {"KZ_SetDoAE", CAM_OK},
        {"KZ_SetDoAWB", CAM_OK},
        // Through the driver channel, which answers first and writes nothing.
        {"KZ_GetExposureValue", CAM_ERR_NO_CHANNEL},
        {"KZ_GetBestAeValue", CAM_ERR_NO_CHANNEL},
        {"KZ_GetGain_All_Value", CAM_ERR_NO_CHANNEL},
        {"KZ_GetGainRValue", CAM_ERR_NO_CHANNEL},
        {"KZ_GetGainBValue", CAM_ERR_NO_CHANNEL},
        {"KZ_GetSharpnessValue", CAM_ERR_NO_CHANNEL},
        {"KZ_GetSaturationValue", CAM_ERR_NO_CHANNEL},
        {"KZ_GetContrastValue", CAM_ERR_NO_CHANNEL},
        {"KZ_GetHDRValue", CAM_ERR_NO_CHANNEL},
        {"KZ_GetFrameRateValue", CAM_ERR_NO_CHANNEL},
        {"KZ_GetBitRateValue", CAM_ERR_NO_CHANNEL},
        {"KZ_GetResolutionValue", CAM_ERR_NO_CHANNEL},
        {"KZ_ReadRegister", CAM_ERR_NO_CHANNEL},
        {"KZ_GetAllParam", CAM_ERR_NULL_POINTER},
        {"KZ_GetParam", CAM_ERR_NULL_POINTER},
        {"KZ_GetLamp", CAM_ERR_NULL_POINTER},
        {"KZ_GetCameraType", CAM_ERR_NULL_POINTER},
        {"KZ_GetFrame", CAM_ERR_NULL_POINTER},
        {"KZ_GetFrameToImage", CAM_ERR_NULL_POINTER},
        {"KZ_FrameToImage", CAM_ERR_NULL_POINTER},
        {"KZ_GetFrameFromCamera", CAM_ERR_NULL_POINTER},
        {"KZ_GetFrameFromCameraBmp", CAM_ERR_NULL_POINTER},
        // A null buffer: the download's own failure answer.
        {"KZ_GetFrameFromCamerabyBuffer", CAM_ERR_FAILED},
        {"KZ_ReceiveFile", CAM_ERR_NULL_POINTER},
        {"KZ_ReceiveCameraInfo", CAM_OK},
        {"KZ_SetFrameCallBack", CAM_OK},
        {"KZ_SetWarningCallBack", CAM_OK},
        {"KZ_UserDrawCallBack", CAM_OK},
        {"KZ_SetNewHwnd", CAM_OK},
        {"KZ_IsMCResolutionShow", CAM_ERR_NULL_POINTER},
        {"KZ_GetMCResolution", CAM_ERR_NULL_POINTER},
    };
    tarvex::testsupport::LoopbackCamera camera;
    ASSERT_TRUE(camera.ok()) << camera.error();
    InitOneCamera();
    in_addr address{};
    ASSERT_EQ(inet_pton(AF_INET, camera.address().c_str(), &address), 1);
    m_args.ip = address.s_addr;
    ASSERT_EQ(Call("KZ_InitCamera"), CAM_OK);

    for (const ExportRow& row : Exports()) {
        if (!row.takesPointer)
            continue;
        ASSERT_TRUE(expected.count(row.name)) << row.name << " takes a pointer and has no expected answer";
        void* f = Function(row);
        if (!f)
            continue;
        EXPECT_EQ(row.nulled(f, 0, m_args), expected.at(row.name)) << row.name << " with every pointer null";
    }
    // The in-place colour swap writes through the host's pixels.
    const ExportRow& frameToImage = exporttest::Export("KZ_FrameToImage");
    if (auto* f = reinterpret_cast<decltype(&KZ_FrameToImage)>(Function(frameToImage))) {
        EXPECT_EQ(f(nullptr, nullptr, 4, 4, 24, IMAGE_TYPE_SWAP_RB), CAM_ERR_NULL_POINTER);
    }
}

} // namespace
