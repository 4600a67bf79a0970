// The Session and Transport header values of an RTSP answer, field by field.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "rtsp/RtspHeaderFields.h"

using tarvex::rtsp::ParseSessionField;
using tarvex::rtsp::ParseTransportField;
using tarvex::rtsp::SessionField;
using tarvex::rtsp::TransportField;

namespace {

uint32_t Ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

TEST(RtspHeaderFieldsTest, SessionIdAndTimeout)
{
    struct Case {
        const char* value;
        const char* id;
        bool haveTimeout;
        unsigned timeout;
    } cases[] = {
        {"12345678", "12345678", false, 0},
        {"  ABCD \r", "ABCD", false, 0},
        {"ABCD;timeout=60", "ABCD", true, 60},
        {"ABCD ; Timeout = 30 ", "ABCD", true, 30},
        {"ABCD;timeout=45;other=1", "ABCD", true, 45},
        {"ABCD;timeout=0", "ABCD", true, 0},
        {"ABCD;timeout=86399", "ABCD", true, 86399},
        {"ABCD;timeout=86400", "ABCD", false, 0},          // a day or more: not taken
        {"ABCD;timeout=99999999999999999999999", "ABCD", false, 0},
        {"ABCD;timeout=-5", "ABCD", false, 0},
        {"ABCD;timeout=", "ABCD", false, 0},
        {"ABCD;timeout", "ABCD", false, 0},
        {"ABCD;other=1;timeout=60", "ABCD", false, 0},     // only as the first parameter
        {";timeout=60", "", true, 60},
        {"", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const SessionField field = ParseSessionField(c.value);
        EXPECT_EQ(field.id, c.id);
        EXPECT_EQ(field.haveTimeout, c.haveTimeout);
        EXPECT_EQ(field.timeout, c.timeout);
    }
}

TEST(RtspHeaderFieldsTest, TransportServerPortAndSource)
{
    struct Case {
        const char* value;
        unsigned short serverPort;
        const char* source; // nullptr: none
    } cases[] = {
        {"RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971", 6970, nullptr},
        {"RTP/AVP;unicast;SERVER_PORT=7000-7001;source=127.0.0.2", 7000, "127.0.0.2"},
        {"RTP/AVP; server_port = 7000-7001", 0, nullptr},   // blanks around '=' are no key
        {"RTP/AVP;server_port= 7002", 7002, nullptr},
        {"RTP/AVP;server_port=0-1", 0, nullptr},
        {"RTP/AVP;server_port=65535", 0, nullptr},
        {"RTP/AVP;server_port=65534", 65534, nullptr},
        {"RTP/AVP;server_port=99999999999999999999999", 0, nullptr},
        {"RTP/AVP;server_port=", 0, nullptr},
        {"RTP/AVP;server_port=abc-def", 0, nullptr},
        {"server_port=6000;server_port=6002", 6002, nullptr}, // the last good one
        {"server_port=6000;server_port=x", 6000, nullptr},
        {"source=127.0.0.3;source=127.0.0.4", 0, "127.0.0.4"},
        {"source=127.0.0.3;source=camera.local", 0, nullptr}, // the last one, unusable
        {"source=0.0.0.0", 0, nullptr},
        {"source=255.255.255.255", 0, nullptr},
        {"source=239.1.2.3", 0, nullptr},
        {"source=", 0, nullptr},
        {"source=1.2.3.4.5.6.7.8.9", 0, nullptr},
        {"", 0, nullptr},
        {";;;", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const TransportField field = ParseTransportField(c.value);
        EXPECT_EQ(field.serverPort, c.serverPort);
        EXPECT_EQ(field.source, c.source != nullptr ? Ip(c.source) : 0u);
    }
}

} // namespace
