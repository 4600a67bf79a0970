/*
 * tarvex.h - the public C interface of libtarvex.so.
 *
 * Every function returns a CamStatus: CAM_OK (0) on success, one of the
 * CAM_ERR_ constants below otherwise.
 */
#ifndef TARVEX_H
#define TARVEX_H

#include <stdint.h>
#include <wchar.h>

#if defined(TARVEX_BUILDING_LIBRARY)
#define TARVEX_API __attribute__((visibility("default")))
#else
#define TARVEX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t CamStatus;

/* Window and device-context handles (placeholder until the shared typedefs land). */
typedef void* HWND;
typedef struct TarvexDC* HDC;

/*
 * The device context a UserDrawCallBack gets, right after a frame has been
 * drawn: where to draw on top of it. Valid only during the call.
 *   TARVEX_DC_X11:    an X11 window. display is the library's own Display*
 *                     connection for this window, window the host's Window,
 *                     gc a GC on it; what is drawn through them is flushed
 *                     when the callback returns.
 *   TARVEX_DC_MEMORY: a memory window. pixels are 0x00RRGGBB, top row first,
 *                     stride pixels per row, width x height of them.
 */
#define TARVEX_DC_X11    1u
#define TARVEX_DC_MEMORY 2u
struct TarvexDC {
    uint32_t kind;          /* TARVEX_DC_X11 or TARVEX_DC_MEMORY */
    void* display;          /* X11: Display* */
    unsigned long window;   /* X11: Window */
    void* gc;               /* X11: GC */
    uint32_t* pixels;       /* memory: the canvas */
    int32_t width;          /* memory: pixels per row shown */
    int32_t height;         /* memory: rows */
    int32_t stride;         /* memory: pixels from one row to the next */
};

/* Status codes. */
#define CAM_OK                 0u  /* success */
#define CAM_ERR_NULL_POINTER   2u  /* a needed buffer, path or output pointer is null */
#define CAM_ERR_FILE_OPEN      3u  /* a file cannot be opened */
#define CAM_ERR_NULL_CAMERA    7u  /* no camera object given to the registry */
#define CAM_ERR_NO_PORTS       8u  /* a port change with no port registered */
#define CAM_ERR_PORT_IN_USE    9u  /* a port change to a port already registered */
#define CAM_ERR_NO_FRAME      13u  /* no frame arrived in trigger mode */
#define CAM_ERR_PORT_NOT_FOUND 16u /* the port is not registered */
#define CAM_ERR_NOT_SUPPORTED 17u  /* operation or picture format not supported */
#define CAM_ERR_BUSY          18u  /* refused while recording or while another adjustment runs */
#define CAM_ERR_NO_TYPE       19u  /* the camera has no type code */
#define CAM_ERR_INVALID_ARG   20u  /* an argument out of range */
#define CAM_ERR_NO_CAMERA     21u  /* no camera object has that index */
#define CAM_ERR_NO_MEMORY     32u  /* a buffer could not be allocated */
#define CAM_ERR_NOT_LIVE      33u  /* recording asked for while not live */
#define CAM_ERR_LIVE          34u  /* refused while the camera is live */
#define CAM_ERR_NO_CHANNEL    35u  /* no driver channel or no control-register client */
#define CAM_ERR_UPLOAD_FAILED 37u  /* a firmware block failed four times */
#define CAM_ERR_NOT_STARTED   48u  /* the camera device has not been started */
#define CAM_ERR_FAILED     0xFFFFFFFFu /* (-1) a socket or network exchange failed, or nothing to deliver */
#define CAM_ERR_CONNECT    0xFFFFFFFEu /* (-2) the snapshot download to a buffer cannot connect */

#ifdef __cplusplus
}
#endif

#endif /* TARVEX_H */
