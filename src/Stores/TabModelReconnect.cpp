// TabModel: a job whose connection was lost logs in again by itself and goes on.
#include "AppModel.h"
#include "Services/ServiceError.h"
#include "TabModel.h"
#include "Transfers/TransferQueue.h"

#include <QTimer>

bool TabModel::reconnectAfterLoss(const QUuid &row, const Error &error)
{
    const RunningJob *running = job(row);
    if (!running)
        return false;
    // Another job of the connection is logging in again: this one ends with the old
    // connection, whatever it says (it may end only once the new one is made), and waits for
    // the new one.
    if ((m_reconnect || running->waitsForReconnect) && !ServiceError::isCancelled(error)) {
        m_jobs.remove_if([&](const RunningJob &candidate) { return candidate.row == row; });
        transfers().setState(row, QueuedTransfer::State::queued);
        return true;
    }
    if (!ServiceError::isConnectionLoss(error) || running->serial != m_connectionSerial ||
        !m_connectionState.isConnected() || !m_connectedProfileID)
        return false;
    // Only a saved server: its password (or its keys) are there to log in with again.
    const auto saved =
        std::find_if(m_app.profiles().cbegin(), m_app.profiles().cend(),
                     [&](const ServerProfile &p) { return p.id == *m_connectedProfileID; });
    if (saved == m_app.profiles().cend())
        return false;
    m_jobs.remove_if([&](const RunningJob &candidate) { return candidate.row == row; });
    m_reconnect = Reconnect{row, *saved, m_currentPath};
    for (RunningJob &other : m_jobs)
        other.waitsForReconnect = true;
    setConnectionLost(true);
    setStatus(QStringLiteral("Se ha perdido la conexión. Reconectando…"));
    scheduleReconnect();
    return true;
}

void TabModel::scheduleReconnect()
{
    const int attempt = m_reconnect->attempt;
    transfers().setReconnecting(m_reconnect->row, attempt + 1);
    QTimer::singleShot(m_deps.reconnectDelays.at(std::size_t(attempt)), this,
                       [this, serial = m_connectionSerial, attempt] {
                           // The user connected elsewhere or cancelled meanwhile.
                           if (!m_reconnect || m_reconnect->attempt != attempt ||
                               serial != m_connectionSerial)
                               return;
                           m_reconnecting = true;
                           connectSaved(m_reconnect->profile);
                           m_reconnecting = false;
                       });
}

void TabModel::reconnected()
{
    const Reconnect done = *std::exchange(m_reconnect, std::nullopt);
    // First in the queue again: it goes on from what it had sent.
    transfers().setState(done.row, QueuedTransfer::State::queued);
    load(done.folder, false);
    startNextTransfer();
}

void TabModel::reconnectFailed(const Error &error)
{
    // A question the user already answered (or refused) is not put again and again.
    if (m_reconnect->asked || ServiceError::isCancelled(error) ||
        m_reconnect->attempt + 1 >= QueuedTransfer::reconnectAttempts) {
        const QUuid row = std::exchange(m_reconnect, std::nullopt)->row;
        transfers().setState(row, QueuedTransfer::State::failed, error.description());
        if (!m_app.transferPanelShown())
            return present(error);
        return setStatus(QStringLiteral("No se ha podido reconectar."));
    }
    ++m_reconnect->attempt;
    scheduleReconnect();
}

void TabModel::abandonReconnect()
{
    if (!m_reconnect || m_reconnecting)
        return;
    // Waiting for its server, as any other job.
    transfers().setState(std::exchange(m_reconnect, std::nullopt)->row,
                         QueuedTransfer::State::queued);
}
