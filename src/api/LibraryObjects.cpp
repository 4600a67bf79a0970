// The library-wide objects, defined in one place so that they are built in
// this order at load and destroyed in the reverse order at unload: the
// discovery client, then the registry.
#include "api/LibraryObjects.h"

tarvex::protocol::CGvcpClient g_CameraSearch;
CCameraManager g_CameraManager;
