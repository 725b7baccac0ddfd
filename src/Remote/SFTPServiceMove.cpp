// SFTPService: moving entries into another folder of the same server.
#include "SFTPService.h"
#include "Services/RemoteMove.h"
#include "Services/RemotePath.h"
#include "Services/ServiceConnection.h"
#include "Services/ServiceError.h"

QFuture<Outcome<void>> SFTPService::move(const QList<RemoteItem> &items, const QString &into,
                                         const QSet<QString> &replacing)
{
    const std::shared_ptr<ServiceConnection> connection = current();
    if (!connection)
        return QtFuture::makeReadyFuture(Outcome<void>(ServiceError::notConnected()));
    // Only the paths travel to the connection's thread, in the order given, which decides what has
    // already moved when a failure stops the run.
    QStringList paths;
    for (const RemoteItem &item : items)
        paths << item.path();
    // The destination is normalised while the request is built, before it is queued; the replacing
    // set is passed on exactly as the caller gave it.
    return connection->run<void>(
        [paths, into = RemotePath::normalise(into), replacing](SshClient *client) -> Outcome<void> {
            if (!client || !client->isSftpOpen())
                return ServiceError::notConnected();
            return RemoteMove::run(*client, paths, into, replacing);
        });
}
