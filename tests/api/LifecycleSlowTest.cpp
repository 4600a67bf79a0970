// A hundred builds and tear-downs of the largest set of cameras: no leak
// (run it under the asan preset), no growth in threads or descriptors.
#include "LifecycleCycles.h"

namespace {

using namespace lifecycle_test;

TEST(LifecycleSlow, HundredCyclesOfTwentyFiveCameras)
{
    ASSERT_EQ(g_CameraManager.GetCameraCount(), 0);
    Cycle(100);
}

} // namespace
