/*
 * live_view: the smallest host program that shows a camera working.
 *
 * It finds a camera (or takes its address), starts live view, prints the
 * frames received and the camera's frame rate once a second, sets one
 * picture parameter and reads it back, and saves the newest picture as a
 * JPEG file. It never broadcasts unless asked with --discover.
 *
 *   live_view IP[:PORT] [--seconds S] [--snapshot FILE]
 *   live_view --discover [--seconds S] [--snapshot FILE]
 *
 * Exits 0 when frames arrived and the snapshot was saved, 1 when not, 2 on
 * a usage error. Build it against an installed libtarvex with
 *   cc -std=c11 live_view.c $(pkg-config --cflags --libs tarvex) -o live_view
 * or with CMake and find_package(tarvex) (CMakeLists.txt beside it).
 */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <locale.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include <tarvex.h>

/* What the frame callback counts. It runs on the camera's receive thread,
 * so everything it shares with main is atomic. */
struct Counts {
    atomic_ulong frames;
    atomic_uint width, height;
};

static void OnFrame(uint8_t* image, FrameInfo* info, void* user)
{
    struct Counts* counts = user;
    (void)image; /* 24-bit BGR, top row first; valid only during this call */
    atomic_fetch_add(&counts->frames, 1);
    atomic_store(&counts->width, info->width);
    atomic_store(&counts->height, info->height);
}

static void OnWarning(int camera, int code, void* user)
{
    (void)user;
    if (code == WARN_NO_FRAME)
        fprintf(stderr, "camera %d: no frame for more than 60 s\n", camera);
}

static void SleepMs(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* "IP" or "IP:PORT" into a network-order address and an RTSP port. */
static int ParseAddress(const char* text, uint32_t* ip, uint16_t* port)
{
    char host[64];
    const char* colon = strchr(text, ':');
    size_t length = colon ? (size_t)(colon - text) : strlen(text);
    struct in_addr address;
    if (length >= sizeof host)
        return 0;
    memcpy(host, text, length);
    host[length] = '\0';
    if (inet_pton(AF_INET, host, &address) != 1)
        return 0;
    *ip = address.s_addr;
    *port = RTSP_DEFAULT_PORT;
    if (colon) {
        char* end = NULL;
        long p = strtol(colon + 1, &end, 10);
        if (*end != '\0' || p < 1 || p > 65535)
            return 0;
        *port = (uint16_t)p;
    }
    return 1;
}

/* The first camera a discovery finds, after KZ_InitRes. */
static int Discover(uint32_t* ip)
{
    uint32_t count = 0, found[MAX_SEARCH_RESULTS];
    struct in_addr address;
    printf("searching every adapter that is up...\n");
    KZ_BroadcastCamera();
    KZ_BroadcastResult(&count, found);
    if (count == 0)
        return 0;
    *ip = found[0];
    address.s_addr = found[0];
    printf("found %u camera(s); taking %s\n", count, inet_ntoa(address));
    return 1;
}

int main(int argc, char** argv)
{
    const char* target = NULL;
    const char* snapshot = "snapshot.jpg";
    int discover = 0, seconds = 5;
    uint32_t ip = 0, exposure = PARAM_EXPOSURE;
    uint16_t port = RTSP_DEFAULT_PORT;
    struct Counts counts;
    wchar_t widePath[1024];
    CamStatus status;
    int i, ok;

    setlocale(LC_ALL, ""); /* file names in the user's encoding */
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--discover") == 0)
            discover = 1;
        else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = atoi(argv[++i]);
        else if (strcmp(argv[i], "--snapshot") == 0 && i + 1 < argc)
            snapshot = argv[++i];
        else if (argv[i][0] != '-' && !target)
            target = argv[i];
        else
            target = NULL, discover = -1;
    }
    if (discover < 0 || (discover == 0) == (target == NULL) || seconds < 1 ||
        (target && !ParseAddress(target, &ip, &port)) ||
        mbstowcs(widePath, snapshot, sizeof widePath / sizeof widePath[0]) == (size_t)-1) {
        fprintf(stderr, "usage: live_view IP[:PORT] | --discover  [--seconds S] [--snapshot FILE]\n");
        return 2;
    }

    /* One camera object, index 0, tied to the camera's address. */
    status = KZ_InitRes(1);
    putchar('\n'); /* the library's set-up line on standard output ends without one */
    if (status != CAM_OK) {
        fprintf(stderr, "KZ_InitRes answered %u\n", status);
        return 1;
    }
    if (discover && !Discover(&ip)) {
        fprintf(stderr, "no camera answered the discovery\n");
        KZ_UnInitRes();
        return 1;
    }
    KZ_InitCamera(0, ip, port);

    atomic_init(&counts.frames, 0);
    atomic_init(&counts.width, 0);
    atomic_init(&counts.height, 0);
    KZ_SetFrameCallBack(0, OnFrame, &counts);
    KZ_SetWarningCallBack(0, OnWarning, NULL);
    KZ_LiveStart(0);

    /* One picture parameter: exposure, then read back from the camera. */
    KZ_SetExposure(0, 100);
    if (KZ_GetParam(0, &exposure) == CAM_OK)
        printf("exposure set to 100; the camera reports %u\n", exposure);
    else
        printf("exposure set to 100; the camera did not answer the read\n");

    for (i = 1; i <= seconds; ++i) {
        float fps = 0;
        SleepMs(1000);
        KZ_GetCameraFrameRate(0, &fps);
        printf("%2d s: %lu frames received, %ux%u, %.1f fps\n", i, atomic_load(&counts.frames),
               atomic_load(&counts.width), atomic_load(&counts.height), fps);
    }

    /* The newest picture, as shown, into a JPEG file. */
    status = KZ_GetFrameToImage(0, widePath, IMAGE_TYPE_JPEG, 0, 0);
    if (status == CAM_OK)
        printf("snapshot saved to %s\n", snapshot);
    else
        fprintf(stderr, "snapshot to %s failed: %u\n", snapshot, status);

    ok = atomic_load(&counts.frames) > 0 && status == CAM_OK;
    KZ_LiveStop(0);
    KZ_UnInitRes(); /* waits for the library's threads: the callbacks are done */
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", atomic_load(&counts.frames) ? "no snapshot" : "no frame arrived");
        return 1;
    }
    return 0;
}
