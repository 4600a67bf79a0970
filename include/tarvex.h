/*
 * tarvex.h - the public C interface of libtarvex.so.
 *
 * A host program works with wireless network cameras through the flat KZ_
 * functions below. Cameras are numbered from 0 in the order KZ_InitRes builds
 * them; every function that takes a camera index answers CAM_ERR_NO_CAMERA
 * (21) when no camera has that index. Every function returns a CamStatus:
 * CAM_OK (0) on success, one of the CAM_ERR_ constants otherwise.
 *
 * Wide strings (paths, folders) are zero-terminated wchar_t text, UTF-32 on
 * Linux; they reach the file system as UTF-8. IP addresses are uint32_t in
 * network byte order (first octet in the lowest byte).
 *
 * Callbacks run on the library's threads, never on the host's: the frame,
 * user-draw and warning callbacks on the camera's receive thread. Each is
 * given with a user pointer that the library hands back unchanged.
 */
#ifndef TARVEX_H
#define TARVEX_H

#include <stdint.h>
#include <wchar.h>

/* The library's own build gives the exports default visibility; everything
 * else in it stays hidden. */
#ifndef TARVEX_API
#if defined(TARVEX_BUILDING_LIBRARY)
#define TARVEX_API __attribute__((visibility("default")))
#else
#define TARVEX_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t CamStatus;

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

/*
 * Constants. They are enumerators, not macros, so that the library's own
 * code may keep same-named constants in its namespaces.
 */

/* Limits and the default stream port. */
enum {
    MAX_CAMERAS = 25,          /* cameras KZ_InitRes can build */
    MAX_SEARCH_RESULTS = 10,   /* entries of the discovery tables: KZ_BroadcastResult needs 10 addresses */
    ALL_PARAM_COUNT = 19,      /* values written by KZ_GetAllParam */
    RTSP_DEFAULT_PORT = 8554   /* the camera's RTSP port; a box's sub-camera k uses 8554 + k */
};

/* ParamIndex: parameter numbers of KZ_GetParam. 9 names no parameter. */
typedef enum ParamIndex {
    PARAM_EXPOSURE = 0,
    PARAM_GAIN_R = 1,
    PARAM_GAIN_G = 2,
    PARAM_GAIN_B = 3,
    PARAM_GAIN_ALL = 4,
    PARAM_HDR = 5,
    PARAM_CONTRAST = 6,
    PARAM_SATURATION = 7,
    PARAM_DO_AWB = 8,
    PARAM_BEST_AE = 10,
    PARAM_SHARPNESS = 11,
    PARAM_HFLIP = 12,
    PARAM_VFLIP = 13,
    PARAM_BW_MODE = 14,
    PARAM_TEMPERATURE = 15,
    PARAM_DO_AE = 16,
    PARAM_RESOLUTION = 17,
    PARAM_AF = 18,
    PARAM_ZOOM = 19,
    PARAM_3DNR = 20,
    PARAM_LAMP0 = 21,
    PARAM_LAMP1 = 22,
    PARAM_LAMP2 = 23
} ParamIndex;

/* DiscoveryType: the model of a found camera (KZ_BroadcastResultType). */
typedef enum DiscoveryType {
    DISC_TYPE_PDRN = 0,
    DISC_TYPE_MWQ = 1,
    DISC_TYPE_SNB47 = 2,
    DISC_TYPE_BOX3 = 3,  /* sub-camera of a multi-camera box */
    DISC_TYPE_BOX4 = 4,  /* sub-camera of a multi-camera box */
    DISC_TYPE_MWYEE = 5,
    DISC_TYPE_MWYG = 6,  /* its snapshots are BMP files */
    DISC_TYPE_PDXLU = 7,
    DISC_TYPE_PDXL = 8
} DiscoveryType;

/* ResolutionMode: the picture size a camera's buffers are made for. Any value
 * other than 0, 1 and 3 means 1920 x 1080. */
