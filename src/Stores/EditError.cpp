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

} // namespace EditError
