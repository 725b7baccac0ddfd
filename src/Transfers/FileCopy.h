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
    // The same in steps whose answers are taken later, so that the opens and closes of several
    // small files are on their way at once: only for a copy that starts afresh (`opensAhead`),
    // the open sent, its answer received, then the source's size told.
    bool opensAhead() const;
    Outcome<SshClient::Pending> sendOpenTarget(SshClient &client);
    Outcome<void> receiveTarget(SshClient &client, SshClient::Pending open);
    void targetSized(quint64 size);
    // The hidden file takes the source's mode and times, is closed and takes the target's place.
    Outcome<void> placeTarget(SshClient &client);
    // The same, the mode, the times and the close sent first and their answers taken later.
    struct Closing
    {
        std::optional<SshClient::Pending> mode;
        std::optional<SshClient::Pending> times;
        Outcome<SshClient::Pending> close = SshClient::Pending(0);
    };
    Closing sendClosing(SshClient &client);
    Outcome<void> receiveClosing(SshClient &client, const Closing &closing);
    // Once closed, the hidden file takes the target's place.
    Outcome<SshClient::Pending> sendReplace(SshClient &client);
    Outcome<void> receiveReplace(SshClient &client, SshClient::Pending replace);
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
    QString m_opening; // the hidden file whose open is on its way
    std::optional<quint64> m_total;
    QPromise<Outcome<void>> m_promise;
    std::once_flag m_finished;
};
