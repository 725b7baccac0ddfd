#pragma once

#include "Lane.h"
#include "Models/Outcome.h"
#include "Services/TransferCancel.h"
#include "TransferProgress.h"

#include <QFuture>
#include <QPromise>
#include <deque>
#include <functional>
#include <memory>

// What uploads and downloads share. Several chunks are on their way at once (a window of
// reads or writes, bounded in bytes); their answers are taken in order, one per job on the
// connection's I/O thread, with the progress report awaited between them so that other
// requests run meanwhile. One result at the end.
class ChunkedTransfer : public std::enable_shared_from_this<ChunkedTransfer>
{
public:
    // The bytes one read or write asks for.
    static constexpr qint64 chunkSize = 262144;

    Q_DISABLE_COPY_MOVE(ChunkedTransfer)
    virtual ~ChunkedTransfer() = default;

protected:
    ChunkedTransfer(Lane lane, TransferProgress progress,
                    std::shared_ptr<const TransferCancel> cancel);

    QFuture<Outcome<void>> begin();
    // Runs on the I/O thread: the first step, then one call per chunk.
    virtual void start(SshClient *client) = 0;
    virtual void transferChunk(SshClient *client) = 0;

    bool isCancelled() const { return m_cancel && m_cancel->isCancelled(); }
    // Until the transfer finishes.
    ServiceConnection &connection() const { return *m_lane.connection; }
    void markWritingInPlace() const
    {
        if (m_cancel)
            m_cancel->markWritingInPlace();
    }
    void markTimesRefused() const
    {
        if (m_cancel)
            m_cancel->markTimesRefused();
    }
    // Runs `step` of the transfer as the connection's next job: a request sent in one job is
    // received in the next, so the requests of other transfers go out in between.
    template <typename T> void postStep(void (T::*step)(SshClient *client))
    {
        m_lane.post([self = shared_from_this(), step](SshClient *client) {
            (static_cast<T &>(*self).*step)(client);
        });
    }
    // Reports progress, then asks for the next chunk once the report has been taken in.
    void reportAndContinue(quint64 completed, std::optional<quint64> total);
    void finish(Outcome<void> result);
    // Drops the answers of every chunk on its way, then closes the remote file if it is open.
    // Without a client the connection is gone, and the handle with it.
    Outcome<void> closeRemote(SshClient *client);
    // The same at the end of a transfer, without waiting: gives the close on its way.
    Outcome<SshClient::Pending> sendCloseRemote(SshClient &client);

    // A chunk that was sent and whose answer has not been taken.
    struct InFlight
    {
        SshClient::Pending request;
        quint64 offset;
        quint32 length;
    };
    std::deque<InFlight> m_inFlight;
    std::optional<SshClient::FileHandle> m_remote;

private:
    void postNextChunk();

    Lane m_lane;
    TransferProgress m_progress;
    std::shared_ptr<const TransferCancel> m_cancel;
    QPromise<Outcome<void>> m_promise;
};
