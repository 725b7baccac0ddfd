#include "SyncSession.h"

#include "Remote/SFTPService.h"
#include "Services/TransferCancel.h"

namespace SyncSession {

QFuture<Outcome<SyncPlan>> compare(SFTPService &service, const SyncPair &pair,
                                   const SyncSnapshot &snapshot,
                                   std::shared_ptr<const TransferCancel> cancel, Progress progress)
{
    (void)service;
    (void)pair;
    (void)snapshot;
    (void)cancel;
    (void)progress;
    return QtFuture::makeReadyFuture(Outcome<SyncPlan>(
        Error(Error::Domain::Service, 0, QStringLiteral("Todavía no disponible."))));
}

} // namespace SyncSession
