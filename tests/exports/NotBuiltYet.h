// The exports whose camera operations are still being built. Until one is,
// it may be missing from libtarvex.so, or answer CAM_ERR_NOT_SUPPORTED (17)
// where the tests expect another code; the tests accept that for the names
// here only, and check everything else about them once they are there.
// When an export is built, take its name out of this list.
#pragma once

#include <set>
#include <string>

namespace exporttest {

inline bool NotBuiltYet(const std::string& name)
{
    static const std::set<std::string> names = {
        // Snapshot files.
        "KZ_GetFrameToImage",
        "KZ_FrameToImage",
        // Snapshots taken by the camera, file notifications.
        "KZ_GetFrameFromCamera",
        "KZ_GetFrameFromCameraBmp",
        "KZ_GetFrameFromCamerabyBuffer",
        "KZ_ReceiveFile",
        // The driver channel: these answer CAM_ERR_NO_CHANNEL (35) once built.
        "KZ_WriterRegister",
        "KZ_ReadRegister",
        "KZ_SetFrameAndBit",
        "KZ_GetExposureValue",
        "KZ_GetBestAeValue",
        "KZ_GetGain_All_Value",
        "KZ_GetGainRValue",
        "KZ_GetGainBValue",
        "KZ_GetSharpnessValue",
        "KZ_GetSaturationValue",
        "KZ_GetContrastValue",
        "KZ_GetHDRValue",
        "KZ_GetFrameRateValue",
        "KZ_GetBitRateValue",
        "KZ_GetResolutionValue",
    };
    return names.count(name) != 0;
}

} // namespace exporttest
