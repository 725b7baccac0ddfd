// SFTPService: what a synchronization asks of the server.
#include "Models/SyncExclusions.h"
#include "SFTPService.h"
#include "Services/ServiceError.h"
#include "Transfers/SyncJob.h"

QFuture<Outcome<SyncTree>> SFTPService::scanTree(const QString &folder,
                                                 const SyncExclusions &exclusions,
                                                 std::shared_ptr<const TransferCancel> cancel)
{
    (void)folder;
    (void)exclusions;
    (void)cancel;
    return QtFuture::makeReadyFuture(Outcome<SyncTree>(ServiceError::notConnected()));
}

QFuture<Outcome<QHash<QString, QByteArray>>>
SFTPService::digests(const QStringList &paths, std::shared_ptr<const TransferCancel> cancel)
{
    (void)paths;
    (void)cancel;
    return QtFuture::makeReadyFuture(
        Outcome<QHash<QString, QByteArray>>(ServiceError::notConnected()));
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
