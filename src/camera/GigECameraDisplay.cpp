// IGigECamera: display, frame delivery and region of interest.
//
// Placeholder bodies: the display code replaces this file. Until then no
// window is drawn into, nothing is delivered, and the region and frame-copy
// operations answer CAM_ERR_NOT_SUPPORTED.
#include "camera/GigECamera.h"

CamStatus IGigECamera::InitDisplay(HWND window)
{
    // The steps that need no drawing: frame size, window, destination
    // rectangle and the receive flag. Display stays off.
    m_nFrameBytes = m_nLineWidth * m_nLineCount;
    m_hWnd = window;
    m_rcDest[0] = 0;
    m_rcDest[1] = 0;
    m_rcDest[2] = static_cast<int32_t>(m_nWidth);
    m_rcDest[3] = static_cast<int32_t>(m_nHeight);
    m_bReceiving = 0;
    return CAM_OK;
}

void IGigECamera::SetupDisplay(uint32_t, uint32_t, uint32_t, HWND) {}

CamStatus IGigECamera::DisplayFrame(uint8_t*, uint32_t, uint32_t, struct timeval, uint8_t*)
{
    return NotSupported();
}

CamStatus IGigECamera::SetNewHwnd(HWND) { return NotSupported(); }

void IGigECamera::ReleaseWindowDC() { m_hDC = nullptr; }

void IGigECamera::ReleaseDisplayObjects()
{
    m_hDrawDib = nullptr;
    m_pBitmapInfo = nullptr;
}

CamStatus IGigECamera::MCResolutionShow(uint32_t) { return NotSupported(); }
CamStatus IGigECamera::IsMCResolutionShow(uint32_t*) { return NotSupported(); }
CamStatus IGigECamera::SetMCResolution(int32_t, int32_t, int32_t, int32_t) { return NotSupported(); }
CamStatus IGigECamera::GetMCResolution(uint32_t*, uint32_t*, uint32_t*, uint32_t*) { return NotSupported(); }
CamStatus IGigECamera::GetFrame(uint8_t*) { return NotSupported(); }
CamStatus IGigECamera::SetOutputFormat(uint32_t) { return NotSupported(); }
