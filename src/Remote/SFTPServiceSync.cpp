// SFTPService: what a synchronization asks of the server.
#include "Models/SyncExclusions.h"
#include "SFTPService.h"
#include "Services/RemoteDigest.h"
#include "Services/RemoteTreeScan.h"
#include "Services/ServiceConnection.h"
#include "Services/ServiceError.h"
#include "Transfers/SyncJob.h"

// Reads the folder's tree in a job handed to the connection. The job may run after this call has
// returned, so it holds its own copies of the folder and the exclusions and a share in the cancel
// flag.
QFuture<Outcome<SyncTree>> SFTPService::scanTree(const QString &folder,
                                                 const SyncExclusions &exclusions,
                                                 std::shared_ptr<const TransferCancel> cancel)
{
    const std::shared_ptr<ServiceConnection> connection = current();
    // Without a connection the caller still gets a finished future with the error, so it handles
    // both failures the same way.
    if (!connection)
        return QtFuture::makeReadyFuture(Outcome<SyncTree>(ServiceError::notConnected()));
    return connection->run<SyncTree>(
        [folder, exclusions, cancel = std::move(cancel)](SshClient *client) -> Outcome<SyncTree> {
            // Asked again when the job runs: the client or its SFTP channel may have gone since
            // the job was handed over.
            if (!client || !client->isSftpOpen())
                return ServiceError::notConnected();
            return RemoteTreeScan::scan(*client, folder, exclusions, cancel.get());
        });
}

QFuture<Outcome<QHash<QString, QByteArray>>>
SFTPService::digests(const QStringList &paths, std::shared_ptr<const TransferCancel> cancel)
{
    using Digests = QHash<QString, QByteArray>;
    const std::shared_ptr<ServiceConnection> connection = current();
    if (!connection)
        return QtFuture::makeReadyFuture(Outcome<Digests>(ServiceError::notConnected()));
    // As in scanTree, the captured shared pointer keeps the flag alive for as long as the job uses
    // the bare pointer taken from it.
    return connection->run<Digests>(
        [paths, cancel = std::move(cancel)](SshClient *client) -> Outcome<Digests> {
            if (!client || !client->isSftpOpen())
                return ServiceError::notConnected();
            return RemoteDigest::sha256(*client, paths, cancel.get());
        });
}

QFuture<Outcome<SyncResult>> SFTPService::synchronize(const SyncWork &work, TreeProgress progress,
                                                      std::shared_ptr<const TransferCancel> cancel,
                                                      std::shared_ptr<PartialFolder> partials)
{
    (void)work;
    (void)progress;
    (void)cancel;
    (void)partials;
    return QtFuture::makeReadyFuture(Outcome<SyncResult>(ServiceError::notConnected()));
}
