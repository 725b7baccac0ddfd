#include "LocalDigest.h"

#include "TransferCancel.h"

namespace LocalDigest {

Outcome<QByteArray> sha256(const QString &path, const TransferCancel *cancel)
{
    (void)path;
    (void)cancel;
    return Error(Error::Domain::File, 0, QStringLiteral("Todavía no disponible."));
}

} // namespace LocalDigest
