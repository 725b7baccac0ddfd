// TabModel: the transfer queue, as many jobs at once as the preferences say.
#include "AppModel.h"
#include "Models/Identifier.h"
#include "Models/RemoteName.h"
#include "Platform/FilePanels.h"
#include "Platform/Workspace.h"
#include "Remote/SFTPService.h"
#include "Services/LocalFile.h"
#include "TabModel.h"
#include "Transfers/TransferQueue.h"
#include "Transfers/TransferRecords.h"

#include <QFileInfo>
#include <QLocale>

void TabModel::enqueue(const TransferRequest &request, const QString &name)
{
    QueuedTransfer row;
    row.id = Identifier::make();
    row.request = request;
    row.name = name;
    row.server = m_connectedServer;
    row.profileID = m_connectedProfileID.value_or(QUuid());
    row.totalBytes = request.toFile ? request.entries.first().size() : std::optional<quint64>();
    if (row.isSingleFile())
        row.partial = std::make_shared<PartialFile>();
    else
        row.partialFolder = std::make_shared<PartialFolder>();
    transfers().add(row);
    startNextTransfer();
}

void TabModel::startNextTransfer()
{
    // Only on a connection to the job's own server, and never while it is being made again
    // for a job that lost it. Jobs of one connection interleave on its I/O thread, a chunk
    // each in turn.
    while (m_connectionState.isConnected() && !m_reconnect &&
           qsizetype(m_jobs.size()) < m_app.simultaneousTransfers()) {
        const std::optional<QUuid> next = transfers().nextFor(m_connectedServer);
        if (!next)
            return;
        const QueuedTransfer row = *transfers().find(*next);
        RunningJob &running = m_jobs.emplace_back();
        running.row = row.id;
        running.serial = m_connectionSerial;
        // Read before the transfer starts: from then on only its reports say when it may be.
        if (row.partial)
            running.partialSeen = *row.partial;
        if (row.partialFolder)
            row.partialFolder->setKept(0, 0);
        running.target =
            row.request.direction == Direction::upload ? row.request.remoteFolder : QString();
        transfers().setState(row.id, QueuedTransfer::State::preparing);
        if (row.request.sync)
            runSync(row.id, row.request);
        else if (row.request.copy)
            runCopy(row.id, row.request);
        else if (row.request.direction == Direction::upload)
            runUpload(row.id, row.request);
        else
            runDownload(row.id, row.request);
    }
}

void TabModel::finishRunning(const QUuid &id, QueuedTransfer::State state, const QString &message)
{
    const RunningJob *running = job(id);
    if (!running)
        return;
    const std::optional<QUuid> ended = id;
    const bool interrupted = running->interrupted;
    const std::shared_ptr<TransferCancel> cancel = running->cancel;
    const bool shown = running->activity.has_value();
    m_jobs.remove_if([&](const RunningJob &candidate) { return &candidate == running; });
    // Its activity has normally gone already, before the status that says how it ended.
    if (shown)
        showFirstActivity();
    // Its connection was left on purpose: it goes on from what it kept at the next one.
    if (interrupted && state != QueuedTransfer::State::completed) {
        transfers().setState(*ended, QueuedTransfer::State::queued);
        return;
    }
    // What the row says beside its state: where a resumed run began, and what it could not do.
    QStringList notes;
    const auto resumedFrom = [](quint64 bytes) {
        return QStringLiteral("continuada desde %1")
            .arg(QLocale().formattedDataSize(qint64(bytes), 1, QLocale::DataSizeSIFormat));
    };
    if (const QueuedTransfer *row = transfers().find(*ended); row && row->partial) {
        if (row->partial->restarted)
            notes << QStringLiteral("el original cambió: se transfirió entero de nuevo");
        else if (row->partial->resumedFrom > 0)
            notes << resumedFrom(row->partial->resumedFrom);
    } else if (row && row->partialFolder && row->partialFolder->bytesKept() > 0) {
        notes << resumedFrom(row->partialFolder->bytesKept());
    }
    if (state == QueuedTransfer::State::completed) {
        if (cancel && cancel->timesRefused())
            notes << QStringLiteral("la fecha de modificación no se conservó");
        if (!message.isEmpty())
            notes << message;
        transfers().setState(*ended, state);
    } else {
        transfers().setState(*ended, state, message);
    }
    transfers().setNote(*ended, notes.join(QStringLiteral("; ")));
    // After what follows the end of this one (its status, its relisting) has been said.
    QMetaObject::invokeMethod(this, &TabModel::startNextTransfer, Qt::QueuedConnection);
}

