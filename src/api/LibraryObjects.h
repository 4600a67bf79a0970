// The library-wide objects of the registry and discovery, constructed when
// the library is loaded and destroyed when it is unloaded. None of them
// starts a thread or opens a socket.
#pragma once

#include "api/CameraManager.h"
#include "protocol/GvcpClient.h"

// Discovery and its result tables.
extern tarvex::protocol::CGvcpClient g_CameraSearch;
