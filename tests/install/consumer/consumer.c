/*
 * A host program built against an installed libtarvex: the public header
 * alone (it brings the version header installed beside it), and the shared
 * object found by its SONAME.
 * EXPECTED_VERSION is the version the build system found (pkg-config's
 * modversion or find_package's tarvex_VERSION). Exits 0 when every check
 * holds.
 */
#include <stdio.h>
#include <string.h>

#include <tarvex.h>

static int failures = 0;

static void check(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "consumer: FAILED: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    uint32_t type = 0;
    char version[32];

    snprintf(version, sizeof version, "%d.%d.%d", TARVEX_VERSION_MAJOR, TARVEX_VERSION_MINOR,
             TARVEX_VERSION_PATCH);
    check(strcmp(version, TARVEX_VERSION_STRING) == 0, "the version macros agree");
    check(strcmp(TARVEX_VERSION_STRING, EXPECTED_VERSION) == 0,
          "the version header and the build system's package agree");

    check(KZ_LiveStart(0) == CAM_ERR_NO_CAMERA, "no camera before KZ_InitRes");
    check(KZ_InitRes(1) == CAM_OK, "KZ_InitRes(1)");
    check(KZ_GetCameraType(0, &type) == CAM_OK, "KZ_GetCameraType(0)");
    check(type == 0x20020000u, "the wireless camera's model code");
    check(KZ_GetCameraType(1, &type) == CAM_ERR_NO_CAMERA, "one camera only");
    check(KZ_UnInitRes() == CAM_OK, "KZ_UnInitRes()");
    check(KZ_GetCameraType(0, &type) == CAM_ERR_NO_CAMERA, "no camera after KZ_UnInitRes");

    if (failures)
        return 1;
    printf("consumer: libtarvex %s works\n", TARVEX_VERSION_STRING);
    return 0;
}
