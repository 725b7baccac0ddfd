#pragma once

#include "CopyPlan.h"
#include "Lane.h"
#include "Models/Outcome.h"
#include "Models/PartialFile.h"
#include "Services/TransferCancel.h"
#include "TransferProgress.h"

#include <QFuture>
#include <QPromise>
#include <memory>
#include <mutex>
#include <optional>

// What every copy of one remote file does on the target's side. The bytes go into a hidden
// ".{ID}.part" beside the target, which takes the source's mode and times and then replaces the
// target (in one step where the server can); a failure or a cancel removes it and leaves the
// target as it was. With a partial file a run goes on from the hidden file a cut run of the same
// copy left while the source is as it was then, and a cut (not a cancel) keeps it for the next.
class FileCopy : public std::enable_shared_from_this<FileCopy>
{
public:
    Q_DISABLE_COPY_MOVE(FileCopy)
    virtual ~FileCopy() = default;

protected:
    FileCopy(Lane target, CopyPlan::File file, bool keepTimes, TransferProgress progress,
             std::shared_ptr<const TransferCancel> cancel, std::shared_ptr<PartialFile> partial);

    QFuture<Outcome<void>> begin();
    bool isCancelled() const { return m_cancel && m_cancel->isCancelled(); }

    // On the target's lane: the hidden file open for writing, from `m_from` on. `size` is the
    // source's as its open handle describes it.
    Outcome<void> openTarget(SshClient &client, quint64 size);
    // The hidden file takes the source's mode and times, is closed and takes the target's place.
    Outcome<void> placeTarget(SshClient &client);
    // The copy ended without its file: the hidden file is closed, then kept for the next run or
    // removed. Gives the error to report.
    Error abandonTarget(SshClient *client, const Error &error);
    // Bytes the server confirmed in the hidden file from its start.
    void confirm(quint64 bytes);
    QFuture<void> report(quint64 completed) const;
    void finish(const Outcome<void> &result);

    const Lane m_target;
    const CopyPlan::File m_file;
    quint64 m_from = 0;      // what a cut run left in the hidden file
    quint64 m_confirmed = 0; // what the hidden file holds now, from its start
    std::optional<SshClient::FileHandle> m_written;

private:
    const bool m_keepTimes;
    const TransferProgress m_progress;
    const std::shared_ptr<const TransferCancel> m_cancel;
    const std::shared_ptr<PartialFile> m_partial;
    QString m_temporary;
    std::optional<quint64> m_total;
    QPromise<Outcome<void>> m_promise;
    std::once_flag m_finished;
};
