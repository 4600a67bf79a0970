/*
 * tarvex.h - the public C interface of libtarvex.so.
 *
 * A host program works with wireless network cameras through the flat KZ_
 * functions below. The usual order: KZ_InitRes builds the camera objects;
 * KZ_BroadcastCamera finds cameras (or the host knows their addresses);
 * KZ_InitCamera ties camera object i to a camera's address; the callbacks
 * and the window are set; KZ_LiveStart starts live view; KZ_LiveStop and
 * KZ_UnInitRes end it. The source tree's examples/c/ holds small programs
 * that do just that.
 *
 * Cameras are numbered from 0 in the order KZ_InitRes builds them; every
 * function that takes a camera index answers CAM_ERR_NO_CAMERA (21) when no
 * camera has that index, and then does nothing else. Every function returns
 * a CamStatus: CAM_OK (0) on success, one of the CAM_ERR_ constants
 * otherwise. A function that writes through a pointer answers
 * CAM_ERR_NULL_POINTER (2) for a null one and writes nothing; the two
 * exceptions say so at their declarations (KZ_GetFrameFromCamerabyBuffer
 * answers CAM_ERR_FAILED, and the driver-channel readers
 * CAM_ERR_NO_CHANNEL, which they answer whatever they are given). Memory the
 * host passes in stays the host's: the library keeps no pointer to it after
 * the call returns, except the user pointers given with callbacks.
 *
 * Wide strings (paths, folders) are zero-terminated wchar_t text, UTF-32 on
 * Linux; they reach the file system as UTF-8, and a text that does not
 * convert is refused, never replaced by another name. IP addresses are
 * uint32_t in network byte order (first octet in the lowest byte), as
 * inet_pton() and in_addr.s_addr give them.
 *
 * Threads. The functions may be called from any host thread. Each camera
 * runs threads of its own: an event loop for its network session and, once
 * connected, a receive thread that decodes and shows its frames. A function
 * that takes a camera index and is called while another thread runs
 * KZ_InitRes or KZ_UnInitRes answers CAM_ERR_NO_CAMERA (21) at once; those
 * two wait for the calls already under way, so no call ever acts on a
 * camera that is being built or removed. Calls for one camera from several
 * threads are safe, but a parameter, snapshot or stream change holds the
 * calling thread while it talks to the camera (the times are given below).
 *
 * Callbacks run on the library's threads, never on the host's:
 *   - the frame and user-draw callbacks on the camera's receive thread,
 *     inside the camera's frame lock: while one runs, that camera decodes,
 *     draws and hands out no other frame, and a call on another thread that
 *     touches its picture, window or region (KZ_GetFrame, KZ_SetNewHwnd,
 *     KZ_SetMCResolution and the like) waits for it;
 *   - the warning callback on the camera's receive thread, with no lock
 *     held.
 * Each is given with a user pointer that the library hands back unchanged.
 * A callback may call any function for any camera, with two exceptions:
 *   - like any call, one made from a callback never waits for KZ_InitRes
 *     or KZ_UnInitRes running on another thread: while they run it answers
 *     CAM_ERR_NO_CAMERA (21) at once;
 *   - KZ_InitRes and KZ_UnInitRes called from a callback answer
 *     CAM_ERR_BUSY (18) and do nothing.
 * A callback should return soon: the time it takes is taken from its
 * camera's frames, and a function that talks to the camera (a parameter
 * read, a snapshot, a stream change) holds the receive thread that long.
 * Setting a callback to null stops it, but a call already under way may
 * still finish after the set function has returned: keep what a user
 * pointer points to until KZ_UnInitRes has returned, which waits for every
 * thread of the library.
 *
 * Diagnostics: the library prints short lines of its own on standard output
 * and standard error (a download's progress, a failed exchange); it never
 * shows a window of its own and never ends the process.
 */
#ifndef TARVEX_H
#define TARVEX_H

#include <stdint.h>
#include <wchar.h>

/* TARVEX_VERSION_MAJOR, _MINOR, _PATCH and _STRING: the version of the
 * library this header came with (installed beside it). */
#include "tarvex_version.h"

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
/* The end of a one-shot automatic exposure: the final exposure. reserved is 0.
 * The wireless camera runs its own automatic exposure and never calls it. */
typedef void (*AECallBack)(uint32_t exposure, int reserved, void* userData);
/* Stored with KZ_SetDoAWB; the library never calls it. */
typedef void (*AWBCallBack)(uint32_t value, int reserved, void* userData);

