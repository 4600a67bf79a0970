#include "platform/JpegDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

namespace tarvex::platform {
namespace {

constexpr uint32_t kLiveMagic = 0x4A504744u; // "JPGD"

// A progressive stream may carry any number of scans; past this many it is
// treated as hostile, so that one frame cannot keep the decoder busy.
constexpr int kMaxScans = 500;

struct DecoderState {
    uint32_t magic;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errorMgr;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    JpegStatus failStatus;
    JpegColor requestedColor; // the caller's jpegColor for the read in progress
    bool damaged;
    // A Params read leaves the header read, so that a WholeImage read of the
    // same input goes on from it instead of reading it again.
    bool headerRead;
    const uint8_t* headerBytes;
    uint32_t headerSize;
};

static_assert(sizeof(DecoderState) <= kJpegDecoderStateBytes, "decoder state outgrew its storage");
static_assert(alignof(DecoderState) <= 16, "decoder state needs more alignment than its storage has");

DecoderState* StateOf(JpegDecodeProperties* props)
{
    return std::launder(reinterpret_cast<DecoderState*>(props->internal));
}

DecoderState* StateOf(j_common_ptr cinfo)
{
    return static_cast<DecoderState*>(cinfo->client_data);
}

// libjpeg's default error_exit prints and exits the process; ours jumps back
// to the read in progress with a status.
[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    DecoderState* state = StateOf(cinfo);
    switch (cinfo->err->msg_code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_VIRTUAL_BUG:
        state->failStatus = JpegStatus::NoMemory;
        break;
    case JERR_CONVERSION_NOTIMPL:
    case JERR_BAD_J_COLORSPACE:
    case JERR_BAD_IN_COLORSPACE:
        state->failStatus = JpegStatus::Unsupported;
        break;
    default:
        state->failStatus = JpegStatus::DataError;
        break;
    }
    // The jump skips the frames in between without running destructors, so code called under the
    // guard may hold only trivially destructible locals. It lands in GuardedRead or JpegInit,
    // whichever armed the buffer last.
    std::longjmp(state->jump, 1);
}

// Warnings and trace messages are never printed. Warnings that mean the
// picture's data was damaged are remembered, so the read can say so.
void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    cinfo->err->num_warnings++;
    switch (cinfo->err->msg_code) {
    case JWRN_ADOBE_XFORM:
    case JWRN_JFIF_MAJOR:
    case JWRN_BOGUS_ICC:
        break; // unusual markers; the picture itself is sound
    default:
        StateOf(cinfo)->damaged = true;
        break;
    }
}

void OutputMessage(j_common_ptr) {}

void ProgressMonitor(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor) {
        auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (dinfo->input_scan_number > kMaxScans) {
            // ErrorExit picks the status from msg_code. This code falls to its default case, so
            // scan 501 ends the read with DataError.
            cinfo->err->msg_code = JERR_INPUT_EOF;
            ErrorExit(cinfo);
        }
    }
}

JpegColor ColorOf(J_COLOR_SPACE space)
{
    switch (space) {
    case JCS_GRAYSCALE:
        return JpegColor::Gray;
    case JCS_YCbCr:
        return JpegColor::YCbCr;
    case JCS_RGB:
        return JpegColor::Rgb;
    default:
        return JpegColor::Other;
    }
}

bool Live(JpegDecodeProperties* props)
{
    // A zeroed block has a zero mark, so a block that was never initialised, or was freed, is not
    // live.
    return props && StateOf(props)->magic == kLiveMagic;
}

// The parts of a read that may jump back. Everything that must survive the
// jump lives in the state block or the property block, never in locals.
JpegStatus ReadHeader(DecoderState* state, JpegDecodeProperties* props)
{
    j_decompress_ptr cinfo = &state->cinfo;
    jpeg_mem_src(cinfo, props->jpegBytes, props->jpegSizeBytes);
    // TRUE makes a stream that holds only tables an error instead of a successful return. Errors
    // leave through the jump, so this function returns nothing but Ok.
    jpeg_read_header(cinfo, TRUE);
    props->jpegWidth = cinfo->image_width;
    props->jpegHeight = cinfo->image_height;
    props->jpegChannels = static_cast<uint32_t>(cinfo->num_components);
    props->jpegColor = ColorOf(cinfo->jpeg_color_space);
    return JpegStatus::Ok;
}

