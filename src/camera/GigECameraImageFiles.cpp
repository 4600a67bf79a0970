// IGigECamera: snapshot image files.
//
// Placeholder body: the snapshot-file code replaces this file.
#include "camera/GigECamera.h"

CamStatus IGigECamera::GetFrameToImage(const wchar_t*, uint32_t, uintptr_t, uint32_t) { return NotSupported(); }
