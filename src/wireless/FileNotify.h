// File announcements: the datagrams a camera sends to UDP 3456 of the host
// when it has a new file for it, and the listeners that hear them.
//
// Only one socket can hold a local address and port 3456, and every camera
// reached through one adapter (all cameras of a network, a box's
// sub-cameras) announces to that adapter's address. So there is one listener
// per local address, shared by the cameras on it: it hands each announcement
// to the camera whose address sent it, and ignores (does not acknowledge)
// one from any other address. The listener runs while at least one camera is
// subscribed; the last one to leave ends it, joins its thread and frees the
// port before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvex::wireless {

// One announcement: the camera's sequence byte and the remote path (UTF-8,
// pointing into the datagram).
struct FileAnnouncement {
    uint8_t seq = 0;
    std::string_view path;
};

// Reads one datagram of size bytes: at least FILE_NOTIFY_MIN_BYTES and at
// most FILE_NOTIFY_MAX_BYTES, byte 0 FILE_NOTIFY_TAG, then the sequence
// byte, then the path up to the first 0 byte or the datagram's end. None
// when the datagram does not count. Reads nothing past size.
std::optional<FileAnnouncement> ParseAnnouncement(const uint8_t* data, size_t size);

// Called on the listener's thread for each announcement from the camera's
// address; answers whether to acknowledge it.
using AnnouncementHandler = bool (*)(void* owner, const FileAnnouncement& announcement);

// Subscribes owner to the announcements that cameraIp (network order) sends
// to localAddress (network order; 0 for every local address), starting that
// address's listener when it has none. When several owners subscribe for
// one camera address (a box's sub-cameras), the earliest one still
// subscribed gets its announcements.
void SubscribeAnnouncements(uint32_t localAddress, uint32_t cameraIp, AnnouncementHandler handler, void* owner);

// Ends owner's subscription. Once it returns, handler is not running for
// owner and is never called for it again; a listener left without
// subscribers has been stopped, its thread joined and its port freed.
void UnsubscribeAnnouncements(void* owner);

} // namespace tarvex::wireless