JpegStatus CheckOutput(const JpegDecodeProperties* props, J_COLOR_SPACE* outSpace)
{
    if (!props->dibBytes)
        return JpegStatus::BadArgument;
    if (props->dibColor == JpegColor::Bgr && props->dibChannels == 3)
        *outSpace = JCS_EXT_BGR;
    else if (props->dibColor == JpegColor::Rgb && props->dibChannels == 3)
        *outSpace = JCS_RGB;
    else if (props->dibColor == JpegColor::Gray && props->dibChannels == 1)
        *outSpace = JCS_GRAYSCALE;
    else
        return JpegStatus::Unsupported;

    // Widened before negating, since negating -2147483648 in 32 bits would overflow.
    const uint64_t rows = props->dibHeight < 0 ? uint64_t(-int64_t(props->dibHeight)) : uint64_t(props->dibHeight);
    if (props->dibWidth != props->jpegWidth || rows != props->jpegHeight)
        return JpegStatus::OutputInvalid;
    // With width 5, 3 channels and 1 pad byte the stride is 16, so 4 rows need a capacity of 64,
    // the last row's padding included. The packed row copy needs 60.
    const uint64_t stride = uint64_t(props->dibWidth) * props->dibChannels + props->dibPadBytes;
    // stride < 2^35 and rows < 2^32: the product cannot wrap 64 bits.
    if (stride * rows > props->dibCapacity)
        return JpegStatus::OutputInvalid;
    if (props->rowCopyBytes && uint64_t(props->dibWidth) * props->dibChannels * rows > props->rowCopyCapacity)
        return JpegStatus::OutputInvalid;
    return JpegStatus::Ok;
}

JpegStatus ReadImage(DecoderState* state, JpegDecodeProperties* props, J_COLOR_SPACE outSpace)
{
    j_decompress_ptr cinfo = &state->cinfo;
    if (cinfo->num_components == 3) {
        if (state->requestedColor == JpegColor::YCbCr)
            cinfo->jpeg_color_space = JCS_YCbCr;
        else if (state->requestedColor == JpegColor::Rgb)
            cinfo->jpeg_color_space = JCS_RGB;
    }
    cinfo->out_color_space = outSpace;
    jpeg_start_decompress(cinfo);
    if (cinfo->output_width != props->dibWidth || cinfo->output_height != props->jpegHeight ||
        uint32_t(cinfo->output_components) != props->dibChannels)
        return JpegStatus::OutputInvalid;

    const std::size_t rowBytes = std::size_t(props->dibWidth) * props->dibChannels;
    const std::size_t stride = rowBytes + props->dibPadBytes;
    const bool bottomUp = props->dibHeight < 0;
    while (cinfo->output_scanline < cinfo->output_height) {
        const std::size_t decoded = cinfo->output_scanline;
        const std::size_t row = bottomUp ? cinfo->output_height - 1 - decoded : decoded;
        JSAMPROW rowPtr = props->dibBytes + row * stride;
        if (jpeg_read_scanlines(cinfo, &rowPtr, 1) != 1)
            return JpegStatus::Damaged; // a memory source never suspends; never spin
        // Copied while the row is still in the cache.
        if (props->rowCopyBytes)
            std::memcpy(props->rowCopyBytes + decoded * rowBytes, rowPtr, rowBytes);
        if (props->rowSink)
            props->rowSink(props->rowSinkContext, static_cast<uint32_t>(decoded), rowPtr, props->dibWidth);
    }
    jpeg_finish_decompress(cinfo);
    return JpegStatus::Ok;
}

// Ends whatever the decompressor was in the middle of.
void Abort(DecoderState* state)
{
    jpeg_abort_decompress(&state->cinfo);
    state->headerRead = false;
}

