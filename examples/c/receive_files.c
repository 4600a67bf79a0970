/*
 * receive_files: downloads the files a camera announces.
 *
 * It ties camera object 0 to the camera's address, switches file reception
 * on with a download folder, and lists each file as it appears there, until
 * the time is up (or, with --count N, until N files have come). Then it
 * switches reception off, which waits for the downloads in flight.
 *
 *   receive_files IP FOLDER [--seconds S] [--count N]
 *
 * Exits 0 when at least one file (or N files) arrived, 1 when not, 2 on a
 * usage error. Build it as live_view.c says.
 */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <dirent.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include <tarvex.h>

#define MAX_LISTED 256

static void SleepMs(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* Prints the files of folder not seen before; returns how many it has seen
 * in all. The library creates each file under its final name when its
 * download starts (and removes it again if the download fails), so a file
 * may still be arriving when it is listed. */
static int ListNewFiles(const char* folder, char seen[][256], int count)
{
    DIR* dir = opendir(folder);
    struct dirent* entry;
    int k;
    if (!dir)
        return count;
    while ((entry = readdir(dir)) != NULL && count < MAX_LISTED) {
        if (entry->d_name[0] == '.')
            continue;
        for (k = 0; k < count && strcmp(seen[k], entry->d_name) != 0; ++k)
            ;
        if (k < count)
            continue;
        snprintf(seen[count++], sizeof seen[0], "%s", entry->d_name);
        printf("received %s/%s\n", folder, entry->d_name);
    }
    closedir(dir);
    return count;
}

int main(int argc, char** argv)
{
    static char seen[MAX_LISTED][256];
    struct in_addr address;
    wchar_t wideFolder[1024];
    int seconds = 30, wanted = 0, count = 0, i;
    long waited = 0;
    CamStatus status;

    setlocale(LC_ALL, "");
    for (i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = atoi(argv[++i]);
        else if (strcmp(argv[i], "--count") == 0 && i + 1 < argc)
            wanted = atoi(argv[++i]);
        else
            seconds = 0;
    }
    if (argc < 3 || inet_pton(AF_INET, argv[1], &address) != 1 || seconds < 1 || wanted < 0 ||
        mbstowcs(wideFolder, argv[2], sizeof wideFolder / sizeof wideFolder[0]) == (size_t)-1) {
        fprintf(stderr, "usage: receive_files IP FOLDER [--seconds S] [--count N]\n");
        return 2;
    }

    status = KZ_InitRes(1);
    putchar('\n'); /* the library's set-up line on standard output ends without one */
    if (status != CAM_OK) {
        fprintf(stderr, "KZ_InitRes answered %u\n", status);
        return 1;
    }
    /* Connected by address alone: the announcements are listened for on
     * every local address (UDP 3456). No live view is needed. */
    KZ_InitCamera(0, address.s_addr, RTSP_DEFAULT_PORT);
    status = KZ_ReceiveFile(0, 1, wideFolder);
    if (status != CAM_OK) {
        fprintf(stderr, "KZ_ReceiveFile answered %u\n", status);
        KZ_UnInitRes();
        return 1;
    }
    printf("receiving the files %s announces into %s\n", argv[1], argv[2]);
    fflush(stdout);

    while (waited < seconds * 1000L && (wanted == 0 || count < wanted)) {
        SleepMs(200);
        waited += 200;
        count = ListNewFiles(argv[2], seen, count);
        fflush(stdout);
    }

    KZ_ReceiveFile(0, 0, NULL); /* waits for the downloads in flight */
    count = ListNewFiles(argv[2], seen, count);
    KZ_UnInitRes();
    printf("%d file(s) received\n", count);
    if (count == 0 || count < wanted) {
        fprintf(stderr, "FAILED: %d of %d file(s) arrived\n", count, wanted ? wanted : 1);
        return 1;
    }
    return 0;
}
