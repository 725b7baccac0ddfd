// SFTPService: moving entries into another folder of the same server.
#include "SFTPService.h"
#include "Services/ServiceError.h"

QFuture<Outcome<void>> SFTPService::move(const QList<RemoteItem> &items, const QString &into,
                                         const QSet<QString> &replacing)
{
    (void)items;
    (void)into;
    (void)replacing;
    return QtFuture::makeReadyFuture(Outcome<void>(ServiceError::notConnected()));
}