JpegStatus GuardedRead(DecoderState* state, JpegDecodeProperties* props, JpegReadMode mode)
{
    const bool goOn = mode == JpegReadMode::WholeImage && state->headerRead &&
                      state->headerBytes == props->jpegBytes && state->headerSize == props->jpegSizeBytes;
    state->failStatus = JpegStatus::DataError;
    state->requestedColor = props->jpegColor;
    if (setjmp(state->jump)) {
        Abort(state);
        return state->failStatus;
    }
    if (!goOn) {
        if (state->headerRead)
            Abort(state);
        state->damaged = false;
        state->errorMgr.num_warnings = 0;
        // A header that cannot be read leaves no earlier picture's size.
        props->jpegWidth = 0;
        props->jpegHeight = 0;
        props->jpegChannels = 0;
        ReadHeader(state, props);
    }
    if (mode == JpegReadMode::Params) {
        state->headerRead = true;
        state->headerBytes = props->jpegBytes;
        state->headerSize = props->jpegSizeBytes;
        return state->damaged ? JpegStatus::Damaged : JpegStatus::Ok;
    }
    J_COLOR_SPACE outSpace = JCS_UNKNOWN;
    JpegStatus status = CheckOutput(props, &outSpace);
    if (status == JpegStatus::Ok)
        status = ReadImage(state, props, outSpace);
    Abort(state);
    if (status == JpegStatus::Ok && state->damaged)
        status = JpegStatus::Damaged;
    return status;
}

} // namespace

JpegStatus JpegInit(JpegDecodeProperties* props)
{
    if (!props)
        return JpegStatus::BadArgument;
    props->jpegBytes = nullptr;
    props->jpegSizeBytes = 0;
    props->jpegWidth = 0;
    props->jpegHeight = 0;
    props->jpegChannels = 0;
    props->jpegColor = JpegColor::YCbCr;
    props->dibWidth = 0;
    props->dibHeight = 0;
    props->dibChannels = 3;
    props->dibColor = JpegColor::Bgr;
    props->dibBytes = nullptr;
    props->dibPadBytes = 0;
    props->dibCapacity = 0;
    props->rowCopyBytes = nullptr;
    props->rowCopyCapacity = 0;
    props->rowSink = nullptr;
    props->rowSinkContext = nullptr;
    std::memset(props->internal, 0, sizeof props->internal);

    DecoderState* state = new (props->internal) DecoderState{};
    state->cinfo.err = jpeg_std_error(&state->errorMgr);
    state->errorMgr.error_exit = ErrorExit;
    state->errorMgr.emit_message = EmitMessage;
    state->errorMgr.output_message = OutputMessage;
    state->cinfo.client_data = state;
    state->failStatus = JpegStatus::NoMemory;
    if (setjmp(state->jump)) {
        jpeg_destroy_decompress(&state->cinfo);
        state->magic = 0;
        return state->failStatus;
    }
    jpeg_create_decompress(&state->cinfo);
    state->cinfo.client_data = state; // jpeg_create_decompress clears the struct but keeps err
    state->progress.progress_monitor = ProgressMonitor;
    state->cinfo.progress = &state->progress;
    state->magic = kLiveMagic;
    return JpegStatus::Ok;
}

JpegStatus JpegRead(JpegDecodeProperties* props, JpegReadMode mode)
{
    if (!Live(props))
        return JpegStatus::BadArgument;
    if (mode != JpegReadMode::Params && mode != JpegReadMode::WholeImage)
        return JpegStatus::BadArgument;
    if (!props->jpegBytes)
        return JpegStatus::BadArgument;
    if (props->jpegSizeBytes == 0)
        return JpegStatus::DataError;
    return GuardedRead(StateOf(props), props, mode);
}

JpegStatus JpegFree(JpegDecodeProperties* props)
{
    if (!props)
        return JpegStatus::BadArgument;
    if (!Live(props))
        return JpegStatus::Ok;
    DecoderState* state = StateOf(props);
    jpeg_destroy_decompress(&state->cinfo);
    // Clearing the mark makes a second JpegFree return Ok without destroying again, and makes
    // JpegRead refuse the block until the next JpegInit.
    state->magic = 0;
    return JpegStatus::Ok;
}

} // namespace tarvex::platform
