/*
 * Builds the service's errors, with the Spanish text shown for each, and sorts errors by domain
 * and numeric code, so rewording a message leaves the tests for cancelled or not connected
 * working. Callers use the tests to tell a lost connection from a refused request. The two never
 * overlap, because isRefusal rejects whatever isConnectionLoss accepts.
 */
#include "ServiceError.h"

#include "Models/RemoteName.h"
#include "RemotePath.h"
#include "ServiceConnection.h"

namespace ServiceError {

namespace {

enum Code { notConnectedCode = 0, cancelledCode = 1, invalidNameCode = 2, nameTakenCode = 3 };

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

// SFTP's status codes for a missing entry and for a broken stream rather than an answer.
constexpr int noSuchFile = 2;
constexpr int badMessage = 5;
constexpr int noConnection = 6;
constexpr int connectionLost = 7;

bool isConnectionLoss(const Error &error)
{
    // Three sources count as a loss: no session at all, a job that ran after its connection
    // closed, and SFTP status 6 or 7.
    return isNotConnected(error) || error == ServiceConnection::closedError() ||
           (error.domain() == Error::Domain::Sftp &&
            (error.code() == noConnection || error.code() == connectionLost));
}

bool isRefusal(const Error &error)
{
    // Status 2 is a refusal; 5 is not, since a garbled stream answers nothing.
    return error.domain() == Error::Domain::Sftp && error.code() != badMessage &&
           !isConnectionLoss(error);
}

bool isCancelled(const Error &error)
{
    return error.domain() == Error::Domain::Service && error.code() == cancelledCode;
}

std::optional<Error> invalidName(const QString &name)
{
    if (RemotePath::isEntryName(name))
        return std::nullopt;
    // A NUL is swapped for a visible mark in a copy, so the message can show it.
    return Error(Error::Domain::Service, invalidNameCode,
                 QStringLiteral("El nombre «%1» no es válido: no puede contener «/» ni ser «.» o "
                                "«..».")
                     .arg(QString(name).replace(QChar(0), QChar::ReplacementCharacter)));
}

Error nameTaken(const QString &name)
{
    return Error(Error::Domain::Service, nameTakenCode,
                 QStringLiteral("Ya existe «%1» en esta carpeta: no se ha cambiado el nombre.")
                     .arg(RemoteName::displayed(name)));
}

bool isNoSuchEntry(const Error &error)
{
    // The domain matters: code 2 in the Service domain is an invalid name.
    return error.domain() == Error::Domain::Sftp && error.code() == noSuchFile;
}

} // namespace ServiceError