/* ------------------------------------------------------------- lifecycle */
/* Builds count camera objects, indices 0 to count - 1, each with its event
 * loop, its frame buffers (sized for 3840 x 2160 pictures: about 140 MB of
 * address space a camera, most of it touched only as pictures use it) and
 * no address yet: KZ_InitCamera ties one to a camera. A count below 1 builds
 * nothing and answers CAM_OK. Answers CAM_ERR_INVALID_ARG (20) for a count
 * above MAX_CAMERAS, CAM_ERR_BUSY (18) when cameras are built already (call
 * KZ_UnInitRes first) or when called from a callback; otherwise the bitwise
 * OR of the cameras' set-up results, so CAM_OK when every camera was built
 * and CAM_ERR_NO_MEMORY (32) when buffers could not be had. */
TARVEX_API CamStatus KZ_InitRes(int32_t count);
/* Stops and removes every camera: live view, receive threads, file
 * reception and event loops end and are waited for: about 200 ms a camera,
 * up to 400 ms more for a live camera's stream and up to 15 s for downloads
 * still pending (see KZ_ReceiveFile), after which a transfer in flight is
 * ended. Indices then start from
 * 0 again at the next KZ_InitRes. Answers CAM_OK, also with no camera built;
 * CAM_ERR_BUSY (18), doing nothing, when called from a callback. */
TARVEX_API CamStatus KZ_UnInitRes(void);

/* ------------------------------------------------ discovery and connection */
/* Broadcasts a discovery (GVCP, UDP 3956) on every adapter that is up and
 * collects the answers into the search results, which it first empties. It
 * holds the calling thread until each adapter has been quiet for 1.5 s (at
 * most 15 s an adapter). Any device that answers with a known model name is
 * recorded, at most MAX_SEARCH_RESULTS of them; a box answers once for all
 * its sub-cameras, each a result of its own. Answers CAM_OK, or
 * CAM_ERR_FAILED (-1) when the discovery socket of some adapter could not
 * be opened or bound (the other adapters are still searched). Works before
 * KZ_InitRes too. */
TARVEX_API CamStatus KZ_BroadcastCamera(void);
/* The results of the last discovery: *count receives their number (0 before
 * any), and addresses receives that many addresses in the order found (an
 * array of MAX_SEARCH_RESULTS always suffices). Answers CAM_OK. */
TARVEX_API CamStatus KZ_BroadcastResult(uint32_t* count, uint32_t* addresses);
/* *type receives the DiscoveryType of search result resultIndex (0 for an
 * entry past the count). Answers CAM_OK, or CAM_ERR_FAILED (-1) for an index
 * outside 0 to MAX_SEARCH_RESULTS - 1, writing nothing. */
TARVEX_API CamStatus KZ_BroadcastResultType(int32_t resultIndex, uint32_t* type);
/* Ties camera object index to the camera at ip (network byte order) whose
 * RTSP server listens on port (RTSP_DEFAULT_PORT for a camera of its own).
 * Camera object i takes its channel and model from search result i, when
 * i < MAX_SEARCH_RESULTS; a box's sub-camera then uses port 8554 + its
 * channel, whatever port says. A camera that the last search did not find
 * (or no search at all) is used as given: channel 0, and its file
 * announcements are listened for on every local address. Starts the
 * camera's receive thread. A live camera restarts its stream on the new
 * address, keeping its old port. Nothing is sent to the camera here: an
 * address where no camera is shows only once live view gets no frame.
 * Connecting again re-points the same object. Answers CAM_OK. */
TARVEX_API CamStatus KZ_InitCamera(int32_t index, uint32_t ip, uint16_t port);
/* KZ_InitCamera with the search result chosen apart from the camera index:
 * resultIndex 0 to MAX_SEARCH_RESULTS - 1 gives the channel, the model and
 * the box port rule; any other resultIndex keeps the camera object's
 * channel and model and uses port unchanged. Answers CAM_OK. */
TARVEX_API CamStatus KZ_InitCameraSingle(int32_t index, int32_t resultIndex, uint32_t ip, uint16_t port);
/* Points camera object index at another address (network byte order),
 * keeping its port, channel and model; a live stream is stopped and started
 * again there. Nothing is sent to the camera: the camera keeps its own
 * address. Answers CAM_OK, also when the restarted stream fails. */
