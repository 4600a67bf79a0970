// Types of the camera's display state: the drawing instance
// (tarvex::platform::HDRAWDIB) and the bitmap header with its grey palette,
// both defined by the window-drawing layer.
#pragma once

#include "platform/DrawDib.h"

using BITMAPINFO = tarvex::platform::BitmapInfo;
