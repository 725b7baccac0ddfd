#pragma once

#include "Models/Outcome.h"
#include "ServiceConnection.h"
#include "TransferProgress.h"

#include <QFuture>
#include <QPromise>
#include <functional>
#include <memory>

// What uploads and downloads share: one chunk per job on the connection's I/O thread, the
// progress report awaited between chunks (other requests run meanwhile), and one result.
class ChunkedTransfer : public std::enable_shared_from_this<ChunkedTransfer>
{
public:
    Q_DISABLE_COPY_MOVE(ChunkedTransfer)
    virtual ~ChunkedTransfer() = default;

protected:
    ChunkedTransfer(std::shared_ptr<ServiceConnection> connection, TransferProgress progress);

    QFuture<Outcome<void>> begin();
    // Runs on the I/O thread: the first step, then one call per chunk.
    virtual void start(SshClient *client) = 0;
    virtual void transferChunk(SshClient *client) = 0;

    // Reports progress, then asks for the next chunk once the report has been taken in.
    void reportAndContinue(quint64 completed, std::optional<quint64> total);
    void finish(Outcome<void> result);
    // Closes the remote file if it is open. Without a client the connection is gone, and the
    // handle with it.
    Outcome<void> closeRemote(SshClient *client);

    std::optional<SshClient::FileHandle> m_remote;

private:
    void postNextChunk();

    std::shared_ptr<ServiceConnection> m_connection;
    TransferProgress m_progress;
    QPromise<Outcome<void>> m_promise;
};