TARVEX_API CamStatus KZ_ChangeIP(int32_t index, uint32_t ip);
/* Takes a camera type code and answers CAM_OK; nothing in the library
 * depends on it. */
TARVEX_API CamStatus KZ_SetCameraType(uint32_t type);

/* ------------------------------------------------------------- live view */
/* Starts live view: the RTSP session (DESCRIBE, SETUP over UDP, PLAY) runs
 * on the camera's event loop and the call returns at once, so CAM_OK says
 * only that it was started. Frames then reach the frame callback and the
 * window once the camera sends them; a camera that sends none is reported
 * only by the warning callback, after 60 s. Needs KZ_InitCamera first: a
 * camera object without an address gets no frames. Starting a live camera
 * again does nothing. Answers CAM_OK; CAM_ERR_NOT_STARTED (48) for a camera
 * whose set-up in KZ_InitRes did not finish. */
TARVEX_API CamStatus KZ_LiveStart(int32_t index);
/* Stops live view: sends TEARDOWN, waits at most 400 ms for its answer,
 * closes the session whether or not it came, drops the frames that wait and
 * lets go of the window's drawing context (the window keeps its last
 * picture). Stopping a camera that is not live does nothing. Answers CAM_OK;
 * CAM_ERR_NOT_STARTED (48) as for KZ_LiveStart. */
TARVEX_API CamStatus KZ_LiveStop(int32_t index);
/* Ends the camera's RTSP session (TEARDOWN, at most 400 ms of waiting) and
 * opens a new one, as KZ_LiveStart does, also on a camera that was not live.
 * Answers CAM_OK. */
TARVEX_API CamStatus KZ_ReConnect(int32_t index);
/* *fps receives the frames per second that the receive thread showed,
 * measured every 2 s (or every 100 frames): 0 before the first measure and
 * after 60 s without a frame. Answers CAM_OK. */
TARVEX_API CamStatus KZ_GetCameraFrameRate(int32_t index, float* fps);

/* ------------------------------------------------ picture parameters: set */
/*
 * Each KZ_Set function below, up to KZ_SetDoAWB, sends one parameter write
 * (GVCP, UDP 3956) to the camera and returns at once: no answer is awaited,
 * so CAM_OK means the value was sent, not that the camera took it. Values are
 * in the camera's own units; the library applies only the rule given with
 * each function and sends the result. The setters that keep the last value
 * sent (exposure, target brightness, the four gains, saturation, contrast,
 * sharpness, HDR) send nothing when the value given equals it; KZ_GetAllParam
 * refreshes some of those values from the camera. A camera object without an
 * address yet (before KZ_InitCamera) sends nothing and answers CAM_OK.
 * Every setter answers CAM_ERR_NOT_STARTED (48) for a camera whose set-up in
 * KZ_InitRes did not finish, and nothing else but CAM_OK and
 * CAM_ERR_NO_CAMERA. The value's parameter (ParamIndex) is named with each.
 */
/* Exposure (PARAM_EXPOSURE); 0 is sent as 1. */
TARVEX_API CamStatus KZ_SetExposure(int32_t index, uint32_t value);
/* The brightness that the camera's automatic exposure aims at
 * (PARAM_BEST_AE); values below 20 are sent as 20. */
TARVEX_API CamStatus KZ_SetBestAe(int32_t index, uint32_t value);
/* Overall gain (PARAM_GAIN_ALL); values above 1920 are sent as 1920. */
TARVEX_API CamStatus KZ_SetGain_A(int32_t index, uint32_t value);
/* Red gain (PARAM_GAIN_R); values below 16 are sent as 16. */
TARVEX_API CamStatus KZ_SetGainR(int32_t index, uint32_t value);
/* Green gain (PARAM_GAIN_G); values below 16 are sent as 16. */
TARVEX_API CamStatus KZ_SetGainG(int32_t index, uint32_t value);
/* Blue gain (PARAM_GAIN_B); 0 is sent as 1. */
TARVEX_API CamStatus KZ_SetGainB(int32_t index, uint32_t value);
/* Saturation (PARAM_SATURATION), read as a signed number: a negative value
 * is sent as 0. */
TARVEX_API CamStatus KZ_SetSaturation(int32_t index, uint32_t value);
/* Contrast (PARAM_CONTRAST), sent as given. */
TARVEX_API CamStatus KZ_SetContrast(int32_t index, uint32_t value);
/* Sharpness (PARAM_SHARPNESS), read as a signed number: a negative value is
 * sent as 0. */
