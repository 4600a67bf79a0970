// KZ_BroadcastResult, KZ_BroadcastResultType, KZ_InitCamera,
// KZ_InitCameraSingle, KZ_ChangeIP and KZ_SetCameraType against the camera
// registry, with the search tables filled from discovery answers as the
// search records them.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "NetworkLab.h"
#include "api/LibraryObjects.h"
#include "camsim/SimCamera.h"
#include "tarvex.h"
#include "wireless/Kova310W.h"

namespace {

uint32_t Ip(const char* text)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a.s_addr;
}

// Empties the search tables the way the library does, with a search: run in
// a fresh network namespace that has no adapter up, it sends nothing.
bool ClearSearchTables(std::string* why)
{
    bool ok = false;
    if (!tarvex::testsupport::RunInEmptyNamespace(
            [&] { ok = g_CameraSearch.Search() == CAM_OK && g_CameraSearch.ResultCount() == 0; }, why))
        return false;
    if (!ok)
        *why = "a search with no adapter up left results";
    return ok;
}

// Records a discovery answer from `camera`, heard on `adapter`, as the
// search does.
void Hear(const tarvex::camsim::CameraConfig& config, const char* camera, const char* adapter)
{
    const std::vector<uint8_t> ack = tarvex::camsim::BuildDiscoveryAck(config, 1);
    g_CameraSearch.HandleDiscoveryAnswer(ack.data(), ack.size(), Ip(camera), Ip(adapter));
}

tarvex::camsim::CameraConfig Model(const char* name)
{
    tarvex::camsim::CameraConfig c;
    c.modelName = name;
    return c;
}

// A multi-camera box answering for sub-cameras with these (channel, type).
tarvex::camsim::CameraConfig Box(std::vector<tarvex::camsim::SubCamera> subs)
{
    tarvex::camsim::CameraConfig c;
    c.modelName = "GFAU-4";
    c.subCameras = std::move(subs);
    return c;
}

CKOVA_310W* Camera(int index)
{
    return dynamic_cast<CKOVA_310W*>(g_CameraManager.GetCamera(index));
}

std::string Url(int index) { return Camera(index)->m_szRtspUrl; }

class ConnectExports : public ::testing::Test {
protected:
    virtual int Cameras() const { return 2; }

    void SetUp() override
    {
        std::string why;
        if (!ClearSearchTables(&why))
            GTEST_SKIP() << why;
        ASSERT_EQ(KZ_InitRes(Cameras()), CAM_OK);
        m_built = true;
    }

    void TearDown() override
    {
        if (m_built) {
            EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
        }
    }

    bool m_built = false;
};

TEST_F(ConnectExports, ResultsBeforeAnySearchAreEmpty)
{
    uint32_t count = 77;
    uint32_t ips[MAX_SEARCH_RESULTS];
    std::memset(ips, 0xAB, sizeof ips);
    EXPECT_EQ(KZ_BroadcastResult(&count, ips), CAM_OK);
    EXPECT_EQ(count, 0u);
    for (uint32_t ip : ips)
        EXPECT_EQ(ip, 0xABABABABu) << "nothing may be copied";

    // Connecting before any search reads empty tables.
    EXPECT_EQ(KZ_InitCamera(0, Ip("10.9.0.5"), 8554), CAM_OK);
    EXPECT_EQ(Camera(0)->m_nChannel, 0);
    EXPECT_EQ(Camera(0)->m_nDiscoveryType, 0u);
    EXPECT_EQ(Camera(0)->m_dwLocalAddress, 0u);
    EXPECT_EQ(Url(0), "rtsp://10.9.0.5:8554/webcam");
    EXPECT_FALSE(Camera(1)->m_hReceiveThread.joinable()) << "a camera object not connected has no receive thread";
}