void TabModel::relistTarget(const QString &target, QString status)
{
    if (target != m_currentPath || !m_connectionState.isConnected()) {
        if (!status.isEmpty())
            setStatus(status);
        return;
    }
    load(m_currentPath, false).then(this, [this, status] {
        if (!status.isEmpty())
            setStatus(status);
    });
}

QStringList TabModel::activityLines() const
{
    const auto line = [](const TransferActivity &activity) {
        return QStringLiteral("%1 en curso: %2")
            .arg(activity.copy                             ? QStringLiteral("Copia")
                 : activity.direction == Direction::upload ? QStringLiteral("Subida")
                                                           : QStringLiteral("Descarga"),
                 RemoteName::displayed(activity.name));
    };
    QStringList lines;
    for (const RunningJob &running : m_jobs)
        if (running.activity)
            lines << line(*running.activity);
    // An activity set without a job of the queue is still a transfer under way.
    if (lines.isEmpty() && m_activity)
        lines << line(*m_activity);
    return lines;
}

QStringList TabModel::transferWork(bool thisServer) const
{
    return activityLines() + transfers().waitingLines(thisServer ? m_connectedServer : QString());
}

void TabModel::askToDisconnect()
{
    const QStringList work = transferWork(true);
    if (!work.isEmpty() && !m_deps.panels.confirmLeaveTransfers(work, false))
        return;
    disconnect();
}

void TabModel::interruptTransfers()
{
    for (RunningJob &running : m_jobs)
        running.interrupted = true;
}

void TabModel::cancelQueued(const QUuid &id)
{
    const QueuedTransfer *row = transfers().find(id);
    if (!row)
        return;
    if (row->isRunning() && job(id))
        return cancelJob(id);
    if (row->state == QueuedTransfer::State::reconnecting && m_reconnect &&
        m_reconnect->row == id) {
        m_reconnect.reset();
        transfers().setState(id, QueuedTransfer::State::cancelled);
        return;
    }
    if (row->isWaiting())
        transfers().setState(id, QueuedTransfer::State::cancelled);
}

std::shared_ptr<PartialFile> TabModel::runningPartial(const QUuid &id) const
{
    const QueuedTransfer *row = transfers().find(id);
    return row ? row->partial : nullptr;
}

void TabModel::forgetPartials(const QueuedTransfer &row)
{
    for (const auto &[target, path] : row.partialPaths()) {
        // A synchronization writes on both sides; its local targets are marked.
        if (row.request.direction == Direction::download ||
            (row.request.sync && SyncWork::isLocalTarget(target)))
            LocalFile::removeQuietly(path);
        else if (row.server == m_connectedServer && m_connectionState.isConnected())
            (void)m_deps.service.deleteItem(
                RemoteItem{QFileInfo(path).fileName(), path, false, {}, {}});
        else
            m_deps.service.forgetPartialUpload(row.server, path, target);
    }
}

std::shared_ptr<PartialFolder> TabModel::runningPartialFolder(const QUuid &id) const
{
    const QueuedTransfer *row = transfers().find(id);
    return row ? row->partialFolder : nullptr;
}

QList<QueuedTransfer> TabModel::runningRecords() const
{
    QList<QueuedTransfer> records;
    for (const RunningJob &running : m_jobs) {
        const QueuedTransfer *row = transfers().find(running.row);
        if (!row)
            continue;
        QueuedTransfer record = *row;
        record.partial =
            running.partialSeen ? std::make_shared<PartialFile>(*running.partialSeen) : nullptr;
        records << record;
    }
    return records;
}
