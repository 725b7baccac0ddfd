// SFTPService: copies of remote entries, on one server and between two.
#include "SFTPService.h"
#include "Services/ServiceError.h"

QFuture<Outcome<CopyPlan>> SFTPService::planCopy(const QList<CopySource> &sources,
                                                 const QString &into, SFTPService *target,
                                                 std::shared_ptr<const TransferCancel> cancel)
{
    (void)sources;
    (void)into;
    (void)target;
    (void)cancel;
    return QtFuture::makeReadyFuture(Outcome<CopyPlan>(ServiceError::notConnected()));
}

QFuture<Outcome<void>> SFTPService::copy(const CopyPlan &plan, TreeProgress progress,
                                         std::shared_ptr<const TransferCancel> cancel,
                                         std::shared_ptr<PartialFolder> partials,
                                         SFTPService *target)
{
    (void)plan;
    (void)progress;
    (void)cancel;
    (void)partials;
    (void)target;
    return QtFuture::makeReadyFuture(Outcome<void>(ServiceError::notConnected()));
}
