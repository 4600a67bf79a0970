// CKOVA_310W: receive thread, RTSP live session and stream settings.
//
// Placeholder bodies: the live-view code replaces this file. Until then no
// stream starts, no receive thread runs, and the stream operations answer
// CAM_ERR_NOT_SUPPORTED.
#include "wireless/Kova310W.h"

struct KovaLiveSession {};

void KovaLiveSessionDeleter::operator()(KovaLiveSession* session) const { delete session; }

int CKOVA_310W::ReceiveThreadProc(void* camera)
{
    static_cast<CKOVA_310W*>(camera)->Proc_Receive();
    return 0;
}

CamStatus CKOVA_310W::Proc_Receive() { return CAM_OK; }

CamStatus CKOVA_310W::DecodeFrame(const uint8_t*, uint32_t*, uint32_t*, uint32_t, uint8_t*, uint8_t*)
{
    return NotSupported();
}

void CKOVA_310W::StartReceiveThread() {}
void CKOVA_310W::StopReceiveThread() {}

CamStatus CKOVA_310W::StartStream() { return NotSupported(); }
CamStatus CKOVA_310W::StopStream() { return NotSupported(); }
CamStatus CKOVA_310W::ReConnect() { return NotSupported(); }

CamStatus CKOVA_310W::SetFrameRate(uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetBitRate(uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::ChangeResolution(uint32_t, uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SwitchResolution(uint32_t, uint32_t, HWND) { return NotSupported(); }
