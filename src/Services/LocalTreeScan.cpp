#include "LocalTreeScan.h"

#include "Models/SyncExclusions.h"
#include "TransferCancel.h"

namespace LocalTreeScan {

Outcome<SyncTree> scan(const QString &top, const SyncExclusions &exclusions,
                       const TransferCancel *cancel)
{
    (void)top;
    (void)exclusions;
    (void)cancel;
    return Error(Error::Domain::File, 0, QStringLiteral("Todavía no disponible."));
}

} // namespace LocalTreeScan
