// The newest frame in the two row orders the host gets it in: the display
// picture (bottom row first, rows padded to 4 bytes: the DIB that is drawn,
// cropped for the region of interest and copied by GetFrame) and the copy
// (top row first, packed rows: what the frame callback gets).
//
// The receive thread decodes a frame straight into one of the two; the
// other is built from it, in one pass, only when something reads it (a
// window showing the whole unturned frame is drawn from the copy itself). The
// record says which of the two buffers hold the newest frame. It is guarded
// by the camera's m_csFrame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::camera {

class FramePictures {
public:
    enum class Picture { Display, Copy };

    // A width x height frame now lies in `decoded`; the other picture is out
    // of date.
    void Decoded(Picture decoded, uint32_t width, uint32_t height);
    // A width x height frame now lies in both pictures.
    void DecodedBoth(uint32_t width, uint32_t height);
    // A decode that failed part-way has spoilt `spoilt`; the other picture,
    // when it was up to date, still holds the previous frame.
    void Spoilt(Picture spoilt);
    // Both buffers agree (new or freed buffers).
    void Reset();

    // True when some picture holds the newest frame whole.
    bool HasFrame() const { return m_displayCurrent || m_copyCurrent; }
    bool IsCurrent(Picture picture) const { return picture == Picture::Display ? m_displayCurrent : m_copyCurrent; }

    // Makes `wanted` hold the newest frame, building it from the other
    // picture when it is out of date. Each buffer is given with the bytes it
    // holds; nothing is read or written past them. False when neither
    // picture holds the frame, or it does not fit.
    bool Provide(Picture wanted, uint8_t* display, size_t displayBytes, uint8_t* copy, size_t copyBytes);

    // GetFrame was asked for since the last frame: the next frame's display
    // picture is likely to be read, so it is decoded straight into place.
    bool asked = false;

private:
    bool m_displayCurrent = true;
    bool m_copyCurrent = true;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

// Where one frame goes, made once per frame under m_csFrame when it is
// decoded: which picture the decoder writes and how the window gets it.
// DisplayFrame reads it and leaves it empty for the next frame.
struct FramePlan {
    bool intoDisplay = false;  // decoded into the display picture; else into the copy
    bool alsoCopy = false;     // each decoded row goes into the copy as well
    bool windowByRows = false; // the window is given each row as it is decoded
    // Known once the frame has decoded:
    bool drawnByRows = false;   // the window shows the frame already
    bool drawnFromCopy = false; // the window is drawn from the copy
    bool settled = false;       // the fields above hold for the newest frame
};

// Bytes of one display-picture row of a 24-bit picture: width x 3 rounded up
// to a multiple of 4.
inline size_t DisplayRowBytes(uint32_t width) { return (size_t(width) * 3 + 3) & ~size_t(3); }

// Zeroes the bytes that pad each of `rows` display-picture rows of a 24-bit
// width-pixel picture (nothing when the rows need no padding).
void ClearRowPadding(uint8_t* display, uint32_t width, uint32_t rows);

} // namespace tarvex::camera