TEST_F(ConnectExports, ResultsAndTypesAfterASearchThatFoundTwo)
{
    Hear(Model("MWQ-7"), "10.1.0.20", "10.1.0.1");
    Hear(Model("PDXLU-1"), "10.2.0.30", "10.2.0.1");

    uint32_t count = 0;
    uint32_t ips[MAX_SEARCH_RESULTS] = {};
    EXPECT_EQ(KZ_BroadcastResult(&count, ips), CAM_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(ips[0], Ip("10.1.0.20"));
    EXPECT_EQ(ips[1], Ip("10.2.0.30"));

    struct Case {
        int32_t index;
        CamStatus status;
        uint32_t type;
    };
    const Case cases[] = {
        {0, CAM_OK, DISC_TYPE_MWQ},  {1, CAM_OK, DISC_TYPE_PDXLU}, {2, CAM_OK, 0},
        {9, CAM_OK, 0},              {10, CAM_ERR_FAILED, 1234},   {-1, CAM_ERR_FAILED, 1234},
        {INT32_MIN, CAM_ERR_FAILED, 1234},
    };
    for (const Case& c : cases) {
        uint32_t type = 1234;
        EXPECT_EQ(KZ_BroadcastResultType(c.index, &type), c.status) << "index " << c.index;
        EXPECT_EQ(type, c.type) << "index " << c.index;
    }
}

TEST_F(ConnectExports, InitCameraTakesTheSearchResultOfItsOwnIndex)
{
    Hear(Model("PDRN-100"), "10.1.0.20", "10.1.0.1");
    Hear(Model("MWYG-2"), "10.3.0.40", "10.3.0.1");

    EXPECT_EQ(KZ_InitCamera(0, Ip("10.1.0.20"), 8554), CAM_OK);
    EXPECT_EQ(Url(0), "rtsp://10.1.0.20:8554/webcam");
    EXPECT_EQ(Camera(0)->m_nChannel, 0);
    EXPECT_EQ(Camera(0)->m_nDiscoveryType, uint32_t(DISC_TYPE_PDRN));
    EXPECT_EQ(Camera(0)->m_dwLocalAddress, Ip("10.1.0.1"));
    EXPECT_EQ(Camera(0)->m_dwIP, Ip("10.1.0.20"));
    EXPECT_EQ(Camera(0)->m_wPort, 8554);
    ASSERT_TRUE(Camera(0)->m_hReceiveThread.joinable()) << "the receive thread was not started";
    EXPECT_TRUE(Camera(0)->m_bReceiving);

    // Connecting again re-points the object; its receive thread stays the
    // one thread it was.
    const std::thread::id receiver = Camera(0)->m_hReceiveThread.get_id();
    EXPECT_EQ(KZ_InitCamera(0, Ip("10.1.0.21"), 8554), CAM_OK);
    EXPECT_EQ(Camera(0)->m_hReceiveThread.get_id(), receiver);
    EXPECT_EQ(Url(0), "rtsp://10.1.0.21:8554/webcam");

    // Object 1 reads result 1, whatever address the host gives; an address
    // the search did not find has no adapter.
    EXPECT_EQ(KZ_InitCamera(1, Ip("10.8.8.8"), 9000), CAM_OK);
    EXPECT_EQ(Camera(1)->m_nDiscoveryType, uint32_t(DISC_TYPE_MWYG));
    EXPECT_EQ(Camera(1)->m_dwLocalAddress, 0u);
    EXPECT_EQ(Url(1), "rtsp://10.8.8.8:9000/webcam");
}

class ConnectExportsMany : public ConnectExports {
protected:
    int Cameras() const override { return 13; }
};

TEST_F(ConnectExportsMany, BoxSubCameraServesOn8554PlusItsChannel)
{
    Hear(Model("PDRN-1"), "10.1.0.20", "10.1.0.1");
    Hear(Box({{5, 3}, {6, 4}, {2, 3}}), "10.1.0.50", "10.1.0.1");
    ASSERT_EQ(g_CameraSearch.ResultCount(), 4);

    // Result 3 is the box's third sub-camera: type 3, channel 2.
    EXPECT_EQ(KZ_InitCameraSingle(1, 3, Ip("10.1.0.50"), 554), CAM_OK);
    EXPECT_EQ(Camera(1)->m_nChannel, 2);
    EXPECT_EQ(Camera(1)->m_nDiscoveryType, uint32_t(DISC_TYPE_BOX3));
    EXPECT_EQ(Camera(1)->m_wPort, 8556);
    EXPECT_EQ(Url(1), "rtsp://10.1.0.50:8556/webcam");
    EXPECT_EQ(Camera(1)->m_dwLocalAddress, Ip("10.1.0.1"));

    // Type 4 follows the same rule.
    EXPECT_EQ(KZ_InitCameraSingle(2, 2, Ip("10.1.0.50"), 554), CAM_OK);
    EXPECT_EQ(Camera(2)->m_wPort, 8560);
    EXPECT_EQ(Camera(2)->m_nDiscoveryType, uint32_t(DISC_TYPE_BOX4));
}

TEST_F(ConnectExportsMany, ResultIndexWithoutAnEntryKeepsChannelTypeAndHostPort)
{
    Hear(Box({{1, 3}, {2, 3}, {3, 3}, {4, 3}}), "10.1.0.50", "10.1.0.1");
    // Give object 12 a channel and a type from a real entry first.
    ASSERT_EQ(KZ_InitCameraSingle(12, 3, Ip("10.1.0.50"), 0), CAM_OK);
    ASSERT_EQ(Camera(12)->m_nChannel, 4);
    ASSERT_EQ(Camera(12)->m_wPort, 8558);

    // Object 12 through KZ_InitCamera, and explicit indices with no entry:
    // no channel, type or box rule; the host's port is used unchanged.
    struct Case {
        const char* what;
        int32_t resultIndex;  // -100: KZ_InitCamera
        uint16_t port;
    };
    const Case cases[] = {{"KZ_InitCamera(12)", -100, 554}, {"result 10", 10, 555}, {"result -1", -1, 556},
                          {"result INT32_MAX", INT32_MAX, 557}};
    for (const Case& c : cases) {
        const CamStatus s = c.resultIndex == -100 ? KZ_InitCamera(12, Ip("10.1.0.50"), c.port)
                                                  : KZ_InitCameraSingle(12, c.resultIndex, Ip("10.1.0.50"), c.port);
        EXPECT_EQ(s, CAM_OK) << c.what;
        EXPECT_EQ(Camera(12)->m_nChannel, 4) << c.what;
        EXPECT_EQ(Camera(12)->m_nDiscoveryType, uint32_t(DISC_TYPE_BOX3)) << c.what;
        EXPECT_EQ(Camera(12)->m_wPort, c.port) << c.what;
        EXPECT_EQ(Url(12), "rtsp://10.1.0.50:" + std::to_string(c.port) + "/webcam") << c.what;
        // The adapter map is looked up by address, entry or not.
        EXPECT_EQ(Camera(12)->m_dwLocalAddress, Ip("10.1.0.1")) << c.what;
    }
}

TEST_F(ConnectExports, UnknownCameraIndexChangesNothing)
{
    Hear(Model("PDRN-1"), "10.1.0.20", "10.1.0.1");
    ASSERT_EQ(KZ_InitCamera(0, Ip("10.1.0.20"), 8554), CAM_OK);
    const std::string url0 = Url(0), url1 = Url(1);

    for (int32_t index : {-1, 2, 30, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(KZ_InitCamera(index, Ip("10.5.5.5"), 1), CAM_ERR_NO_CAMERA) << index;
        EXPECT_EQ(KZ_InitCameraSingle(index, 0, Ip("10.5.5.5"), 1), CAM_ERR_NO_CAMERA) << index;
        EXPECT_EQ(KZ_ChangeIP(index, Ip("10.5.5.5")), CAM_ERR_NO_CAMERA) << index;
    }
    EXPECT_EQ(Url(0), url0);
    EXPECT_EQ(Url(1), url1);
    EXPECT_EQ(Camera(0)->m_wPort, 8554);
}

TEST_F(ConnectExports, ChangeIPRepointsOnlyTheAddress)
{
    Hear(Box({{2, 3}}), "10.1.0.50", "10.1.0.1");
    ASSERT_EQ(KZ_InitCamera(0, Ip("10.1.0.50"), 554), CAM_OK);
    ASSERT_EQ(Url(0), "rtsp://10.1.0.50:8556/webcam");

    EXPECT_EQ(KZ_ChangeIP(0, Ip("10.7.0.9")), CAM_OK);
    EXPECT_EQ(Url(0), "rtsp://10.7.0.9:8556/webcam");
    EXPECT_EQ(Camera(0)->m_dwIP, Ip("10.7.0.9"));
    EXPECT_EQ(Camera(0)->m_nChannel, 2);
    EXPECT_EQ(Camera(0)->m_nDiscoveryType, uint32_t(DISC_TYPE_BOX3));
    EXPECT_EQ(Camera(0)->m_wPort, 8556);
    EXPECT_EQ(Camera(0)->m_dwLocalAddress, Ip("10.1.0.1"));
}

TEST(ConnectExportsNoCameras, EveryIndexIsUnknownBeforeInitRes)
{
    EXPECT_EQ(KZ_InitCamera(0, 0, 8554), CAM_ERR_NO_CAMERA);
    EXPECT_EQ(KZ_InitCameraSingle(0, 0, 0, 8554), CAM_ERR_NO_CAMERA);
    EXPECT_EQ(KZ_ChangeIP(0, 0), CAM_ERR_NO_CAMERA);
    // The type code is accepted before, during and after the cameras' life.
    EXPECT_EQ(KZ_SetCameraType(0x20020000u), CAM_OK);
    ASSERT_EQ(KZ_InitRes(1), CAM_OK);
    EXPECT_EQ(KZ_SetCameraType(0), CAM_OK);
    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
    EXPECT_EQ(KZ_SetCameraType(0xFFFFFFFFu), CAM_OK);
}

} // namespace
