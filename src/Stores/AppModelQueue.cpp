// AppModel: the transfer queue, one job after another.
#include "AppModel.h"
#include "Models/Identifier.h"
#include "Models/RemoteName.h"
#include "Platform/FilePanels.h"
#include "Platform/Workspace.h"
#include "Services/LocalFile.h"
#include "Services/SFTPService.h"
#include "Transfers/TransferQueue.h"
#include "Transfers/TransferRecords.h"

#include <QFileInfo>
#include <QLocale>

// Runs queued transfers one at a time over the current connection and decides what is kept of
// them. A request becomes a row in enqueue, startNextTransfer hands a waiting row for the
// connected server to an upload or download, and finishRunning settles its state and schedules the
// next look at the queue. m_runningTransfer ties these steps together: while it is set no other
// job starts. Jobs left by an earlier run stay outside the queue until they are resumed, but are
// saved along with it.
void AppModel::enqueue(const TransferRequest &request, const QString &name)
{
    QueuedTransfer row;
    row.id = Identifier::make();
    row.request = request;
    row.name = name;
    row.server = m_connectedServer;
    row.profileID = m_connectedProfileID.value_or(QUuid());
    row.totalBytes = request.toFile ? request.entries.first().size : std::optional<quint64>();
    // A row has one of the two progress objects, and later code tells a file from a folder by
    // which is set. Copies of the row share that object.
    if (row.isSingleFile())
        row.partial = std::make_shared<PartialFile>();
    else
        row.partialFolder = std::make_shared<PartialFolder>();
    m_transfers->add(row);
    startNextTransfer();
}

// Can be called at any moment: it changes nothing while a job runs, the connection is down or no
// row waits for this server.
void AppModel::startNextTransfer()
{
    // One job at a time, and only on a connection to its own server.
    if (m_runningTransfer || m_activity || !m_connectionState.isConnected())
        return;
    const std::optional<QUuid> next = m_transfers->nextFor(m_connectedServer);
    if (!next)
        return;
    // A copy, because the row in the queue changes state below while the request is still needed.
    const QueuedTransfer row = *m_transfers->find(*next);
    m_runningTransfer = row.id;
    m_runningSerial = m_connectionSerial;
    // Read before the transfer starts: from then on only its reports say when it may be.
    m_runningPartialSeen =
        row.partial ? std::optional<PartialFile>(*row.partial) : std::optional<PartialFile>();
    // Back to zero, so that the note finishRunning writes does not repeat a count from an earlier
    // run.
    if (row.partialFolder)
        row.partialFolder->setKept(0, 0);
    // Empty for a download, so relistTarget does not take it for the folder on screen.
    m_runningTarget =
        row.request.direction == Direction::upload ? row.request.remoteFolder : QString();
    // m_runningTransfer is already set, so a call that comes back into startNextTransfer from here
    // returns at once.
    m_transfers->setState(row.id, QueuedTransfer::State::preparing);
    if (row.request.direction == Direction::upload)
        runUpload(row.request);
    else
        runDownload(row.request);
}

void AppModel::finishRunning(QueuedTransfer::State state, const QString &message)
{
    // Taken and cleared in one step: a second report of the same end finds no job and does
    // nothing.
    const std::optional<QUuid> ended = std::exchange(m_runningTransfer, std::nullopt);
    if (!ended)
        return;
    // Its connection was left on purpose: it goes on from what it kept at the next one.
    if (std::exchange(m_interrupted, std::nullopt) == ended &&
        state != QueuedTransfer::State::completed) {
        // The message is dropped and no next start is scheduled, since the connection is going
        // away. A job that completed despite the interruption skips this branch and ends as
        // completed.
        m_transfers->setState(*ended, QueuedTransfer::State::queued);
        return;
    }
    // What the row says beside its state: where a resumed run began, and what it could not do.
    QStringList notes;
    // With one decimal in powers of 1000: 1500000 bytes read as 1.5 MB, with the decimal sign of
    // the locale.
    const auto resumedFrom = [](quint64 bytes) {
        return QStringLiteral("continuada desde %1")
            .arg(QLocale().formattedDataSize(qint64(bytes), 1, QLocale::DataSizeSIFormat));
    };
    // A restart wins over a resume point, as nothing of the earlier part was used. Only a row
    // without a single-file partial looks at the folder's count.
    if (const QueuedTransfer *row = m_transfers->find(*ended); row && row->partial) {
        if (row->partial->restarted)
            notes << QStringLiteral("el original cambió: se transfirió entero de nuevo");
        else if (row->partial->resumedFrom > 0)
            notes << resumedFrom(row->partial->resumedFrom);
    } else if (row && row->partialFolder && row->partialFolder->bytesKept() > 0) {
        notes << resumedFrom(row->partialFolder->bytesKept());
    }
    if (state == QueuedTransfer::State::completed) {
        if (m_cancel && m_cancel->timesRefused())
            notes << QStringLiteral("la fecha de modificación no se conservó");
        // For a completed job the message is a remark and joins the notes; for any other end it
        // goes with the state, below.
        if (!message.isEmpty())
            notes << message;
        m_transfers->setState(*ended, state);
    } else {
        m_transfers->setState(*ended, state, message);
    }
    // Set even when there are no notes, so that an earlier run's note does not stay on the row.
    m_transfers->setNote(*ended, notes.join(QStringLiteral("; ")));
    // After what follows the end of this one (its status, its relisting) has been said.
    QMetaObject::invokeMethod(this, &AppModel::startNextTransfer, Qt::QueuedConnection);
}

