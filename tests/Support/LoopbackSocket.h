#pragma once

#include <QDir>
#include <QStringList>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

// This process's socket connected to 127.0.0.1:`port` (the client's end of a connection the
// test made), or -1.
inline int loopbackSocketTo(quint16 port)
{
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System);
    for (const QString &name : fds) {
        const int fd = name.toInt();
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
            return fd;
    }
    return -1;
}

// The local port of that socket, or 0.
inline quint16 localPortOf(int fd)
{
    sockaddr_in own{};
    socklen_t length = sizeof own;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&own), &length) != 0)
        return 0;
    return ntohs(own.sin_port);
}
