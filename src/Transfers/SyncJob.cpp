#include "SyncJob.h"

#include "Models/PartialFolder.h"
#include "Services/TransferCancel.h"

#include <QtConcurrent>

namespace SyncJob {

QFuture<Outcome<SyncResult>> start(std::vector<Lane> lanes, SyncWork work, TreeProgress progress,
                                   std::shared_ptr<const TransferCancel> cancel,
                                   std::shared_ptr<PartialFolder> partials)
{
    (void)lanes;
    (void)work;
    (void)progress;
    (void)cancel;
    (void)partials;
    return QtFuture::makeReadyFuture(Outcome<SyncResult>(
        Error(Error::Domain::Service, 0, QStringLiteral("Todavía no disponible."))));
}

} // namespace SyncJob
