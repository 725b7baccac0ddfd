#include "RemoteDigest.h"

#include "SshClient.h"
#include "TransferCancel.h"

namespace RemoteDigest {

Outcome<QHash<QString, QByteArray>> sha256(SshClient &client, const QStringList &paths,
                                           const TransferCancel *cancel)
{
    (void)client;
    (void)paths;
    (void)cancel;
    return Error(Error::Domain::Service, 0, QStringLiteral("Todavía no disponible."));
}

} // namespace RemoteDigest
