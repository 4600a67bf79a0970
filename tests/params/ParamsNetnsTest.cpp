// A parameter write that cannot be sent: from a network namespace of the
// test's own whose loopback is down, every send fails at once. The cache
// must keep its old value, so that the same value goes out once the camera
// can be reached again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "NetworkLab.h"
#include "ParamsRig.h"

namespace {

using namespace paramstest;
using tarvex::testsupport::CanUseNamespaces;
using tarvex::testsupport::NamespaceScope;
using tarvex::testsupport::RunIp;

// A network namespace with nothing up in it, removed when done.
class UnreachableNamespace {
public:
    UnreachableNamespace() : m_name("tarvex-params-" + std::to_string(::getpid()))
    {
        RunIp({"netns", "del", m_name});  // left over from a process that died
        m_made = RunIp({"netns", "add", m_name}, &m_error);
    }
    ~UnreachableNamespace()
    {
        if (m_made)
            RunIp({"netns", "del", m_name});
    }
    bool made() const { return m_made; }
    const std::string& name() const { return m_name; }
    const std::string& error() const { return m_error; }

private:
    std::string m_name;
    std::string m_error;
    bool m_made = false;
};

using ParamsUnsent = CameraOnSimulator;

TEST_F(ParamsUnsent, FailedWriteKeepsTheCacheSoTheValueIsSentAgain)
{
    std::string why;
    if (!CanUseNamespaces(&why))
        GTEST_SKIP() << why;
    UnreachableNamespace ns;
    ASSERT_TRUE(ns.made()) << ns.error();

    {
        NamespaceScope scope(ns.name());
        ASSERT_TRUE(scope.entered());
        EXPECT_EQ(KZ_SetExposure(0, 77), CAM_OK);
        EXPECT_EQ(KZ_SetGainR(0, 3), CAM_OK);
    }
    EXPECT_EQ(camera->m_nParamExposure, 10u) << "the unsent value is not cached";
    EXPECT_EQ(camera->m_nParamGainR, 8u);
    EXPECT_TRUE(sim->GvcpLog().empty());

    const uint16_t request = NextRequest();
    EXPECT_EQ(KZ_SetExposure(0, 77), CAM_OK);
    EXPECT_EQ(KZ_SetGainR(0, 3), CAM_OK);
    const auto exposure = Packet(request);
    const auto gain = Packet(uint16_t(request + 1));
    ASSERT_TRUE(exposure.has_value()) << "the same value is sent again";
    ASSERT_TRUE(gain.has_value());
    EXPECT_EQ(exposure->value(), 77u);
    EXPECT_EQ(gain->value(), 16u);
    EXPECT_EQ(camera->m_nParamExposure, 77u);
    EXPECT_EQ(camera->m_nParamGainR, 16u);
}

} // namespace
