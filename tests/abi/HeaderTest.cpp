// The public header as C++ sees it, against the same header compiled as C.
#include "tarvex.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>
#include <vector>

// Defined in HeaderLayout.c. The C linkage makes this declaration refer to the unmangled name that
// the C compiler emits.
extern "C" size_t tarvex_abi_c_layout(size_t* out, size_t capacity);

namespace {

TEST(HeaderTest, CAndCxxAgreeOnLayoutAndValues)
{
    // Entries are matched by position alone, so this list and the one in HeaderLayout.c must keep
    // the same order and change together.
    const std::vector<size_t> cxx = {
        sizeof(FrameInfo),
        offsetof(FrameInfo, width),
        offsetof(FrameInfo, height),
        offsetof(FrameInfo, bitsPerPixel),
        offsetof(FrameInfo, timeSec),
        offsetof(FrameInfo, timeUsec),
        sizeof(ParamIndex),
        sizeof(DiscoveryType),
        sizeof(HWND),
        sizeof(HDC),
        sizeof(FrameCallBack) + sizeof(WarningCallBack) + sizeof(UserDrawCallBack) + sizeof(AECallBack),
        static_cast<size_t>(PARAM_LAMP2),
        static_cast<size_t>(DISC_TYPE_PDXL),
        static_cast<size_t>(RES_MODE_3840X2160),
        static_cast<size_t>(IMAGE_TYPE_NONE),
        static_cast<size_t>(WARN_NO_FRAME),
        static_cast<size_t>(MAX_CAMERAS),
        static_cast<size_t>(MAX_SEARCH_RESULTS),
    };
    // The C side writes no more than the capacity but returns its full count. The 8 spare slots
    // (18 values, 26 slots) take the extra entries of a slightly longer C list, and the count
    // check then reports the mismatch.
    std::vector<size_t> c(cxx.size() + 8, 0);
    const size_t n = tarvex_abi_c_layout(c.data(), c.size());
    ASSERT_EQ(n, cxx.size());
    c.resize(n);
    EXPECT_EQ(c, cxx);
    // Agreement between the languages is not enough, as both could pad alike; this pins the
    // absolute size, 5 * 4 = 20 bytes.
    EXPECT_EQ(sizeof(FrameInfo), 20u) << "five 32-bit fields, no padding";
}

// The checks run while compiling, so a mismatch stops the build and the body has nothing left to
// do at run time. is_same compares whole function types, return type included: changing one
// int32_t to uint32_t is enough to fail.
TEST(HeaderTest, ExportsHaveCLinkageAndTheHostsArgumentTypes)
{
    // Spot checks of the argument types a host relies on most; decltype names
    // the functions without needing their definitions.
    static_assert(std::is_same_v<decltype(KZ_InitRes), CamStatus(int32_t)>);
    static_assert(std::is_same_v<decltype(KZ_InitCamera), CamStatus(int32_t, uint32_t, uint16_t)>);
    static_assert(std::is_same_v<decltype(KZ_SetDoAE), CamStatus(int32_t, uint8_t, uint32_t, AECallBack, void*)>);
    static_assert(std::is_same_v<decltype(KZ_GetFrameToImage),
                                 CamStatus(int32_t, const wchar_t*, uint32_t, uintptr_t, uint32_t)>);
    static_assert(std::is_same_v<decltype(KZ_FrameToImage),
                                 CamStatus(const wchar_t*, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t)>);
    static_assert(std::is_same_v<decltype(KZ_SetNewHwnd), CamStatus(int32_t, HWND)>);
    // A callback type is a pointer to a function, hence the (*), while decltype of an export above
    // names the function type itself.
    static_assert(std::is_same_v<UserDrawCallBack, void (*)(HDC, int, void*)>);
    static_assert(std::is_same_v<HDC, TarvexDC*>);
    // Pins the numeric values, since a host already compiled against the header carries the
    // numbers and not the names.
    static_assert(CAM_ERR_NO_CAMERA == 21u && CAM_ERR_NOT_STARTED == 48u && CAM_ERR_NO_CHANNEL == 35u);
    SUCCEED();
}

} // namespace
