// Host callback types of the image algorithms, until the public header has
// them.
#pragma once

#include <stdint.h>

extern "C" {
typedef int (*AECallBack)(uint32_t exposure, int reserved, void* user);
typedef int (*AWBCallBack)(uint32_t value, int reserved, void* user);
}
