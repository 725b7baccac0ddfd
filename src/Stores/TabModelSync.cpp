// TabModel: synchronizations of a local folder with a folder of this tab's server.
#include "AppModel.h"
#include "Services/ServiceError.h"
#include "SyncPairStore.h"
#include "SyncSession.h"
#include "TabModel.h"

QFuture<Outcome<SyncPlan>> TabModel::compareSync(const SyncPair &pair,
                                                 std::shared_ptr<const TransferCancel> cancel,
                                                 std::function<void(const QString &step)> progress)
{
    return SyncSession::compare(m_deps.service, pair, m_app.syncPairs().snapshot(pair.id),
                                std::move(cancel), std::move(progress));
}

void TabModel::applySync(const SyncPlan &plan)
{
    (void)plan;
}

void TabModel::runSync(const QUuid &row, const TransferRequest &request)
{
    (void)request;
    startJob(row, QStringLiteral("Sincronización"), Direction::upload);
    endTransfer(row, ServiceError::notConnected());
}
