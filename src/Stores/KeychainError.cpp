/*
 * Turns a password backend's result code into an Error of the Keychain domain and holds the texts
 * for a missing and a locked keyring.
 */
#include "KeychainError.h"

namespace KeychainError {

Error make(int status, const QString &description)
{
    // A status of 5 without a description reads "Error de Keychain (5)."
    const QString text =
        description.isEmpty() ? QStringLiteral("Error de Keychain (%1).").arg(status) : description;
    return Error(Error::Domain::Keychain, status, text);
}

QString noServiceDescription()
{
    return QStringLiteral(
        "No hay ningún servicio de contraseñas disponible. Inicia el llavero del escritorio "
        "(por ejemplo GNOME Keyring o KWallet) para guardar contraseñas.");
}

QString lockedDescription()
{
    return QStringLiteral(
        "El llavero está bloqueado y no se ha desbloqueado. Desbloquéalo para guardar la "
        "contraseña.");
}

} // namespace KeychainError
