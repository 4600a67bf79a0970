// Types of the camera's display state: the drawing instance and the bitmap
// header with its grey palette (the window-drawing layer defines them).
#pragma once

namespace tarvex::platform {
struct DrawDibInstance;
struct BitmapInfo;
} // namespace tarvex::platform

using HDRAWDIB = tarvex::platform::DrawDibInstance*;
using BITMAPINFO = tarvex::platform::BitmapInfo;
