#include "ServiceError.h"

namespace ServiceError {

Error notConnected()
{
    return Error(Error::Domain::Service, 0, QStringLiteral("No hay una sesión SFTP activa."));
}

bool isNotConnected(const Error &error)
{
    return error.domain() == Error::Domain::Service;
}

} // namespace ServiceError
