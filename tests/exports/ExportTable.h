// Every export of libtarvex.so in one table, in the header's order, for
// tests that drive all of them through the shared object as a host does.
//
// Each row names the export, says whether its first argument is a camera
// index, and calls it two ways on the function that dlsym found:
//   zeroed:  every argument after the index zero or null (no index: every
//            argument zero or null);
//   typical: the arguments a host would give, with real buffers from
//            HostArgs, on the camera with the given index;
//   nulled:  the typical call with every pointer argument made null
//            (buffers, paths, callbacks, user data and window alike).
// The rows take the functions' types from tarvex.h, so a signature that
// changes there changes here.
#pragma once

#include <dlfcn.h>

#include <arpa/inet.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "tarvex.h"

namespace exporttest {

// What the typical calls write into and read from.
struct HostArgs {
    uint32_t value = 0;
    uint32_t param = 0;
    uint32_t count = 0;
    uint32_t addresses[MAX_SEARCH_RESULTS] = {};
    uint32_t values[ALL_PARAM_COUNT] = {};
    uint32_t roi[4] = {};
    float fps = 0;
    uint32_t length = 0;
    std::vector<uint8_t> frame = std::vector<uint8_t>(size_t(3840) * 2160 * 3);
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(4) * 4 * 3, 0x80);
    uint8_t info[2][16] = {};
    uint32_t ip = htonl(INADDR_LOOPBACK);
    uint16_t port = RTSP_DEFAULT_PORT;
    std::wstring directory;  // an existing, writable folder of the test's own
    std::wstring bmpPath;    // a file in it
    std::wstring jpegPath;   // another
};

struct ExportRow {
    const char* name;
    bool takesIndex;
    CamStatus (*zeroed)(void* function, int32_t index);
    CamStatus (*typical)(void* function, int32_t index, HostArgs& args);
    CamStatus (*nulled)(void* function, int32_t index, HostArgs& args);
    bool takesPointer;
};

template <typename T>
T NullIfPointer(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return nullptr;
    else
        return value;
}

// Calls the export with the arguments it is given, every pointer made null.
template <typename... Params>
struct NulledCall {
    CamStatus (*function)(Params...);
    CamStatus operator()(Params... args) const { return function(NullIfPointer(args)...); }
};

template <typename... Params>
NulledCall<Params...> Nulled(CamStatus (*function)(Params...))
{
    return {function};
}

template <typename... Params>
constexpr bool TakesPointer(CamStatus (*)(Params...))
{
    return (std::is_pointer_v<Params> || ...);
}

template <typename... Rest>
CamStatus CallZeroedAt(CamStatus (*function)(int32_t, Rest...), int32_t index)
{
    return function(index, Rest{}...);
}

template <typename... Args>
CamStatus CallZeroed(CamStatus (*function)(Args...))
{
    return function(Args{}...);
}

inline void OnFrame(uint8_t*, FrameInfo*, void*) {}
inline void OnWarning(int, int, void*) {}
inline void OnDraw(HDC, int, void*) {}
inline void OnAutoExposure(uint32_t, int, void*) {}
inline void OnWhiteBalance(uint32_t, int, void*) {}

// f: the export with its own type; i: the camera index; a: the HostArgs.
#define EXPORT_WITH_INDEX(name, call)                                                          \
    ExportRow                                                                                  \
    {                                                                                          \
        #name, true,                                                                           \
            [](void* p, int32_t i) { return CallZeroedAt(reinterpret_cast<decltype(&name)>(p), i); }, \
            [](void* p, int32_t i, HostArgs& a) -> CamStatus {                                 \
                auto f = reinterpret_cast<decltype(&name)>(p);                                 \
                (void)a;                                                                       \
                return call;                                                                   \
            },                                                                                 \
            [](void* p, int32_t i, HostArgs& a) -> CamStatus {                                 \
                auto f = Nulled(reinterpret_cast<decltype(&name)>(p));                         \
                (void)a;                                                                       \
                return call;                                                                   \
            },                                                                                 \
            TakesPointer(&name)                                                                \
    }
#define EXPORT_WITHOUT_INDEX(name, call)                                                       \
    ExportRow                                                                                  \
    {                                                                                          \
        #name, false, [](void* p, int32_t) { return CallZeroed(reinterpret_cast<decltype(&name)>(p)); }, \
            [](void* p, int32_t, HostArgs& a) -> CamStatus {                                   \
                auto f = reinterpret_cast<decltype(&name)>(p);                                 \
                (void)a;                                                                       \
                return call;                                                                   \
            },                                                                                 \
            [](void* p, int32_t, HostArgs& a) -> CamStatus {                                   \
                auto f = Nulled(reinterpret_cast<decltype(&name)>(p));                         \
                (void)a;                                                                       \
                return call;                                                                   \
            },                                                                                 \
            TakesPointer(&name)                                                                \
    }