TARVEX_API CamStatus KZ_SetSharpness(int32_t index, uint32_t value);
/* High dynamic range (PARAM_HDR), read as a signed number: a negative value
 * is sent as 0. */
TARVEX_API CamStatus KZ_SetHDR(int32_t index, uint32_t value);
/* Mirror the picture left to right (PARAM_HFLIP): 0 off, anything else on
 * (sent as 1). */
TARVEX_API CamStatus KZ_SetHFlip(int32_t index, uint32_t on);
/* Turn the picture upside down (PARAM_VFLIP): 0 off, anything else on. */
TARVEX_API CamStatus KZ_SetVFlip(int32_t index, uint32_t on);
/* Black-and-white picture (PARAM_BW_MODE): 0 off, anything else on. The
 * camera knows this parameter by the same number as KZ_SetAF's. */
TARVEX_API CamStatus KZ_SetBWMode(int32_t index, uint32_t on);
/* The camera's temperature switch (PARAM_TEMPERATURE): 0 off, anything else
 * on. The camera knows this parameter by the same number as KZ_SetZoom's and
 * KZ_Set3DNR's. */
TARVEX_API CamStatus KZ_SetTemperature(int32_t index, uint32_t on);
/* Automatic focus (PARAM_AF): 0 off, anything else on. */
TARVEX_API CamStatus KZ_SetAF(int32_t index, uint32_t on);
/* Zoom step (PARAM_ZOOM), 0 to 41; values above 41 are sent as 41. */
TARVEX_API CamStatus KZ_SetZoom(int32_t index, uint32_t value);
/* Noise reduction (PARAM_3DNR), read as a signed number: 0 off, 1 on; values
 * above 1 are sent as 1, negative ones as given. */
TARVEX_API CamStatus KZ_Set3DNR(int32_t index, uint32_t value);
/* The camera's resolution parameter (PARAM_RESOLUTION), sent as given. The
 * library's own buffers stay as KZ_InitRes made them (up to 3840 x 2160). */
TARVEX_API CamStatus KZ_SetResolution(int32_t index, uint32_t value);
/* Lamp lamp: 0 (PARAM_LAMP0), 1 (PARAM_LAMP1), any other number
 * (PARAM_LAMP2). Lamps 0 and 1 take 0 off and 1 on, read as a signed number:
 * values above 1 are sent as 1, negative ones as given; the third takes
 * value as given. */
TARVEX_API CamStatus KZ_SetLamp(int32_t index, int32_t lamp, uint32_t value);
/* The camera's automatic exposure (PARAM_DO_AE): enable 0 off, anything else
 * on. The camera runs it itself: showMarker, callback and userData are not
 * used, and the callback is never called. */
TARVEX_API CamStatus KZ_SetDoAE(int32_t index, uint8_t showMarker, uint32_t enable, AECallBack callback,
                                void* userData);
/* Sends the white-balance parameter (PARAM_DO_AWB), always as 0, whatever
 * the arguments: once, apply, callback and userData are not used, and the
 * callback is never called. */
TARVEX_API CamStatus KZ_SetDoAWB(int32_t index, uint8_t once, uint32_t apply, AWBCallBack callback,
                                 void* userData);
/* The stream's frame rate in frames per second, sent to a live camera as
 * RTSP SET_PARAMETER "@framerate"; the stream is then stopped and started
 * again (up to about 0.5 s without frames). A camera that is not live is
 * sent nothing and keeps nothing for its next start. Answers CAM_OK, or
 * CAM_ERR_NOT_STARTED (48) as for the setters above. */
TARVEX_API CamStatus KZ_SetFrameRate(int32_t index, uint32_t fps);
/* The stream's bit rate, in the camera's own unit, sent to a live camera as
 * RTSP SET_PARAMETER "@bitrate", as KZ_SetFrameRate does. */
TARVEX_API CamStatus KZ_SetBitRate(int32_t index, uint32_t rate);
/* Frame and bit rate through a camera's driver channel, which no camera of
 * this library has: answers CAM_ERR_NO_CHANNEL (35) and changes nothing. */
TARVEX_API CamStatus KZ_SetFrameAndBit(int32_t index, int32_t frameRate, int32_t bitRate);

