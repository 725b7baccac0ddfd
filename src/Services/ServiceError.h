#pragma once

#include "Models/Error.h"

// The service's own error: an operation that needs the server while there is no open SFTP
// channel (never connected, disconnected, or dropped by the server or the network).
namespace ServiceError {

Error notConnected();
bool isNotConnected(const Error &error);

} // namespace ServiceError