inline const std::vector<ExportRow>& Exports()
{
    static const std::vector<ExportRow> rows = {
        EXPORT_WITHOUT_INDEX(KZ_InitRes, f(1)),
        EXPORT_WITHOUT_INDEX(KZ_UnInitRes, f()),
        EXPORT_WITHOUT_INDEX(KZ_BroadcastCamera, f()),
        EXPORT_WITHOUT_INDEX(KZ_BroadcastResult, f(&a.count, a.addresses)),
        EXPORT_WITHOUT_INDEX(KZ_BroadcastResultType, f(0, &a.value)),
        EXPORT_WITH_INDEX(KZ_InitCamera, f(i, a.ip, a.port)),
        EXPORT_WITH_INDEX(KZ_InitCameraSingle, f(i, 0, a.ip, a.port)),
        EXPORT_WITH_INDEX(KZ_ChangeIP, f(i, a.ip)),
        EXPORT_WITHOUT_INDEX(KZ_SetCameraType, f(0x20020000u)),
        EXPORT_WITH_INDEX(KZ_LiveStart, f(i)),
        EXPORT_WITH_INDEX(KZ_LiveStop, f(i)),
        EXPORT_WITH_INDEX(KZ_ReConnect, f(i)),
        EXPORT_WITH_INDEX(KZ_GetCameraFrameRate, f(i, &a.fps)),
        EXPORT_WITH_INDEX(KZ_SetExposure, f(i, 1000)),
        EXPORT_WITH_INDEX(KZ_SetBestAe, f(i, 1)),
        EXPORT_WITH_INDEX(KZ_SetGain_A, f(i, 64)),
        EXPORT_WITH_INDEX(KZ_SetGainR, f(i, 8)),
        EXPORT_WITH_INDEX(KZ_SetGainG, f(i, 8)),
        EXPORT_WITH_INDEX(KZ_SetGainB, f(i, 8)),
        EXPORT_WITH_INDEX(KZ_SetSaturation, f(i, 8)),
        EXPORT_WITH_INDEX(KZ_SetContrast, f(i, 32)),
        EXPORT_WITH_INDEX(KZ_SetSharpness, f(i, 1)),
        EXPORT_WITH_INDEX(KZ_SetHDR, f(i, 1)),
        EXPORT_WITH_INDEX(KZ_SetHFlip, f(i, 1)),
        EXPORT_WITH_INDEX(KZ_SetVFlip, f(i, 1)),
        EXPORT_WITH_INDEX(KZ_SetBWMode, f(i, 1)),
        EXPORT_WITH_INDEX(KZ_SetTemperature, f(i, 1)),
        EXPORT_WITH_INDEX(KZ_SetAF, f(i, 1)),
        EXPORT_WITH_INDEX(KZ_SetZoom, f(i, 2)),
        EXPORT_WITH_INDEX(KZ_Set3DNR, f(i, 1)),
        EXPORT_WITH_INDEX(KZ_SetResolution, f(i, RES_MODE_1920X1080)),
        EXPORT_WITH_INDEX(KZ_SetLamp, f(i, 0, 1)),
        EXPORT_WITH_INDEX(KZ_SetDoAE, f(i, 1, 1, OnAutoExposure, nullptr)),
        EXPORT_WITH_INDEX(KZ_SetDoAWB, f(i, 1, 1, OnWhiteBalance, nullptr)),
        EXPORT_WITH_INDEX(KZ_SetFrameRate, f(i, 15)),
        EXPORT_WITH_INDEX(KZ_SetBitRate, f(i, 4000)),
        EXPORT_WITH_INDEX(KZ_SetFrameAndBit, f(i, 15, 4000)),
        EXPORT_WITH_INDEX(KZ_GetExposureValue, f(i, &a.value)),
        EXPORT_WITH_INDEX(KZ_GetBestAeValue, f(i, &a.value)),
        EXPORT_WITH_INDEX(KZ_GetGain_All_Value, f(i, &a.value)),
        EXPORT_WITH_INDEX(KZ_GetGainRValue, f(i, &a.value)),
        EXPORT_WITH_INDEX(KZ_GetGainBValue, f(i, &a.value)),
        EXPORT_WITH_INDEX(KZ_GetSharpnessValue, f(i, &a.value)),
        EXPORT_WITH_INDEX(KZ_GetSaturationValue, f(i, &a.value)),
        EXPORT_WITH_INDEX(KZ_GetContrastValue, f(i, &a.value)),
        EXPORT_WITH_INDEX(KZ_GetHDRValue, f(i, &a.value)),
        EXPORT_WITH_INDEX(KZ_GetFrameRateValue, f(i, &a.value)),
        EXPORT_WITH_INDEX(KZ_GetBitRateValue, f(i, &a.value)),
        EXPORT_WITH_INDEX(KZ_GetResolutionValue, f(i, &a.value)),
        EXPORT_WITH_INDEX(KZ_GetAllParam, f(i, a.values)),
        EXPORT_WITH_INDEX(KZ_GetParam, (a.param = PARAM_EXPOSURE, f(i, &a.param))),
        EXPORT_WITH_INDEX(KZ_GetLamp, f(i, 0, &a.value)),
        EXPORT_WITH_INDEX(KZ_GetCameraType, f(i, &a.value)),
        EXPORT_WITH_INDEX(KZ_GetFrame, f(i, a.frame.data())),
        EXPORT_WITH_INDEX(KZ_GetFrameToImage, f(i, a.bmpPath.c_str(), IMAGE_TYPE_BMP, 0, 0)),
        EXPORT_WITHOUT_INDEX(KZ_FrameToImage, f(a.bmpPath.c_str(), a.pixels.data(), 4, 4, 24, IMAGE_TYPE_BMP)),
        EXPORT_WITH_INDEX(KZ_GetFrameFromCamera, f(i, a.jpegPath.c_str())),
        EXPORT_WITH_INDEX(KZ_GetFrameFromCameraBmp, f(i, a.bmpPath.c_str())),
        EXPORT_WITH_INDEX(KZ_GetFrameFromCamerabyBuffer,
                          (a.length = uint32_t(a.frame.size()), f(i, a.frame.data(), &a.length))),
        EXPORT_WITH_INDEX(KZ_ReceiveFile, f(i, 1, a.directory.c_str())),
        EXPORT_WITH_INDEX(KZ_ReceiveCameraInfo, f(i, 1, a.info[0], a.info[1])),
        EXPORT_WITH_INDEX(KZ_SetFrameCallBack, f(i, OnFrame, nullptr)),
        EXPORT_WITH_INDEX(KZ_SetWarningCallBack, f(i, OnWarning, nullptr)),
        EXPORT_WITH_INDEX(KZ_UserDrawCallBack, f(i, OnDraw, nullptr)),
        EXPORT_WITH_INDEX(KZ_SetNewHwnd, f(i, nullptr)),
        EXPORT_WITH_INDEX(KZ_SetVideoWindowPos, f(i, 0, 0, 640, 360)),
        EXPORT_WITH_INDEX(KZ_MCResolutionShow, f(i, 1)),
        EXPORT_WITH_INDEX(KZ_IsMCResolutionShow, f(i, &a.value)),
        EXPORT_WITH_INDEX(KZ_SetMCResolution, f(i, 0, 0, 100, 50)),
        EXPORT_WITH_INDEX(KZ_GetMCResolution, f(i, &a.roi[0], &a.roi[1], &a.roi[2], &a.roi[3])),
        EXPORT_WITH_INDEX(KZ_WriterRegister, f(i, 0x100, 1)),
        EXPORT_WITH_INDEX(KZ_ReadRegister, f(i, 0x100, &a.value)),
    };
    return rows;
}

#undef EXPORT_WITH_INDEX
#undef EXPORT_WITHOUT_INDEX

// The row of the export with that name.
inline const ExportRow& Export(const std::string& name)
{
    for (const ExportRow& row : Exports()) {
        if (name == row.name)
            return row;
    }
    throw std::logic_error(name + " has no row");
}

// libtarvex.so, opened as a host opens it.
class Library {
public:
    // RTLD_NODELETE, as the demo host: what a sanitizer reports at exit can
    // still name the library's code.
    Library() : m_handle(dlopen(TARVEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
    ~Library()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool loaded() const { return m_handle != nullptr; }
    // Null when the library does not export the name.
    void* Symbol(const char* name) const { return m_handle ? dlsym(m_handle, name) : nullptr; }

private:
    void* m_handle;
};

} // namespace exporttest
