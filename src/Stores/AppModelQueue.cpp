// AppModel: the transfer queue, one job after another.
#include "AppModel.h"
#include "Models/Identifier.h"
#include "Platform/Workspace.h"
#include "Services/SFTPService.h"
#include "Transfers/TransferQueue.h"

#include <QFileInfo>

void AppModel::enqueue(const TransferRequest &request, const QString &name)
{
    QueuedTransfer row;
    row.id = Identifier::make();
    row.request = request;
    row.name = name;
    row.server = m_connectedServer;
    row.totalBytes = request.toFile ? request.entries.first().size : std::optional<quint64>();
    m_transfers->add(row);
    startNextTransfer();
}

void AppModel::startNextTransfer()
{
    // One job at a time, and only on a connection to its own server.
    if (m_runningTransfer || m_activity || !m_connectionState.isConnected())
        return;
    const std::optional<QUuid> next = m_transfers->nextFor(m_connectedServer);
    if (!next)
        return;
    const QueuedTransfer row = *m_transfers->find(*next);
    m_runningTransfer = row.id;
    m_runningTarget =
        row.request.direction == Direction::upload ? row.request.remoteFolder : QString();
    m_transfers->setState(row.id, QueuedTransfer::State::preparing);
    if (row.request.direction == Direction::upload)
        runUpload(row.request);
    else
        runDownload(row.request);
}

void AppModel::finishRunning(QueuedTransfer::State state, const QString &message)
{
    const std::optional<QUuid> ended = std::exchange(m_runningTransfer, std::nullopt);
    if (!ended)
        return;
    if (state == QueuedTransfer::State::completed) {
        m_transfers->setState(*ended, state);
        if (m_cancel && m_cancel->timesRefused())
            m_transfers->setNote(*ended, QStringLiteral("La fecha de modificación no se conservó"));
        if (!message.isEmpty())
            m_transfers->setNote(*ended, message);
    } else {
        m_transfers->setState(*ended, state, message);
    }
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
    load(m_currentPath, false).then(this, [this, status] {
        if (!status.isEmpty())
            setStatus(status);
    });
}

void AppModel::cancelQueued(const QUuid &id)
{
    const QueuedTransfer *row = m_transfers->find(id);
    if (!row)
        return;
    if (row->isRunning() && m_runningTransfer == id)
        return cancelTransfer();
    if (row->isWaiting())
        m_transfers->setState(id, QueuedTransfer::State::cancelled);
}

void AppModel::retryTransfer(const QUuid &id)
{
    if (m_transfers->requeue(id))
        startNextTransfer();
}

void AppModel::showTransferred(const QUuid &id)
{
    const QueuedTransfer *row = m_transfers->find(id);
    if (!row || row->state != QueuedTransfer::State::completed ||
        row->request.direction != Direction::download)
        return;
    m_deps.workspace.showInFileBrowser(row->request.local);
}

void AppModel::clearFinishedTransfers()
{
    m_transfers->clearFinished();
}