typedef enum ResolutionMode {
    RES_MODE_576X324 = 0,
    RES_MODE_1280X720 = 1,
    RES_MODE_1920X1080 = 2,
    RES_MODE_3840X2160 = 3
} ResolutionMode;

/* Image types of KZ_GetFrameToImage and KZ_FrameToImage. */
typedef enum ImageType {
    IMAGE_TYPE_BMP = 0,     /* BMP file */
    IMAGE_TYPE_JPEG = 1,    /* JPEG file, quality 100 */
    IMAGE_TYPE_SWAP_RB = 2, /* 24-bit picture: red and blue swap places in the buffer; no file */
    IMAGE_TYPE_NONE = 3     /* nothing is done */
} ImageType;

/* The only code of the WarningCallBack: a live camera has sent no frame for
 * more than 60 s. */
enum { WARN_NO_FRAME = 1 };

/*
 * Handles. HWND is the host's window: an X11 window id (a toolkit's winId()),
 * cast to a pointer, or a memory window of the library's test support. HDC is
 * the library's device-context record, handed to the UserDrawCallBack.
 */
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

/* The record handed to the frame callback; valid only during the call. */
typedef struct FrameInfo {
    uint32_t width;        /* pixels per row of the image passed with it */
    uint32_t height;       /* rows of that image */
    uint32_t bitsPerPixel; /* 24 for the wireless camera */
    int32_t timeSec;       /* presentation time: seconds */
    int32_t timeUsec;      /* presentation time: microseconds */
} FrameInfo;

/* Callbacks. Their results are not used. */
/* A decoded frame: 24-bit BGR, top row first (or the region of interest). */
typedef void (*FrameCallBack)(uint8_t* image, FrameInfo* info, void* userData);
/* A warning about a camera: code is WARN_NO_FRAME. */
typedef void (*WarningCallBack)(int cameraIndex, int code, void* userData);
/* After a frame has been drawn into the window: draw on top through dc.
 * reserved is 0. */
typedef void (*UserDrawCallBack)(HDC dc, int reserved, void* userData);
/* The end of a one-shot automatic exposure: the final exposure. reserved is 0. */
typedef void (*AECallBack)(uint32_t exposure, int reserved, void* userData);
/* Stored with KZ_SetDoAWB; the library never calls it. */
typedef void (*AWBCallBack)(uint32_t value, int reserved, void* userData);

/* ------------------------------------------------------------- lifecycle */
/* Builds count cameras (at most MAX_CAMERAS), indices 0 to count - 1. */
TARVEX_API CamStatus KZ_InitRes(int32_t count);
TARVEX_API CamStatus KZ_UnInitRes(void);

/* ------------------------------------------------ discovery and connection */
/* Broadcasts a discovery on every adapter that is up. */
TARVEX_API CamStatus KZ_BroadcastCamera(void);
/* The results of the last discovery: count, and count addresses (an array of
 * MAX_SEARCH_RESULTS always suffices). */
TARVEX_API CamStatus KZ_BroadcastResult(uint32_t* count, uint32_t* addresses);
TARVEX_API CamStatus KZ_BroadcastResultType(int32_t resultIndex, uint32_t* type);
TARVEX_API CamStatus KZ_InitCamera(int32_t index, uint32_t ip, uint16_t port);
TARVEX_API CamStatus KZ_InitCameraSingle(int32_t index, int32_t resultIndex, uint32_t ip, uint16_t port);
TARVEX_API CamStatus KZ_ChangeIP(int32_t index, uint32_t ip);
TARVEX_API CamStatus KZ_SetCameraType(uint32_t type);

/* ------------------------------------------------------------- live view */
TARVEX_API CamStatus KZ_LiveStart(int32_t index);
TARVEX_API CamStatus KZ_LiveStop(int32_t index);
TARVEX_API CamStatus KZ_ReConnect(int32_t index);
TARVEX_API CamStatus KZ_GetCameraFrameRate(int32_t index, float* fps);

