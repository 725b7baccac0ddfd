#include "ServiceError.h"

#include "RemotePath.h"

namespace ServiceError {

namespace {

enum Code { notConnectedCode = 0, cancelledCode = 1, invalidNameCode = 2 };

} // namespace

Error notConnected()
{
    return Error(Error::Domain::Service, notConnectedCode,
                 QStringLiteral("No hay una sesión SFTP activa."));
}

bool isNotConnected(const Error &error)
{
    return error.domain() == Error::Domain::Service && error.code() == notConnectedCode;
}

Error cancelled()
{
    return Error(Error::Domain::Service, cancelledCode, QStringLiteral("Transferencia cancelada."));
}

bool isRefusal(const Error &error)
{
    // SFTP's status codes: 5 a bad message, 6 no connection, 7 the connection lost.
    return error.domain() == Error::Domain::Sftp && error.code() != 5 && error.code() != 6 &&
           error.code() != 7;
}

bool isCancelled(const Error &error)
{
    return error.domain() == Error::Domain::Service && error.code() == cancelledCode;
}

std::optional<Error> invalidName(const QString &name)
{
    if (RemotePath::isEntryName(name))
        return std::nullopt;
    return Error(Error::Domain::Service, invalidNameCode,
                 QStringLiteral("El nombre «%1» no es válido: no puede contener «/» ni ser «.» o "
                                "«..».")
                     .arg(QString(name).replace(QChar(0), QChar::ReplacementCharacter)));
}

} // namespace ServiceError
