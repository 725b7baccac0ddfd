#include "ServiceError.h"

#include "RemotePath.h"

namespace ServiceError {

Error notConnected()
{
    return Error(Error::Domain::Service, 0, QStringLiteral("No hay una sesión SFTP activa."));
}

bool isNotConnected(const Error &error)
{
    return error.domain() == Error::Domain::Service;
}

std::optional<Error> invalidName(const QString &name)
{
    if (RemotePath::isEntryName(name))
        return std::nullopt;
    return Error(Error::Domain::Service, 0,
                 QStringLiteral("El nombre «%1» no es válido: no puede contener «/» ni ser «.» o "
                                "«..».")
                     .arg(QString(name).replace(QChar(0), QChar::ReplacementCharacter)));
}

} // namespace ServiceError
