#include "ChunkedTransfer.h"

ChunkedTransfer::ChunkedTransfer(Lane lane, TransferProgress progress,
                                 std::shared_ptr<const TransferCancel> cancel)
    : m_lane(std::move(lane)), m_progress(std::move(progress)), m_cancel(std::move(cancel))
{}

QFuture<Outcome<void>> ChunkedTransfer::begin()
{
    QFuture<Outcome<void>> future = m_promise.future();
    m_promise.start();
    m_lane.post([self = shared_from_this()](SshClient *client) { self->start(client); });
    return future;
}

void ChunkedTransfer::postNextChunk()
{
    m_lane.post([self = shared_from_this()](SshClient *client) { self->transferChunk(client); });
}

void ChunkedTransfer::reportAndContinue(quint64 completed, std::optional<quint64> total)
{
    if (!m_progress) {
        postNextChunk();
        return;
    }
    // The continuation only posts the next chunk, so it may run on whichever thread finishes
    // the report. A report that was cancelled still lets the transfer go on.
    auto self = shared_from_this();
    m_progress(completed, total)
        .then(QtFuture::Launch::Sync, [self] { self->postNextChunk(); })
        .onCanceled([self] { self->postNextChunk(); });
}

Outcome<void> ChunkedTransfer::closeRemote(SshClient *client)
{
    for (const InFlight &chunk : std::exchange(m_inFlight, {}))
        if (client)
            client->abandon(chunk.request);
    const std::optional<SshClient::FileHandle> open = std::exchange(m_remote, std::nullopt);
    if (!client || !open)
        return {};
    return client->closeFile(*open);
}

Outcome<SshClient::Pending> ChunkedTransfer::sendCloseRemote(SshClient &client)
{
    for (const InFlight &chunk : std::exchange(m_inFlight, {}))
        client.abandon(chunk.request);
    return client.sendClose(*std::exchange(m_remote, std::nullopt));
}

void ChunkedTransfer::finish(Outcome<void> result)
{
    m_promise.addResult(std::move(result));
    m_promise.finish();
    // The connection is not needed any more; letting go of it here lets a closed one end.
    m_lane.connection.reset();
}