/* ----------------------------------------------- picture parameters: read */
/* The twelve value readers from KZ_GetExposureValue to
 * KZ_GetResolutionValue read through a camera's driver channel, which no
 * camera of this library has: each answers CAM_ERR_NO_CHANNEL (35) and
 * leaves *value alone. Read a parameter with KZ_GetParam or KZ_GetAllParam
 * instead. */
/* Exposure (driver channel only: 35). */
TARVEX_API CamStatus KZ_GetExposureValue(int32_t index, uint32_t* value);
/* Target brightness of the automatic exposure (driver channel only: 35). */
TARVEX_API CamStatus KZ_GetBestAeValue(int32_t index, uint32_t* value);
/* Overall gain (driver channel only: 35). */
TARVEX_API CamStatus KZ_GetGain_All_Value(int32_t index, uint32_t* value);
/* Red gain (driver channel only: 35). */
TARVEX_API CamStatus KZ_GetGainRValue(int32_t index, uint32_t* value);
/* Blue gain (driver channel only: 35). */
TARVEX_API CamStatus KZ_GetGainBValue(int32_t index, uint32_t* value);
/* Sharpness (driver channel only: 35). */
TARVEX_API CamStatus KZ_GetSharpnessValue(int32_t index, uint32_t* value);
/* Saturation (driver channel only: 35). */
TARVEX_API CamStatus KZ_GetSaturationValue(int32_t index, uint32_t* value);
/* Contrast (driver channel only: 35). */
TARVEX_API CamStatus KZ_GetContrastValue(int32_t index, uint32_t* value);
/* High dynamic range (driver channel only: 35). */
TARVEX_API CamStatus KZ_GetHDRValue(int32_t index, uint32_t* value);
/* Frame rate (driver channel only: 35). */
TARVEX_API CamStatus KZ_GetFrameRateValue(int32_t index, uint32_t* value);
/* Bit rate (driver channel only: 35). */
TARVEX_API CamStatus KZ_GetBitRateValue(int32_t index, uint32_t* value);
/* Resolution (driver channel only: 35). */
TARVEX_API CamStatus KZ_GetResolutionValue(int32_t index, uint32_t* value);
/*
 * The camera's parameter block, read in one GVCP memory read: values
 * receives ALL_PARAM_COUNT (19) 32-bit words, each exactly as the camera
 * sent it, big-endian: the first byte of each word in memory is the value's
 * most significant byte. On this little-endian machine read a word with
 * ntohl() (<arpa/inet.h>) or be32toh(); an exposure of 100 reads 0x64000000
 * unconverted. The words, in order:
 *    0 exposure              (KZ_SetExposure)
 *    1 overall gain          (KZ_SetGain_A)
 *    2 red gain              (KZ_SetGainR)
 *    3 blue gain             (KZ_SetGainB)
 *    4 contrast              (KZ_SetContrast)
 *    5 not read by the library
 *    6 sharpness             (KZ_SetSharpness)
 *    7 saturation            (KZ_SetSaturation)
 *    8 target brightness     (KZ_SetBestAe)
 *    9 to 18: the camera's own, not read by the library
 * What each word holds is the camera's: a camera need not report a value
 * the moment it was set. The words 0 to 4 and 8 also become the last values
 * sent of their setters (so setting that same value again sends nothing).
 * Holds the calling thread up to 1.5 s (30 tries of 50 ms). Answers CAM_OK;
 * CAM_ERR_FAILED (-1) when no answer came, the answer was shorter than the
 * block, or the camera object has no address yet; values is then left as
 * it was.
 */
TARVEX_API CamStatus KZ_GetAllParam(int32_t index, uint32_t* values);
/* One parameter: *parameter holds a ParamIndex on entry and receives the
 * camera's value, converted to host byte order. Holds the calling thread up
 * to 150 ms (3 tries of 50 ms). Answers CAM_OK; CAM_ERR_FAILED (-1) when the
 * camera did not answer or has no address yet, with 0 as the value. An
 * index that names no parameter (9, or outside 0 to 23) sends nothing,
 * gives 0 and answers CAM_OK. */
TARVEX_API CamStatus KZ_GetParam(int32_t index, uint32_t* parameter);
/* Lamp lamp's setting (0: PARAM_LAMP0, 1: PARAM_LAMP1, any other number:
 * PARAM_LAMP2) into *value, as KZ_GetParam reads it. Answers as KZ_GetParam
 * does, and CAM_ERR_NOT_STARTED (48) as the setters do. */