/* ------------------------------------------------ picture parameters: set */
TARVEX_API CamStatus KZ_SetExposure(int32_t index, uint32_t value);
TARVEX_API CamStatus KZ_SetBestAe(int32_t index, uint32_t value);
TARVEX_API CamStatus KZ_SetGain_A(int32_t index, uint32_t value);
TARVEX_API CamStatus KZ_SetGainR(int32_t index, uint32_t value);
TARVEX_API CamStatus KZ_SetGainG(int32_t index, uint32_t value);
TARVEX_API CamStatus KZ_SetGainB(int32_t index, uint32_t value);
TARVEX_API CamStatus KZ_SetSaturation(int32_t index, uint32_t value);
TARVEX_API CamStatus KZ_SetContrast(int32_t index, uint32_t value);
TARVEX_API CamStatus KZ_SetSharpness(int32_t index, uint32_t value);
TARVEX_API CamStatus KZ_SetHDR(int32_t index, uint32_t value);
TARVEX_API CamStatus KZ_SetHFlip(int32_t index, uint32_t on);
TARVEX_API CamStatus KZ_SetVFlip(int32_t index, uint32_t on);
TARVEX_API CamStatus KZ_SetBWMode(int32_t index, uint32_t on);
TARVEX_API CamStatus KZ_SetTemperature(int32_t index, uint32_t on);
TARVEX_API CamStatus KZ_SetAF(int32_t index, uint32_t on);
TARVEX_API CamStatus KZ_SetZoom(int32_t index, uint32_t value);
TARVEX_API CamStatus KZ_Set3DNR(int32_t index, uint32_t value);
TARVEX_API CamStatus KZ_SetResolution(int32_t index, uint32_t value);
TARVEX_API CamStatus KZ_SetLamp(int32_t index, int32_t lamp, uint32_t value);
TARVEX_API CamStatus KZ_SetDoAE(int32_t index, uint8_t showMarker, uint32_t enable, AECallBack callback,
                                void* userData);
TARVEX_API CamStatus KZ_SetDoAWB(int32_t index, uint8_t once, uint32_t apply, AWBCallBack callback,
                                 void* userData);
TARVEX_API CamStatus KZ_SetFrameRate(int32_t index, uint32_t fps);
TARVEX_API CamStatus KZ_SetBitRate(int32_t index, uint32_t rate);
TARVEX_API CamStatus KZ_SetFrameAndBit(int32_t index, int32_t frameRate, int32_t bitRate);

/* ----------------------------------------------- picture parameters: read */
TARVEX_API CamStatus KZ_GetExposureValue(int32_t index, uint32_t* value);
TARVEX_API CamStatus KZ_GetBestAeValue(int32_t index, uint32_t* value);
TARVEX_API CamStatus KZ_GetGain_All_Value(int32_t index, uint32_t* value);
TARVEX_API CamStatus KZ_GetGainRValue(int32_t index, uint32_t* value);
TARVEX_API CamStatus KZ_GetGainBValue(int32_t index, uint32_t* value);
TARVEX_API CamStatus KZ_GetSharpnessValue(int32_t index, uint32_t* value);
TARVEX_API CamStatus KZ_GetSaturationValue(int32_t index, uint32_t* value);
TARVEX_API CamStatus KZ_GetContrastValue(int32_t index, uint32_t* value);
TARVEX_API CamStatus KZ_GetHDRValue(int32_t index, uint32_t* value);
TARVEX_API CamStatus KZ_GetFrameRateValue(int32_t index, uint32_t* value);
TARVEX_API CamStatus KZ_GetBitRateValue(int32_t index, uint32_t* value);
TARVEX_API CamStatus KZ_GetResolutionValue(int32_t index, uint32_t* value);
/* values: ALL_PARAM_COUNT entries. */
TARVEX_API CamStatus KZ_GetAllParam(int32_t index, uint32_t* values);
/* *parameter: a ParamIndex in, its value out. */
TARVEX_API CamStatus KZ_GetParam(int32_t index, uint32_t* parameter);
TARVEX_API CamStatus KZ_GetLamp(int32_t index, int32_t lamp, uint32_t* value);
TARVEX_API CamStatus KZ_GetCameraType(int32_t index, uint32_t* type);

