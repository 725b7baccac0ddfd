/*
 * Builds the errors of remote editing, with Spanish texts for the user, and tells them apart again
 * by domain and code, so no caller has to compare texts.
 */
#include "EditError.h"

namespace EditError {

Error noEditor()
{
    return Error(Error::Domain::Edit, static_cast<int>(Case::noEditor),
                 QStringLiteral("Selecciona un editor externo."));
}

Error wrongServer()
{
    return Error(Error::Domain::Edit, static_cast<int>(Case::wrongServer),
                 QStringLiteral("Reconecta al servidor original para subir los cambios. La copia "
                                "local se conserva."));
}

Error remoteChanged(const QString &name)
{
    return Error(Error::Domain::Edit, static_cast<int>(Case::remoteChanged),
                 QStringLiteral("«%1» ha cambiado en el servidor desde que lo abriste").arg(name));
}

Error nameTaken(const QString &name)
{
    return Error(
        Error::Domain::Edit, static_cast<int>(Case::nameTaken),
        QStringLiteral("Ya existe «%1» en la carpeta del servidor: elige otro nombre.").arg(name));
}

bool is(const Error &error, Case which)
{
    // Both parts are compared because codes are plain numbers that another domain may use too: 3
    // means remoteChanged only within Edit.
    return error.domain() == Error::Domain::Edit && error.code() == static_cast<int>(which);
}

} // namespace EditError
