#pragma once

#include "Models/Outcome.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <sys/socket.h>
#include <vector>

// The TCP side of a connection, opened by Quorvel rather than by libssh so that its socket is
// known from the start: it can be tuned to notice a dead link and shut down to free a thread.
namespace TcpConnection {

struct Address
{
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Turns a host name into addresses, blocking as long as it takes; answers getaddrinfo's code.
using Resolver =
    std::function<int(const QByteArray &host, quint16 port, std::vector<Address> &addresses)>;
int systemResolve(const QByteArray &host, quint16 port, std::vector<Address> &addresses);

using Deadline = std::chrono::steady_clock::time_point;

// Connects to the first address of `host` that answers before `deadline`, or fails at once
// when `wakeFd` becomes readable. The name is resolved on a thread of its own, which is left
// behind when the wait ends first: a resolver cannot be interrupted. Every address tried gets
// an equal share of the time left. Gives a blocking socket with keepalive and a user time-out.
Outcome<int> open(const QString &host, quint16 port, int wakeFd, Deadline deadline,
                  const Resolver &resolve = systemResolve);

// Whether `fd` is a TCP socket, not the socket pair of a ProxyCommand or of a jump host.
bool isTcp(int fd);

// Has the kernel acknowledge what arrives at once instead of after up to 40 ms. It goes back to
// delaying acknowledgements by itself whenever we send soon after receiving, as pipelined
// requests do, so it is asked again before each wait for the server: a server that sends each
// reply in a segment of its own with Nagle's algorithm on holds every later reply until the
// first is acknowledged. Only when it has gone back: asking also sends any acknowledgement
// still held, and doing that before every wait made a 512 MiB download on loopback take
// 1.75 s instead of 1.25 s.
void acknowledgeAtOnce(int fd);

// Ends our side of the stream `fd` (TCP or a socket pair) and reads what the peer still sends
// until it closes its side, the stream fails or `deadline`; the caller then closes `fd`.
void awaitPeerClose(int fd, Deadline deadline);

} // namespace TcpConnection
