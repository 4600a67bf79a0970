// The bad-pixel file: "<camera type as signed decimal>_BadPntFile.bpt" in
// the host program's folder, holding 4-byte little-endian BadPixelEntry
// records and nothing else. Initialisation reads it, detection replaces it.
#pragma once

#include <cstdint>
#include <filesystem>

struct BadPixelEntry;

namespace tarvex::camera {

std::filesystem::path BadPixelFilePath(uint32_t cameraType);

// Replaces the file with count entries; false when it cannot be written.
bool WriteBadPixelFile(uint32_t cameraType, const BadPixelEntry* entries, uint32_t count);

} // namespace tarvex::camera
