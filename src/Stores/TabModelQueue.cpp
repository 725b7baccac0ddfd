// TabModel: the transfer queue, one job after another.
#include "AppModel.h"
#include "Models/Identifier.h"
#include "Models/RemoteName.h"
#include "Platform/FilePanels.h"
#include "Platform/Workspace.h"
#include "Services/LocalFile.h"
#include "Services/SFTPService.h"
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
    // One job at a time, and only on a connection to its own server.
    if (m_runningTransfer || m_activity || !m_connectionState.isConnected())
        return;
    const std::optional<QUuid> next = transfers().nextFor(m_connectedServer);
    if (!next)
        return;
    const QueuedTransfer row = *transfers().find(*next);
    m_runningTransfer = row.id;
    m_runningSerial = m_connectionSerial;
    // Read before the transfer starts: from then on only its reports say when it may be.
    m_runningPartialSeen =
        row.partial ? std::optional<PartialFile>(*row.partial) : std::optional<PartialFile>();
    if (row.partialFolder)
        row.partialFolder->setKept(0, 0);
    m_runningTarget =
        row.request.direction == Direction::upload ? row.request.remoteFolder : QString();
    transfers().setState(row.id, QueuedTransfer::State::preparing);
    if (row.request.direction == Direction::upload)
        runUpload(row.request);
    else
        runDownload(row.request);
}

void TabModel::finishRunning(QueuedTransfer::State state, const QString &message)
{
    const std::optional<QUuid> ended = std::exchange(m_runningTransfer, std::nullopt);
    if (!ended)
        return;
    // Its connection was left on purpose: it goes on from what it kept at the next one.
    if (std::exchange(m_interrupted, std::nullopt) == ended &&
        state != QueuedTransfer::State::completed) {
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
        if (m_cancel && m_cancel->timesRefused())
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

void TabModel::relistTarget(QString status)
{
    if (m_runningTarget != m_currentPath || !m_connectionState.isConnected()) {
        if (!status.isEmpty())
            setStatus(status);
        return;
    }
    load(m_currentPath, false).then(this, [this, status] {
        if (!status.isEmpty())
            setStatus(status);
    });
}

QString TabModel::activityLine() const
{
    if (!m_activity)
        return {};
    return QStringLiteral("%1 en curso: %2")
        .arg(m_activity->direction == Direction::upload ? QStringLiteral("Subida")
                                                        : QStringLiteral("Descarga"),
             RemoteName::displayed(m_activity->name));
}

QStringList TabModel::transferWork(bool thisServer) const
{
    QStringList lines;
    if (m_activity)
        lines << activityLine();
    return lines + transfers().waitingLines(thisServer ? m_connectedServer : QString());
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
    if (m_runningTransfer)
        m_interrupted = m_runningTransfer;
}

void TabModel::cancelQueued(const QUuid &id)
{
    const QueuedTransfer *row = transfers().find(id);
    if (!row)
        return;
    if (row->isRunning() && m_runningTransfer == id)
        return cancelTransfer();
    if (row->state == QueuedTransfer::State::reconnecting && m_reconnect &&
        m_reconnect->row == id) {
        m_reconnect.reset();
        transfers().setState(id, QueuedTransfer::State::cancelled);
        return;
    }
    if (row->isWaiting())
        transfers().setState(id, QueuedTransfer::State::cancelled);
}

std::shared_ptr<PartialFile> TabModel::runningPartial() const
{
    const QueuedTransfer *row = m_runningTransfer ? transfers().find(*m_runningTransfer) : nullptr;
    return row ? row->partial : nullptr;
}

void TabModel::forgetPartials(const QueuedTransfer &row)
{
    for (const auto &[target, path] : row.partialPaths()) {
        if (row.request.direction == Direction::download)
            LocalFile::removeQuietly(path);
        else if (row.server == m_connectedServer && m_connectionState.isConnected())
            (void)m_deps.service.deleteItem(
                RemoteItem{QFileInfo(path).fileName(), path, false, {}, {}});
        else
            m_deps.service.forgetPartialUpload(row.server, path, target);
    }
}

std::shared_ptr<PartialFolder> TabModel::runningPartialFolder() const
{
    const QueuedTransfer *row = m_runningTransfer ? transfers().find(*m_runningTransfer) : nullptr;
    return row ? row->partialFolder : nullptr;
}

std::optional<QueuedTransfer> TabModel::runningRecord() const
{
    const QueuedTransfer *row = m_runningTransfer ? transfers().find(*m_runningTransfer) : nullptr;
    if (!row)
        return std::nullopt;
    QueuedTransfer running = *row;
    running.partial =
        m_runningPartialSeen ? std::make_shared<PartialFile>(*m_runningPartialSeen) : nullptr;
    return running;
}