void AppModel::relistTarget(QString status)
{
    if (m_runningTarget != m_currentPath || !m_connectionState.isConnected()) {
        if (!status.isEmpty())
            setStatus(status);
        return;
    }
    // The status comes after the listing because load writes status lines of its own, which would
    // cover it.
    load(m_currentPath, false).then(this, [this, status] {
        if (!status.isEmpty())
            setStatus(status);
    });
}

// The flag narrows only the waiting rows; the running and reconnecting ones are listed either way.
QStringList AppModel::transferWork(bool thisServer) const
{
    QStringList lines;
    if (m_activity)
        lines << QStringLiteral("%1 en curso: %2")
                     .arg(m_activity->direction == Direction::upload ? QStringLiteral("Subida")
                                                                     : QStringLiteral("Descarga"),
                          RemoteName::displayed(m_activity->name));
    QStringList waiting;
    for (const QueuedTransfer &row : m_transfers->rows()) {
        if (row.state == QueuedTransfer::State::reconnecting)
            lines << QStringLiteral("Reconectando: %1").arg(RemoteName::displayed(row.name));
        else if (row.isWaiting() && (!thisServer || row.server == m_connectedServer))
            waiting << RemoteName::displayed(row.name);
    }
    // The first few by name, the rest counted: a long queue must not make the question tall.
    constexpr qsizetype named = 5;
    // Seven waiting jobs give five names and " y 2 más"; five give the names alone.
    if (!waiting.isEmpty())
        lines << QStringLiteral("En cola: %1%2")
                     .arg(waiting.mid(0, named).join(QStringLiteral(", ")),
                          waiting.size() > named
                              ? QStringLiteral(" y %1 más").arg(waiting.size() - named)
                              : QString());
    return lines;
}

void AppModel::askToDisconnect()
{
    // Only waiting jobs of this server count, as those of others do not depend on this connection.
    // With no work there is no question.
    const QStringList work = transferWork(true);
    if (!work.isEmpty() && !m_deps.panels.confirmLeaveTransfers(work, false))
        return;
    disconnect();
}

// Only marks the job, so it must come before the job's end is reported: finishRunning then puts
// the row back to waiting.
void AppModel::interruptTransfers()
{
    if (m_runningTransfer)
        m_interrupted = m_runningTransfer;
}

void AppModel::cancelQueued(const QUuid &id)
{
    const QueuedTransfer *row = m_transfers->find(id);
    if (!row)
        return;
    // The row's state is not set here; the running job is told to stop instead.
    if (row->isRunning() && m_runningTransfer == id)
        return cancelTransfer();
    if (row->state == QueuedTransfer::State::reconnecting && m_reconnect &&
        m_reconnect->row == id) {
        // Dropped along with the row's wait, so that no attempt is left pending for a cancelled
        // job.
        m_reconnect.reset();
        m_transfers->setState(id, QueuedTransfer::State::cancelled);
        return;
    }
    // Rows that have already ended keep their state.
    if (row->isWaiting())
        m_transfers->setState(id, QueuedTransfer::State::cancelled);
}

void AppModel::retryTransfer(const QUuid &id)
{
    // If another job is running, the requeued row simply waits its turn.
    if (m_transfers->requeue(id))
        startNextTransfer();
}

void AppModel::showTransferred(const QUuid &id)
{
    const QueuedTransfer *row = m_transfers->find(id);
    // The row may have been cleared meanwhile, and only a completed download has its whole result
    // at the local path.
    if (!row || row->state != QueuedTransfer::State::completed ||
        row->request.direction != Direction::download)
        return;
    m_deps.workspace.showInFileBrowser(row->request.local);
}

