/*
 * Maps an errno value to a short Spanish phrase through one switch, with the C library's own text
 * as the fallback; it keeps no state.
 */
#include "SystemError.h"

#include <cerrno>
#include <cstring>

namespace SystemError {

// Takes the value as an argument and does not read errno, so the caller must save it before
// another call can overwrite it.
QString reason(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT:
        return QStringLiteral("no existe el archivo o la carpeta");
    case EACCES:
    case EPERM:
        return QStringLiteral("permiso denegado");
    case ENOSPC:
        return QStringLiteral("no queda espacio en el disco");
    case EDQUOT:
        return QStringLiteral("se ha superado la cuota de disco");
    case EROFS:
        return QStringLiteral("el sistema de archivos es de solo lectura");
    case EISDIR:
        return QStringLiteral("es una carpeta");
    case ENOTDIR:
        return QStringLiteral("una parte de la ruta no es una carpeta");
    case EEXIST:
        return QStringLiteral("ya existe");
    case ENAMETOOLONG:
        return QStringLiteral("el nombre es demasiado largo");
    case EBUSY:
        return QStringLiteral("el archivo o la carpeta está en uso");
    case ETXTBSY:
        return QStringLiteral("el archivo está en uso por un programa");
    case ELOOP:
        return QStringLiteral("demasiados enlaces simbólicos encadenados");
    case EFBIG:
        return QStringLiteral("el archivo es demasiado grande");
    case ENOTEMPTY:
        return QStringLiteral("la carpeta no está vacía");
    // The first is the limit of this process, the second that of the whole system; the user reads
    // the same text for both.
    case EMFILE:
    case ENFILE:
        return QStringLiteral("hay demasiados archivos abiertos");
    case EIO:
        return QStringLiteral("error de entrada/salida del disco");
    case EXDEV:
        return QStringLiteral("no se puede mover entre sistemas de archivos distintos");
    case ENOMEM:
        return QStringLiteral("no queda memoria");
    // strerror() may reuse its buffer, so its text is converted into a QString of its own at once.
    default:
        return QString::fromLocal8Bit(std::strerror(errnoValue));
    }
}

} // namespace SystemError
