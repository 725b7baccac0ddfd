#include "RemoteTreeScan.h"

#include "Models/SyncExclusions.h"
#include "SshClient.h"
#include "TransferCancel.h"

namespace RemoteTreeScan {

Outcome<SyncTree> scan(SshClient &client, const QString &top, const SyncExclusions &exclusions,
                       const TransferCancel *cancel)
{
    (void)client;
    (void)top;
    (void)exclusions;
    (void)cancel;
    return Error(Error::Domain::Service, 0, QStringLiteral("Todavía no disponible."));
}

} // namespace RemoteTreeScan