// Shares the row's own progress object with the caller; null when no job runs, its row is gone or
// it is a folder job.
std::shared_ptr<PartialFile> AppModel::runningPartial() const
{
    const QueuedTransfer *row = m_runningTransfer ? m_transfers->find(*m_runningTransfer) : nullptr;
    return row ? row->partial : nullptr;
}

void AppModel::forgetPartials(const QueuedTransfer &row)
{
    for (const auto &[target, path] : row.partialPaths()) {
        // A download's leftovers are local files. An upload's lie on the server: deleted now if
        // this connection leads there, otherwise noted with the service under that server.
        if (row.request.direction == Direction::download)
            LocalFile::removeQuietly(path);
        else if (row.server == m_connectedServer && m_connectionState.isConnected())
            (void)m_deps.service.deleteItem(
                RemoteItem{QFileInfo(path).fileName(), path, false, {}, {}});
        else
            m_deps.service.forgetPartialUpload(row.server, path, target);
    }
}

// The folder counterpart of runningPartial; null for a single file.
std::shared_ptr<PartialFolder> AppModel::runningPartialFolder() const
{
    const QueuedTransfer *row = m_runningTransfer ? m_transfers->find(*m_runningTransfer) : nullptr;
    return row ? row->partialFolder : nullptr;
}

void AppModel::clearFinishedTransfers()
{
    // What cut jobs kept to go on from goes with their rows.
    for (const QueuedTransfer &row : m_transfers->rows())
        if (row.isFinished())
            forgetPartials(row);
    m_transfers->clearFinished();
}

void AppModel::saveTransferRecords()
{
    // Jobs not in the queue are added first, or a save made before the user answers would leave
    // them out.
    QList<QueuedTransfer> jobs = m_unfinished + m_postponed;
    // Failed jobs that kept what arrived can still go on from it.
    for (const QueuedTransfer &row : m_transfers->rows()) {
        // With no job running the empty optional equals no id, so every row takes the other
        // branch.
        if (row.id == m_runningTransfer) {
            QueuedTransfer running = row;
            // The running job is saved with a copy of the progress last seen, not the live object;
            // the change is made on a copy of the row, so the queue keeps its own pointer.
            running.partial = m_runningPartialSeen
                                  ? std::make_shared<PartialFile>(*m_runningPartialSeen)
                                  : nullptr;
            jobs << running;
        } else if (!row.isFinished() ||
                   (row.state == QueuedTransfer::State::failed && row.hasKeptProgress())) {
            jobs << row;
        }
    }
    (void)m_records->save(jobs);
}

void AppModel::findUnfinishedTransfers()
{
    QList<QueuedTransfer> found = m_records->load();
    if (found.isEmpty())
        return;
    assign(m_unfinished, found, &AppModel::unfinishedTransfersChanged);
}

void AppModel::resumeUnfinishedTransfers()
{
    // Emptied before the signal, so listeners already see no unfinished jobs.
    const QList<QueuedTransfer> jobs = std::exchange(m_unfinished, {});
    emit unfinishedTransfersChanged();
    for (const QueuedTransfer &job : jobs)
        m_transfers->add(job);
    if (jobs.isEmpty())
        return;
    // While still connecting, this call starts nothing and the jobs stay waiting in the queue.
    if (m_connectionState.isConnected() || m_connectionState.isConnecting()) {
        startNextTransfer();
        return;
    }
    // Only the first job's server is connected to; jobs of other servers wait for theirs. If its
    // profile was deleted, no connection is tried and the jobs stay queued.
    const auto saved = std::find_if(m_profiles.cbegin(), m_profiles.cend(),
                                    [&](const auto &p) { return p.id == jobs.first().profileID; });
    if (saved != m_profiles.cend())
        connectSaved(*saved);
}

void AppModel::discardUnfinishedTransfers()
{
    for (const QueuedTransfer &job : std::exchange(m_unfinished, {}))
        forgetPartials(job);
    emit unfinishedTransfersChanged();
    // Saved after the list was emptied, so the records no longer name these jobs.
    saveTransferRecords();
}

void AppModel::postponeUnfinishedTransfers()
{
    // Kept in the records for the next start, out of the way until then.
    m_postponed += std::exchange(m_unfinished, {});
    // No save is needed: saveTransferRecords writes both lists, so moving jobs between them leaves
    // the records' content the same.
    emit unfinishedTransfersChanged();
}
