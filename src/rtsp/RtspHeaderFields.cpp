#include "rtsp/RtspHeaderFields.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "rtsp/TextParsing.h"

namespace tarvex::rtsp {

namespace {

constexpr unsigned long kSecondsPerDay = 86400;

// The value of "name=value" when param starts with prefix ("name="),
// case-insensitively and with something behind it.
bool ValueAfter(std::string_view param, std::string_view prefix, std::string_view& value)
{
    if (param.size() <= prefix.size() || !StartsWithNoCase(param, prefix))
        return false;
    value = param.substr(prefix.size());
    return true;
}

} // namespace

SessionField ParseSessionField(std::string_view value)
{
    SessionField field;
    const size_t semi = value.find(';');
    field.id = Trim(value.substr(0, semi));
    if (semi == std::string_view::npos)
        return field;
    const std::string_view params = value.substr(semi + 1);
    const size_t eq = params.find('=');
    if (eq == std::string_view::npos || !EqualsNoCase(Trim(params.substr(0, eq)), "timeout"))
        return field;
    std::string_view seconds = Trim(params.substr(eq + 1));
    seconds = seconds.substr(0, seconds.find(';'));
    unsigned long timeout;
    if (ParseNumber(seconds, timeout) && timeout < kSecondsPerDay) {
        field.haveTimeout = true;
        field.timeout = static_cast<unsigned>(timeout);
    }
    return field;
}

TransportField ParseTransportField(std::string_view value)
{
    TransportField field;
    while (!value.empty()) {
        const size_t semi = value.find(';');
        const std::string_view param = Trim(value.substr(0, semi));
        value = semi == std::string_view::npos ? std::string_view{} : value.substr(semi + 1);
        std::string_view text;
        if (ValueAfter(param, "server_port=", text)) {
            unsigned long port;
            if (ParseNumber(text.substr(0, text.find('-')), port) && port > 0 && port < 65535)
                field.serverPort = static_cast<unsigned short>(port);
        } else if (ValueAfter(param, "source=", text)) {
            field.source = UnicastAddress(text);
        }
    }
    return field;
}

uint32_t UnicastAddress(std::string_view text)
{
    char buf[INET_ADDRSTRLEN];
    text = Trim(text);
    if (text.empty() || text.size() >= sizeof buf)
        return 0;
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    in_addr a{};
    if (inet_pton(AF_INET, buf, &a) != 1)
        return 0;
    const uint32_t host = ntohl(a.s_addr);
    if (host == INADDR_ANY || host == INADDR_BROADCAST || IN_MULTICAST(host))
        return 0;
    return a.s_addr;
}

} // namespace tarvex::rtsp
