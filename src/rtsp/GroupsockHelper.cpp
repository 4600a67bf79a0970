#include "rtsp/GroupsockHelper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

Groupsock::Groupsock(UsageEnvironment& env, uint16_t port) : fEnv(env)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        env.setResultErrMsg("unable to create datagram socket: ");
        return;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        env.setResultErrMsg("bind() error: ", errno);
        ::close(fd);
        return;
    }
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        env.setResultErrMsg("getsockname() error: ");
        ::close(fd);
        return;
    }
    fSocketNum = fd;
    fPort = ntohs(local.sin_port);
}

Groupsock::~Groupsock()
{
    if (fSocketNum >= 0) {
        fEnv.taskScheduler().disableBackgroundHandling(fSocketNum);
        ::close(fSocketNum);
    }
}

void Groupsock::changeDestination(uint32_t address, uint16_t port)
{
    fDestAddress = address;
    fDestPort = port;
}

bool Groupsock::output(const uint8_t* data, unsigned size)
{
    if (fSocketNum < 0 || fDestPort == 0)
        return false;
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_addr.s_addr = fDestAddress;
    dest.sin_port = htons(fDestPort);
    return ::sendto(fSocketNum, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&dest), sizeof dest) ==
           static_cast<ssize_t>(size);
}

namespace {

unsigned GetBufferSize(UsageEnvironment& env, int bufOptName, int socket)
{
    int size = 0;
    socklen_t len = sizeof size;
    if (::getsockopt(socket, SOL_SOCKET, bufOptName, &size, &len) < 0) {
        env.setResultErrMsg("getBufferSize() error: ");
        return 0;
    }
    return size < 0 ? 0 : static_cast<unsigned>(size);
}

unsigned IncreaseBufferTo(UsageEnvironment& env, int bufOptName, int socket, unsigned requestedSize)
{
    const unsigned curSize = GetBufferSize(env, bufOptName, socket);
    if (requestedSize <= curSize)
        return curSize;
    // Linux caps a request silently; another system may refuse it, so halve
    // the distance to the current size until one is taken.
    while (requestedSize > curSize) {
        const int size = requestedSize > 0x7fffffffu ? 0x7fffffff : static_cast<int>(requestedSize);
        if (::setsockopt(socket, SOL_SOCKET, bufOptName, &size, sizeof size) == 0)
            break;
        requestedSize = curSize + (requestedSize - curSize) / 2;
    }
    return GetBufferSize(env, bufOptName, socket);
}

} // namespace

unsigned getReceiveBufferSize(UsageEnvironment& env, int socket)
{
    return GetBufferSize(env, SO_RCVBUF, socket);
}

unsigned getSendBufferSize(UsageEnvironment& env, int socket)
{
    return GetBufferSize(env, SO_SNDBUF, socket);
}

unsigned increaseReceiveBufferTo(UsageEnvironment& env, int socket, unsigned requestedSize)
{
    return IncreaseBufferTo(env, SO_RCVBUF, socket, requestedSize);
}

unsigned increaseSendBufferTo(UsageEnvironment& env, int socket, unsigned requestedSize)
{
    return IncreaseBufferTo(env, SO_SNDBUF, socket, requestedSize);
}
