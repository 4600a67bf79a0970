// The camera registry: ports handed out, lookups, port moves with their
// checks in order, and removal.
#include <gtest/gtest.h>

#include <vector>

#include "api/CameraManager.h"
#include "api/Lifecycle.h"
#include "FakeNicDevice.h"
#include "wireless/Kova310W.h"

namespace {

// Both records live outside the cameras so that a test can still read them after the registry has
// deleted the objects. SetUp clears them before each test.
int g_destroyed = 0;
std::vector<uint16_t> g_destroyedPorts;

// A wireless camera that notes its destruction.
class NotedCamera : public CKOVA_310W {
public:
    explicit NotedCamera(CNIC* nic = nullptr) : CKOVA_310W(nic, &kZero) {}
    ~NotedCamera() override
    {
        ++g_destroyed;
        // Notes the camera's own port field, not its registry key. The two differ after a registry
        // ChangePort, so the recorded numbers also show which camera went when.
        g_destroyedPorts.push_back(m_wPort);
    }

private:
    // Static because its address goes to the base constructor, which runs before a non-static
    // member of this class would exist.
    static inline const DiscoveryRecord kZero{};
};

// A driver channel over a device that answers nothing.
CNIC* FakeChannel()
{
    // Built on the first call and kept until the program ends, so cameras can share the pointer
    // without owning it.
    static fakenic::Channel channel;
    return channel.get();
}

class Registry : public testing::Test {
protected:
    CCameraManager registry;
    void SetUp() override
    {
        // The index counter is global and other tests advance it too. Without this reset the first
        // camera would not get index 0, which the GetCamera(0) checks rely on.
        g_nNextCameraIndex = 0;
        g_destroyed = 0;
        g_destroyedPorts.clear();
    }
    // The registry deletes the cameras it holds, so tests must not delete what Add returns.
    void TearDown() override { registry.RemoveAll(); }
    NotedCamera* Add(CNIC* nic = nullptr)
    {
        auto* camera = new NotedCamera(nic);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(registry.AddCamera(camera), CAM_OK);
        return camera;
    }
};

TEST_F(Registry, CamerasGetConsecutivePortsFrom55005InOrder)
{
    NotedCamera* a = Add();
    NotedCamera* b = Add();
    NotedCamera* c = Add();
    EXPECT_EQ(a->m_wPort, 55005);
    EXPECT_EQ(b->m_wPort, 55006);
    EXPECT_EQ(c->m_wPort, 55007);
    EXPECT_EQ(registry.m_PortsInUse, (std::vector<uint16_t>{55005, 55006, 55007}));
    EXPECT_EQ(registry.GetCameraCount(), 3);
    EXPECT_EQ(registry.GetCamera(0), a);
    EXPECT_EQ(registry.GetCamera(2), c);
    EXPECT_EQ(registry.GetCameraByPort(55006), b);
}

TEST_F(Registry, LookupsOfUnknownKeysGiveNull)
{
    EXPECT_EQ(registry.GetCamera(0), nullptr);
    EXPECT_EQ(registry.GetCameraByPort(55005), nullptr);
    EXPECT_EQ(registry.GetCameraCount(), 0);
    Add();
    EXPECT_EQ(registry.GetCamera(-1), nullptr);
    EXPECT_EQ(registry.GetCamera(1), nullptr);
    EXPECT_EQ(registry.GetCameraByPort(55004), nullptr);
}

TEST_F(Registry, ANullCameraIsRefusedAndADuplicateIndexKeepsTheFirst)
{
    EXPECT_EQ(registry.AddCamera(nullptr), CAM_ERR_NULL_CAMERA);
    EXPECT_TRUE(registry.m_PortsInUse.empty());

    NotedCamera* first = Add();
    // Rewinding the counter gives the second camera index 0 as well. The index lookup keeps the
    // first camera, while the port lookup has both, under 55005 and 55006.
    g_nNextCameraIndex = 0;
    NotedCamera* second = Add();
    EXPECT_EQ(registry.GetCamera(0), first);
    EXPECT_EQ(registry.GetCameraByPort(55006), second) << "it is still registered under its port";
}

TEST_F(Registry, ALiveCameraIsRegisteredButKeepsItsPortField)
{
    auto* camera = new NotedCamera();
    camera->m_wPort = 1234;
    // Live is set by hand, without a stream. AddCamera still hands out key 55005, but leaves 1234
    // in the camera, so here the key and the field differ from the start.
    camera->m_bLive = 1;
    EXPECT_EQ(registry.AddCamera(camera), CAM_OK);
    EXPECT_EQ(camera->m_wPort, 1234);
    EXPECT_EQ(registry.GetCameraByPort(55005), camera);
    camera->m_bLive = 0;
}

TEST_F(Registry, TheRtspPortInTheCameraLeavesItsRegistryKeyAlone)
{
    NotedCamera* camera = Add();
    // SetPort changes the camera's field and not the registry, so the camera must still be looked
    // up by the port it was registered under.
    ASSERT_EQ(camera->SetPort(8554), CAM_OK);
    EXPECT_EQ(registry.GetCameraByPort(8554), nullptr);
    EXPECT_EQ(registry.GetCameraByPort(55005), camera);
}

TEST_F(Registry, ChangePortChecksInOrder)
{
    // On an empty registry: equal ports first, then "no ports".
    EXPECT_EQ(registry.ChangePort(55005, 55005), CAM_OK);
    EXPECT_EQ(registry.ChangePort(55005, 60000), CAM_ERR_NO_PORTS);

    NotedCamera* a = Add();
    Add();
    // The second row has both an unknown source and a taken target, so its result shows which
    // check comes first. The third has a free target, which lets the unknown source be reported.
    struct Case { uint16_t from, to; int result; };
    for (Case c : {Case{55005, 55006, CAM_ERR_PORT_IN_USE},
                   Case{50000, 55006, CAM_ERR_PORT_IN_USE},  // "in use" is checked before "not found"
                   Case{50000, 60000, CAM_ERR_PORT_NOT_FOUND}}) {
        EXPECT_EQ(registry.ChangePort(c.from, c.to), c.result) << c.from << " -> " << c.to;
        EXPECT_EQ(registry.m_PortsInUse, (std::vector<uint16_t>{55005, 55006})) << "a refusal changes nothing";
    }

    EXPECT_EQ(registry.ChangePort(55005, 60000), CAM_OK);
    EXPECT_EQ(registry.m_PortsInUse, (std::vector<uint16_t>{55006, 60000}));
    EXPECT_EQ(registry.GetCameraByPort(60000), a);
    EXPECT_EQ(registry.GetCameraByPort(55005), nullptr);
    EXPECT_EQ(a->m_wPort, 55005) << "the registry does not touch the camera's own port";
    // The next port follows 60000, the highest in use; the freed 55005 is not handed out again.
    EXPECT_EQ(registry.GetNewPort(), 60001);
}

TEST_F(Registry, NewPortsNeverGoBelowTheFirstAndWrapAboveTheLast)
{
    Add();
    ASSERT_EQ(registry.ChangePort(55005, 100), CAM_OK);
    // Port 100 is now the one port in use, yet the answer is 55005 + 1 and not 101.
    EXPECT_EQ(registry.GetNewPort(), 55006) << "a low port never lowers the next one";
    ASSERT_EQ(registry.ChangePort(100, 65535), CAM_OK);
    // 65535 + 1 is 65536, which becomes 0 in the 16 bits of a port.
    EXPECT_EQ(registry.GetNewPort(), 0);
}

TEST_F(Registry, RemoveAllDeletesEveryCameraInPortOrderAndStartsOver)
{
    Add();
    Add();
    Add();
    // Moves the first camera to the highest key. Deletion then runs 55006, 55007, 60000, and the
    // last one is noted as 55005 because its own field was not moved.
    ASSERT_EQ(registry.ChangePort(55005, 60000), CAM_OK);
    EXPECT_EQ(registry.RemoveAll(), CAM_OK);
    EXPECT_EQ(g_destroyed, 3);
    EXPECT_EQ(g_destroyedPorts, (std::vector<uint16_t>{55006, 55007, 55005}))
        << "cameras go in ascending order of their port keys (60000 last)";
    EXPECT_EQ(registry.GetCameraCount(), 0);
    EXPECT_TRUE(registry.m_PortsInUse.empty());
    EXPECT_EQ(g_nNextCameraIndex, 0);

    NotedCamera* again = Add();
    EXPECT_EQ(again->m_nIndex, 0);
    EXPECT_EQ(again->m_wPort, 55005);
}

TEST_F(Registry, RemoveAllOnAnEmptyRegistryResetsTheIndexCounter)
{
    // Set by hand with no camera present, to show that the reset does not depend on there being
    // something to delete.
    g_nNextCameraIndex = 5;
    EXPECT_EQ(registry.RemoveAll(), CAM_OK);
    EXPECT_EQ(g_nNextCameraIndex, 0);
}

// The camera's own ChangePort goes through the library's registry.
TEST(CameraChangePort, MovesTheCameraInTheLibraryRegistryAndKeepsThePortOnRefusal)
{
    g_nNextCameraIndex = 0;
    auto* a = new NotedCamera(FakeChannel());
    auto* b = new NotedCamera(FakeChannel());
    ASSERT_EQ(g_CameraManager.AddCamera(a), CAM_OK);
    ASSERT_EQ(g_CameraManager.AddCamera(b), CAM_OK);

    EXPECT_EQ(a->ChangePort(55006), CAM_OK) << "a refused move is still answered 0";
    EXPECT_EQ(a->m_wPort, 55005);
    EXPECT_EQ(a->ChangePort(61000), CAM_OK);
    EXPECT_EQ(a->m_wPort, 61000);
    EXPECT_EQ(g_CameraManager.GetCameraByPort(61000), a);

    a->m_pNIC = nullptr;
    b->m_pNIC = nullptr;
    g_CameraManager.RemoveAll();
}

} // namespace
