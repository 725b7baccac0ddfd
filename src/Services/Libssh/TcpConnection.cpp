#include "TcpConnection.h"

#include "LibsshErrors.h"

#include <QByteArray>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TcpConnection {

namespace {

// Notices a link that died silently: probes after 20 s of silence, gives up on data that has
// stayed unacknowledged for 60 s.
void tuneSocket(int fd)
{
    int on = 1;
    int idle = 20;
    int interval = 10;
    int count = 4;
    unsigned int userTimeout = 60 * 1000;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

Outcome<int> open(const QString &host, quint16 port, int wakeFd, int timeoutSeconds)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *found = nullptr;
    const int resolved = getaddrinfo(host.toUtf8().constData(),
                                     QByteArray::number(port).constData(), &hints, &found);
    if (resolved != 0)
        return LibsshErrors::resolveError(host, resolved);
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);

    int lastError = ECONNREFUSED;
    for (addrinfo *address = found; address; address = address->ai_next) {
        const int fd =
            ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                     address->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS) {
            lastError = errno;
            ::close(fd);
            continue;
        }
        pollfd waits[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        int ready;
        do {
            ready = ::poll(waits, 2, timeoutSeconds * 1000);
        } while (ready < 0 && errno == EINTR);
        if (waits[1].revents & POLLIN) {
            ::close(fd);
            return LibsshErrors::interrupted();
        }
        if (ready == 0) {
            ::close(fd);
            lastError = ETIMEDOUT;
            continue;
        }
        int socketError = 0;
        socklen_t length = sizeof socketError;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &length);
        if (socketError != 0) {
            ::close(fd);
            lastError = socketError;
            continue;
        }
        // libssh expects a blocking socket.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        tuneSocket(fd);
        return fd;
    }
    return LibsshErrors::socketError(lastError, host, port);
}

} // namespace TcpConnection
