// Everything a user of the RTSP/RTP client layer needs.
#pragma once

#include "rtsp/BasicUDPSource.h"
#include "rtsp/BasicUsageEnvironment.h"
#include "rtsp/GroupsockHelper.h"
#include "rtsp/JPEGVideoRTPSource.h"
#include "rtsp/Media.h"
#include "rtsp/MediaSession.h"
#include "rtsp/RTCP.h"
#include "rtsp/RTPSource.h"
#include "rtsp/RTSPClient.h"
#include "rtsp/UsageEnvironment.h"
