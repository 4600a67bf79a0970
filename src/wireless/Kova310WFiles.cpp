// CKOVA_310W: snapshots taken by the camera, file download and notifications.
//
// Placeholder bodies: the file-transfer code replaces this file.
#include "wireless/Kova310W.h"

bool CKOVA_310W::IsFileReceiveIdle() { return m_nPendingDownloads < 1; }
CamStatus CKOVA_310W::CaptureToFile(const wchar_t*, uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::PrepareSnapshot(const wchar_t*, uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::GetFrameFromCamera(const wchar_t*) { return NotSupported(); }
CamStatus CKOVA_310W::GetFrameFromCameraBmp(const wchar_t*) { return NotSupported(); }
CamStatus CKOVA_310W::GetFrameFromCamerabyBuffer(uint8_t*, uint32_t*) { return NotSupported(); }
CamStatus CKOVA_310W::ReceiveFile(int, const wchar_t*) { return NotSupported(); }