TARVEX_API CamStatus KZ_GetLamp(int32_t index, int32_t lamp, uint32_t* value);
/* *type receives the camera's model code: 0x20020000 for the wireless
 * camera, the only kind this library builds. Answers CAM_OK, or
 * CAM_ERR_NO_TYPE (19) for a camera without a code (0 is written). */
TARVEX_API CamStatus KZ_GetCameraType(int32_t index, uint32_t* type);

/* ----------------------------------------------------- snapshots and files */
/* Copies the newest shown frame into buffer, once per frame: 24-bit B, G, R
 * pixels, bottom row first, width x height x 3 bytes, the picture's size
 * being the one the frame callback last reported (at most 3840 x 2160);
 * with the region of interest on, only the region, width x height of it.
 * The buffer is the host's and carries no size: it must hold that many
 * bytes. Answers CAM_OK; CAM_ERR_FAILED (-1) when no new frame has been
 * shown since the last copy (the buffer is not touched). */
TARVEX_API CamStatus KZ_GetFrame(int32_t index, uint8_t* buffer);
/* Saves the newest picture of this live session as shown (only the region
 * of interest while it is on) into path by type (ImageType):
 * IMAGE_TYPE_BMP a 24-bit BMP file, IMAGE_TYPE_JPEG a JPEG file at quality
 * 100; the name gets ".bmp" or ".jpg" appended unless it ends in one of the
 * endings KZ_FrameToImage keeps. An existing file is replaced.
 * IMAGE_TYPE_SWAP_RB changes only the library's own copy and
 * IMAGE_TYPE_NONE does nothing; neither writes a file. reserved1 and
 * reserved2 are not read. Answers CAM_OK; CAM_ERR_NULL_POINTER (2) for a
 * null path; CAM_ERR_INVALID_ARG (20) for a type above 3; CAM_ERR_FAILED
 * (-1) when no whole picture has been decoded since KZ_LiveStart (types 0
 * and 1; type 2 then answers CAM_OK and changes nothing), or the file could
 * not be written. */
TARVEX_API CamStatus KZ_GetFrameToImage(int32_t index, const wchar_t* path, uint32_t type, uintptr_t reserved1,
                                        uint32_t reserved2);
/* Saves a picture from the host's memory; takes no camera and works without
 * KZ_InitRes. pixels: height rows of width pixels, packed (width x
 * bitsPerPixel / 8 bytes a row), the first row in memory being the bottom
 * row of the picture; 24 bits are B, G, R, 8 bits a grey level. format
 * (ImageType):
 *   IMAGE_TYPE_BMP   a BMP file at path (".bmp" appended unless path ends in
 *                    ".bmp" or ".BMP"); 8 or 24 bits;
 *   IMAGE_TYPE_JPEG  a JPEG file at quality 100 (".jpg" appended unless path
 *                    ends in ".jpg", ".JPG", ".jpeg" or ".JPEG") from
 *                    bitsPerPixel / 8 (rounded down) bytes a pixel, 1 or 3:
 *                    colour at exactly 24 bits, grey otherwise;
 *   IMAGE_TYPE_SWAP_RB  red and blue change places in pixels, in place, at
 *                    24 bits (other depths: nothing); path is not read;
 *   IMAGE_TYPE_NONE  nothing.
 * An existing file is replaced. Answers CAM_OK; CAM_ERR_INVALID_ARG (20)
 * for a format above 3, a zero size or one the file format cannot hold;
 * CAM_ERR_NOT_SUPPORTED (17) for a BMP file at another depth than 8 or 24,
 * or a JPEG file whose bytes a pixel are not 1 or 3;
 * CAM_ERR_NULL_POINTER (2) for a null path or pixels that the format needs;
 * CAM_ERR_FAILED (-1) when the file could not be written. */
TARVEX_API CamStatus KZ_FrameToImage(const wchar_t* path, uint8_t* pixels, uint32_t width, uint32_t height,
                                     uint32_t bitsPerPixel, uint32_t format);
