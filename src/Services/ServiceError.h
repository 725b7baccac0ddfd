#pragma once

#include "Models/Error.h"

#include <optional>

// The service's own error: an operation that needs the server while there is no open SFTP
// channel (never connected, disconnected, or dropped by the server or the network).
namespace ServiceError {

Error notConnected();
bool isNotConnected(const Error &error);
// A transfer the user stopped.
Error cancelled();
bool isCancelled(const Error &error);
// The connection went (the server, the network, the SFTP channel), not the request.
bool isConnectionLoss(const Error &error);
// The server answered a request with a refusal (a status other than a lost connection): the
// request failed, the connection did not.
bool isRefusal(const Error &error);
// A name typed for an entry of the folder shown that would name something else ("../x", "a/b",
// ".", "..", a NUL); absent for a plain name.
std::optional<Error> invalidName(const QString &name);
// A rename refused because an entry of that name is already in the folder.
Error nameTaken(const QString &name);
// The server answered that the path names nothing.
bool isNoSuchEntry(const Error &error);

} // namespace ServiceError
