// Loads libtarvex.so at run time and looks up the KZ_ functions a host
// program uses, the way a host application loads the library.
//
// A function the loaded library does not export stays null, so that a host
// (or a test) can tell the user what this build cannot do instead of failing
// to start.
#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

#include "tarvex.h"

namespace tarvex::host {

#define TARVEX_HOST_FUNCTIONS(X)                                                                               \
    X(KZ_InitRes) X(KZ_UnInitRes) X(KZ_BroadcastCamera) X(KZ_BroadcastResult) X(KZ_BroadcastResultType)         \
    X(KZ_InitCamera) X(KZ_InitCameraSingle) X(KZ_ChangeIP) X(KZ_SetCameraType) X(KZ_LiveStart) X(KZ_LiveStop)   \
    X(KZ_ReConnect) X(KZ_GetCameraFrameRate) X(KZ_SetFrameRate) X(KZ_SetBitRate) X(KZ_SetFrameCallBack)         \
    X(KZ_SetWarningCallBack) X(KZ_SetNewHwnd) X(KZ_SetVideoWindowPos) X(KZ_GetCameraType)

class TarvexLibrary {
public:
#define TARVEX_HOST_POINTER(name) decltype(&::name) name = nullptr;
    TARVEX_HOST_FUNCTIONS(TARVEX_HOST_POINTER)
#undef TARVEX_HOST_POINTER

    TarvexLibrary() = default;
    ~TarvexLibrary() { Close(); }
    TarvexLibrary(const TarvexLibrary&) = delete;
    TarvexLibrary& operator=(const TarvexLibrary&) = delete;

    // Opens the library at path; false (with error()) when it cannot be
    // loaded. Missing functions are not an error here: see Missing().
    // The library stays mapped after Close (RTLD_NODELETE): threads it ran
    // and diagnostics that name its code outlive the handle.
    bool Open(const std::string& path)
    {
        Close();
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!m_handle) {
            const char* e = dlerror();
            m_error = e ? e : "cannot load " + path;
            return false;
        }
#define TARVEX_HOST_LOOKUP(name) name = reinterpret_cast<decltype(&::name)>(dlsym(m_handle, #name));
        TARVEX_HOST_FUNCTIONS(TARVEX_HOST_LOOKUP)
#undef TARVEX_HOST_LOOKUP
        return true;
    }

    void Close()
    {
#define TARVEX_HOST_RESET(name) name = nullptr;
        TARVEX_HOST_FUNCTIONS(TARVEX_HOST_RESET)
#undef TARVEX_HOST_RESET
        if (m_handle)
            dlclose(m_handle);
        m_handle = nullptr;
    }

    bool loaded() const { return m_handle != nullptr; }
    const std::string& error() const { return m_error; }

    // Names of the functions this library does not export.
    std::vector<std::string> Missing() const
    {
        std::vector<std::string> missing;
#define TARVEX_HOST_CHECK(name) \
    if (!name)                  \
        missing.push_back(#name);
        TARVEX_HOST_FUNCTIONS(TARVEX_HOST_CHECK)
#undef TARVEX_HOST_CHECK
        return missing;
    }

    // Of the given names, those this library does not export.
    std::vector<std::string> Missing(const std::vector<std::string>& wanted) const
    {
        std::vector<std::string> all = Missing(), out;
        for (const std::string& w : wanted)
            for (const std::string& m : all)
                if (m == w)
                    out.push_back(w);
        return out;
    }

    // The library built next to this program (a compile-time path), or the
    // one the loader finds by its SONAME.
    static std::string DefaultPath()
    {
#ifdef TARVEX_LIBRARY_PATH
        return TARVEX_LIBRARY_PATH;
#else
        return "libtarvex.so.0";
#endif
    }

private:
    void* m_handle = nullptr;
    std::string m_error;
};

} // namespace tarvex::host
