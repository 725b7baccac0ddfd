// TabModel: synchronizations of a local folder with a folder of this tab's server.
#include "AppModel.h"
#include "KeepUpdated.h"
#include "Platform/Clock.h"
#include "Remote/SFTPService.h"
#include "Services/ServiceError.h"
#include "SyncPairStore.h"
#include "SyncRunReport.h"
#include "SyncSession.h"
#include "TabModel.h"
#include "Transfers/TransferQueue.h"

#include <QDateTime>

QFuture<Outcome<SyncPlan>> TabModel::compareSync(const SyncPair &pair,
                                                 std::shared_ptr<const TransferCancel> cancel,
                                                 std::function<void(const QString &step)> progress)
{
    return SyncSession::compare(m_deps.service, pair, m_app.syncPairs().snapshot(pair.id),
                                std::move(cancel), std::move(progress), this);
}

void TabModel::applySync(const SyncPlan &plan)
{
    // What the comparison found equal is known now, whatever becomes of the run: saved at once,
    // the run's own findings are merged into it when it ends, on whichever tab runs it.
    m_app.syncPairs().saveSnapshot(plan.pair.id, plan.snapshot);
    TransferRequest request;
    request.direction = Direction::upload;
    request.sync = true;
    request.syncPairID = plan.pair.id;
    request.syncWork = SyncWork::fromPlan(plan);
    request.local = plan.pair.localFolder;
    request.remoteFolder = plan.pair.remoteFolder;
    enqueue(request, QStringLiteral("Sincronización: %1").arg(plan.pair.title()));
}

void TabModel::runSync(const QUuid &row, const TransferRequest &request)
{
    const QueuedTransfer *queued = transfers().find(row);
    startJob(row, queued ? queued->name : QStringLiteral("Sincronización"), Direction::upload);
    TransferActivity running = *job(row)->activity;
    running.preparing = false;
    running.totalBytes = 0;
    running.filesDone = 0;
    running.filesTotal = 0;
    setJobActivity(row, running);
    m_deps.service
        .synchronize(request.syncWork, jobReporter(row, Direction::upload), job(row)->cancel,
                     runningPartialFolder(row))
        .then(this, [this, row, request](const Outcome<SyncResult> &result) {
            if (!job(row))
                return;
            const QString shown = m_currentPath.startsWith(request.remoteFolder)
                                      ? m_currentPath
                                      : request.remoteFolder;
            if (!result) {
                endTransfer(row, result.error());
                return relistTarget(shown, m_status);
            }
            SyncPairStore &pairs = m_app.syncPairs();
            SyncSnapshot snapshot = pairs.snapshot(request.syncPairID);
            result.value().applyTo(snapshot);
            pairs.saveSnapshot(request.syncPairID, snapshot);
            if (std::optional<SyncPair> pair = pairs.find(request.syncPairID)) {
                pair->lastRun = QDateTime::fromMSecsSinceEpoch(
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        m_deps.clock.now().time_since_epoch())
                        .count(),
                    Qt::UTC);
                pairs.save(*pair);
            }
            setJobActivity(row, std::nullopt);
            const QString done = doneStatus(row, SyncRunReport::status(result.value()));
            setStatus(done);
            const QString told = SyncRunReport::told(result.value(), request.syncWork);
            emit syncEnded(row, request.syncPairID, result.value());
            finishRunning(row, QueuedTransfer::State::completed, told);
            // The alert first: the relisting says what went once it has the folder. A pair kept
            // up to date tells its conflicts in its own line, as edits do, never in an alert.
            if (!told.isEmpty() && !m_app.keepUpdated().isOn(request.syncPairID))
                present(Error(Error::Domain::File, 0, told));
            relistTarget(shown, done);
        });
}