/*
 * A snapshot taken by the camera, downloaded into a file (the camera's file
 * server, TCP 12345). path keeps an ending of .jpg/.JPG/.jpeg/.JPEG
 * (.bmp/.BMP for a model whose snapshots are BMP files, DISC_TYPE_MWYG),
 * else gets .jpg (.bmp) appended. The snapshot is written into a hidden
 * file beside path and takes path's place only once it has arrived whole:
 * on any failure a file the host had at path is left as it was.
 * Holds the calling thread for the download, 30 s at most in all, also
 * against a camera that sends slowly: connecting gives up after 5 s, and a
 * camera that sends nothing for 10 s ends it. Downloads of all cameras take
 * turns, so another camera's download may hold this one up within that
 * bound.
 * Answers CAM_OK; CAM_ERR_NULL_POINTER (2) for a null path;
 * CAM_ERR_INVALID_ARG (20) for a path that does not fit 1023 characters and
 * bytes with its ending; CAM_ERR_FAILED (-1) when the camera object has no
 * address yet, path's folder does not exist (the camera is then not asked),
 * the camera cannot be reached or refuses, its length cannot be read or is
 * more than the file system has room for, the file cannot be written, the
 * snapshot did not arrive whole or the 30 s ran out.
 */
TARVEX_API CamStatus KZ_GetFrameFromCamera(int32_t index, const wchar_t* path);
/* KZ_GetFrameFromCamera asking the camera for a BMP file: path keeps an
 * ending of .bmp/.BMP, else gets .bmp appended. Answers as
 * KZ_GetFrameFromCamera does. */
TARVEX_API CamStatus KZ_GetFrameFromCameraBmp(int32_t index, const wchar_t* path);
/*
 * The camera's snapshot into buffer. On entry *length is the buffer's
 * capacity in bytes; 0 stands for the largest snapshot of the camera's
 * buffers, 54 + 3 x 3840 x 2160 bytes. *length receives the snapshot's
 * announced length, whether it fits or not; a snapshot that does not fit
 * writes nothing and answers CAM_ERR_FAILED. No byte is ever written past
 * the capacity. The download holds the calling thread as
 * KZ_GetFrameFromCamera's does, 30 s at most in all.
 * Answers CAM_OK; CAM_ERR_CONNECT (-2) when the camera's file server cannot
 * be reached; CAM_ERR_FAILED (-1) for a null buffer or length (nothing is
 * sent), when the camera object has no address yet, the camera refuses, the
 * snapshot does not fit, or it did not arrive whole.
 */
TARVEX_API CamStatus KZ_GetFrameFromCamerabyBuffer(int32_t index, uint8_t* buffer, uint32_t* length);
/*
 * File reception. enable != 0: the camera is asked to announce its new
 * files (to UDP 3456 of the local address that heard it, or of every local
 * address for a camera connected by address alone), and each file it
 * announces is downloaded into directory (at most 1023 characters, and
 * bytes as UTF-8) under its own name, or name_1.ext, name_2.ext and so on
 * when that is taken; an existing file is never replaced. The downloads run
 * on a thread of the camera's, one after the other, each tried up to 11
 * times 100 ms apart; at most 32 wait, and a further announcement is not
 * acknowledged, so the camera sends it again later. A download that does
 * not arrive whole leaves no file, and one whose name could never be made
 * in directory is not asked for. Each download ends within 30 s, plus a
 * second for every 64 KiB received. Enabling again takes the new
 * directory.
 * A null directory answers CAM_ERR_NULL_POINTER (2), a longer one
 * CAM_ERR_INVALID_ARG (20), both before anything changes; CAM_ERR_FAILED
 * (-1) when the request to the camera could not be sent.
 * enable 0: off, after the downloads pending (at most 15 s); a transfer
 * still in flight then is ended at once and leaves no file; directory is
 * not read. Answers CAM_OK, or CAM_ERR_FAILED (-1) when the camera could not
 * be told.
 */
TARVEX_API CamStatus KZ_ReceiveFile(int32_t index, uint32_t enable, const wchar_t* directory);
/* Takes camera information for the camera; the wireless camera needs none:
 * value, first and second are not read, nothing changes, and the answer is
 * CAM_OK. */
TARVEX_API CamStatus KZ_ReceiveCameraInfo(int32_t index, uint32_t value, void* first, void* second);

/* --------------------------------------------------- callbacks and window */
/* The frame callback, called once for every frame shown, on the camera's
 * receive thread, inside its frame lock (see the top of this file). image:
 * 24-bit B, G, R pixels, info->width x info->height of them, rows packed
 * (width x 3 bytes), top row first; with the region of interest on, only
 * the region, bottom row first. image and info belong to the library and
 * are valid only during the call (the buffers serve the next frame); the
 * callback may write into image: with the region on, what it writes there
 * is drawn. A null callback stops the calls. Answers CAM_OK. */
