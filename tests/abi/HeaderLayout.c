/* The public header, compiled as C11 with -Wpedantic: it must stand alone and
 * give C the same layout as C++. */
#include "tarvex.h"

#include <stddef.h>

_Static_assert(sizeof(CamStatus) == 4, "CamStatus is 32 bits");
_Static_assert(TARVEX_VERSION_MAJOR >= 0 && sizeof(TARVEX_VERSION_STRING) > 1, "tarvex.h gives the version");
_Static_assert(sizeof(HWND) == sizeof(void*), "HWND is pointer-sized");
_Static_assert(CAM_ERR_FAILED == (CamStatus)-1 && CAM_ERR_CONNECT == (CamStatus)-2, "negative codes");

/* Callback types take what the library passes. */
static void OnFrame(uint8_t* image, FrameInfo* info, void* user) { (void)image; (void)info; (void)user; }
static void OnWarning(int index, int code, void* user) { (void)index; (void)code; (void)user; }
static void OnDraw(HDC dc, int reserved, void* user) { (void)dc; (void)reserved; (void)user; }
static void OnAe(uint32_t exposure, int reserved, void* user) { (void)exposure; (void)reserved; (void)user; }

size_t tarvex_abi_c_layout(size_t* out, size_t capacity);

/* Sizes and offsets as C sees them; HeaderTest.cpp compares them with C++. */
size_t tarvex_abi_c_layout(size_t* out, size_t capacity)
{
    FrameCallBack frame = OnFrame;
    WarningCallBack warning = OnWarning;
    UserDrawCallBack draw = OnDraw;
    AECallBack ae = OnAe;
    const size_t values[] = {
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
        sizeof(frame) + sizeof(warning) + sizeof(draw) + sizeof(ae),
        (size_t)PARAM_LAMP2,
        (size_t)DISC_TYPE_PDXL,
        (size_t)RES_MODE_3840X2160,
        (size_t)IMAGE_TYPE_NONE,
        (size_t)WARN_NO_FRAME,
        (size_t)MAX_CAMERAS,
        (size_t)MAX_SEARCH_RESULTS,
    };
    const size_t n = sizeof values / sizeof values[0];
    for (size_t i = 0; i < n && i < capacity; ++i)
        out[i] = values[i];
    return n;
}
