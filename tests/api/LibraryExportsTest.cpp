// KZ_InitRes and KZ_UnInitRes as a host reaches them: through libtarvex.so.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tarvex.h"

namespace {

TEST(LibraryExports, TheHostCanBuildAndTearDownCamerasThroughTheSharedObject)
{
    // RTLD_NOW makes an unresolved symbol fail here instead of at the first call, and RTLD_LOCAL
    // keeps the library's symbols out of the lookup of libraries loaded later.
    void* library = dlopen(TARVEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto initRes = reinterpret_cast<CamStatus (*)(int32_t)>(dlsym(library, "KZ_InitRes"));
    auto unInitRes = reinterpret_cast<CamStatus (*)(void)>(dlsym(library, "KZ_UnInitRes"));
    ASSERT_NE(initRes, nullptr);
    ASSERT_NE(unInitRes, nullptr);

    testing::internal::CaptureStdout();
    EXPECT_EQ(initRes(2), CAM_OK);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(initRes(1), CAM_ERR_BUSY) << "the library's own registry holds the two cameras";
    EXPECT_EQ(unInitRes(), CAM_OK);
    // Comes after the tear-down, so the refusal is about the count and not about a busy registry.
    EXPECT_EQ(initRes(MAX_CAMERAS + 1), CAM_ERR_INVALID_ARG);
    dlclose(library);
}

} // namespace