TARVEX_API CamStatus KZ_SetFrameCallBack(int32_t index, FrameCallBack callback, void* userData);
/* The warning callback, called on the camera's receive thread with no lock
 * held, with the camera's index and WARN_NO_FRAME when a live camera has
 * sent no frame for more than 60 s, and again every 60 s while that lasts.
 * A null callback stops the calls. Answers CAM_OK. */
TARVEX_API CamStatus KZ_SetWarningCallBack(int32_t index, WarningCallBack callback, void* userData);
/* The user-draw callback, called on the camera's receive thread inside its
 * frame lock right after each frame has been drawn into the window (only
 * while a window is set and the camera is live), with a device context to
 * draw over the picture (struct TarvexDC above) and reserved 0. What it draws
 * is flushed when it returns. A null callback stops the calls. Answers
 * CAM_OK. */
TARVEX_API CamStatus KZ_UserDrawCallBack(int32_t index, UserDrawCallBack callback, void* userData);
/* The window the camera's frames are drawn into: an X11 window id cast to
 * HWND ((HWND)(uintptr_t)xid), on the display that DISPLAY names, which the
 * library opens a connection of its own to; null draws nothing. A live
 * camera's stream is stopped and started again around the change. A window
 * that is closed, or a display that goes away, is reported on standard
 * error, never fatal. Answers CAM_OK. */
TARVEX_API CamStatus KZ_SetNewHwnd(int32_t index, HWND window);
/* Where in the window the picture goes, in pixels from the window's top-left
 * corner: the whole picture (or the region of interest, when on) is scaled
 * into width x height at (x, y). It stays until set again, whatever size the
 * camera's pictures take: until then it is 192 x 108 at (0, 0), so set it
 * when the window is set (and when the window's size changes). Answers
 * CAM_OK. */
TARVEX_API CamStatus KZ_SetVideoWindowPos(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height);

/* ------------------------------------------------------ region of interest */
/* The region of interest on (on != 0) or off. While on, the frame callback
 * and KZ_GetFrame get only the region, and the window shows only the region,
 * scaled into its rectangle. Answers CAM_OK; CAM_ERR_BUSY (18) while the
 * camera records (no function of this header starts a recording). */
TARVEX_API CamStatus KZ_MCResolutionShow(int32_t index, uint32_t on);
/* *on receives 1 while the region of interest is on (the value given to
 * KZ_MCResolutionShow), 0 while off. Answers CAM_OK. */
TARVEX_API CamStatus KZ_IsMCResolutionShow(int32_t index, uint32_t* on);
/* Sets the region of interest, in pixels of the current picture (the size
 * of the last frame shown; 192 x 108 before the first): x columns from the
 * left, y rows from the bottom, width x height. It must lie inside the
 * picture with a width and height of at least 1; otherwise the region
 * becomes the whole picture and the answer is CAM_ERR_INVALID_ARG (20). It
 * does not switch the region on. When the picture's size changes (the first
 * frame, a new resolution), and at each KZ_LiveStart, the region stays only
 * if a window is set and it still fits; otherwise it becomes the whole
 * picture: set it once frames of their final size arrive. Answers CAM_OK;
 * CAM_ERR_BUSY (18) while the camera records. */
TARVEX_API CamStatus KZ_SetMCResolution(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height);
/* The region of interest as it stands (the whole picture unless one was set
 * and kept). Answers CAM_OK. */
TARVEX_API CamStatus KZ_GetMCResolution(int32_t index, uint32_t* x, uint32_t* y, uint32_t* width,
                                        uint32_t* height);

/* ------------------------------------------------------------ raw registers */
/* A register write through a camera's driver channel, which no camera of
 * this library has: answers CAM_ERR_NO_CHANNEL (35) and sends nothing. */
TARVEX_API CamStatus KZ_WriterRegister(int32_t index, uint32_t address, uint32_t value);
/* A register read through a camera's driver channel: answers
 * CAM_ERR_NO_CHANNEL (35) and leaves *value alone. */
TARVEX_API CamStatus KZ_ReadRegister(int32_t index, uint32_t address, uint32_t* value);

#ifdef __cplusplus
}
#endif

#endif /* TARVEX_H */
