#pragma once

#include "Models/Outcome.h"

#include <QString>

// The TCP side of a connection, opened by Quorvel rather than by libssh so that its socket is
// known from the start: it can be tuned to notice a dead link and shut down to free a thread.
namespace TcpConnection {

// Connects to the first address of `host` that answers within `timeoutSeconds`, or fails at
// once when `wakeFd` becomes readable. Gives a blocking socket with keepalive and a user
// time-out set.
Outcome<int> open(const QString &host, quint16 port, int wakeFd, int timeoutSeconds);

} // namespace TcpConnection