/* ----------------------------------------------------- snapshots and files */
TARVEX_API CamStatus KZ_GetFrame(int32_t index, uint8_t* buffer);
/* reserved1 and reserved2 are not read. */
TARVEX_API CamStatus KZ_GetFrameToImage(int32_t index, const wchar_t* path, uint32_t type, uintptr_t reserved1,
                                        uint32_t reserved2);
TARVEX_API CamStatus KZ_FrameToImage(const wchar_t* path, uint8_t* pixels, uint32_t width, uint32_t height,
                                     uint32_t bitsPerPixel, uint32_t format);
/* A snapshot taken by the camera into a file: path keeps an ending of
 * .jpg/.JPG/.jpeg/.JPEG (.bmp/.BMP for BMP snapshots), else gets .jpg (.bmp)
 * appended. A null path answers CAM_ERR_NULL_POINTER, a path that does not
 * fit 1023 characters and bytes with its ending CAM_ERR_INVALID_ARG. */
TARVEX_API CamStatus KZ_GetFrameFromCamera(int32_t index, const wchar_t* path);
TARVEX_API CamStatus KZ_GetFrameFromCameraBmp(int32_t index, const wchar_t* path);
/* The snapshot into buffer. On entry *length is the buffer's capacity in
 * bytes; 0 stands for the largest snapshot of the camera's resolution mode,
 * 54 + 3 x width x height bytes. A snapshot that does not fit writes nothing
 * and answers CAM_ERR_FAILED; no byte is ever written past the capacity.
 * *length receives the snapshot's announced length, whether it fits or not.
 * A null buffer or length answers CAM_ERR_FAILED; no connection to the
 * camera CAM_ERR_CONNECT. */
TARVEX_API CamStatus KZ_GetFrameFromCamerabyBuffer(int32_t index, uint8_t* buffer, uint32_t* length);
/* enable != 0: the camera's file announcements on, each announced file
 * downloaded into directory (at most 1023 characters) under a free name;
 * a null directory answers CAM_ERR_NULL_POINTER, a longer one
 * CAM_ERR_INVALID_ARG. enable 0: off, after the downloads in flight (at most
 * 15 s); directory is not read. */
TARVEX_API CamStatus KZ_ReceiveFile(int32_t index, uint32_t enable, const wchar_t* directory);
TARVEX_API CamStatus KZ_ReceiveCameraInfo(int32_t index, uint32_t value, void* first, void* second);

/* --------------------------------------------------- callbacks and window */
TARVEX_API CamStatus KZ_SetFrameCallBack(int32_t index, FrameCallBack callback, void* userData);
TARVEX_API CamStatus KZ_SetWarningCallBack(int32_t index, WarningCallBack callback, void* userData);
TARVEX_API CamStatus KZ_UserDrawCallBack(int32_t index, UserDrawCallBack callback, void* userData);
TARVEX_API CamStatus KZ_SetNewHwnd(int32_t index, HWND window);
TARVEX_API CamStatus KZ_SetVideoWindowPos(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height);

/* ------------------------------------------------------ region of interest */
TARVEX_API CamStatus KZ_MCResolutionShow(int32_t index, uint32_t on);
TARVEX_API CamStatus KZ_IsMCResolutionShow(int32_t index, uint32_t* on);
TARVEX_API CamStatus KZ_SetMCResolution(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height);
TARVEX_API CamStatus KZ_GetMCResolution(int32_t index, uint32_t* x, uint32_t* y, uint32_t* width,
                                        uint32_t* height);

/* ------------------------------------------------------------ raw registers */
TARVEX_API CamStatus KZ_WriterRegister(int32_t index, uint32_t address, uint32_t value);
TARVEX_API CamStatus KZ_ReadRegister(int32_t index, uint32_t address, uint32_t* value);

#ifdef __cplusplus
}
#endif

#endif /* TARVEX_H */
