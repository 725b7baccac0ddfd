/*
 * Handles the target side of copying one remote file: the bytes go into a hidden file beside the
 * target, which takes the target's name once it is closed. openTarget and placeTarget wait for
 * their answers, while the send and receive halves they are built from let a caller have other
 * requests under way in between. The order is open, targetSized, confirm as writes are answered,
 * closing, then replace; abandonTarget ends a copy that fails on the way. A PartialFile, when
 * given, is kept up to date throughout, so that a later run can go on from it.
 */
#include "FileCopy.h"

#include "HiddenUploadFile.h"
#include "Services/ServiceError.h"

namespace {

constexpr quint32 permissionBits = 07777;

} // namespace

FileCopy::FileCopy(Lane target, CopyPlan::File file, bool keepTimes, TransferProgress progress,
                   std::shared_ptr<const TransferCancel> cancel,
                   std::shared_ptr<PartialFile> partial)
    : m_target(std::move(target)), m_file(std::move(file)), m_keepTimes(keepTimes),
      m_progress(std::move(progress)), m_cancel(std::move(cancel)), m_partial(std::move(partial))
{}

QFuture<Outcome<void>> FileCopy::begin()
{
    m_promise.start();
    return m_promise.future();
}

// A kept file can be taken over only after its recorded size and time are compared with the
// source, so the open has to wait for that size. Without one a new file is needed in any case.
bool FileCopy::opensAhead() const
{
    return !m_partial || m_partial->path.isEmpty();
}

Outcome<void> FileCopy::openTarget(SshClient &client, quint64 size)
{
    // An unknown time counts as 0 here and in targetSized, so the two stay comparable between
    // runs.
    const qint64 time = m_file.modificationTime.value_or(0);
    if (m_partial && !m_partial->path.isEmpty()) {
        // Taken out of the record first: if the new open fails below, the record does not name a
        // file that has been removed.
        const QString kept = std::exchange(m_partial->path, QString());
        const bool same = m_partial->sourceSize == size && m_partial->sourceTime == time;
        m_partial->restarted = true;
        if (same) {
            // Opened without the create flag, so a kept file that has gone is an error here and
            // leads to a new one, not to an empty file taken for the old.
            const Outcome<SshClient::FileHandle> opened =
                client.openFile(kept, SshClient::openWrite);
            const Outcome<DirEntry> there =
                opened ? client.statFile(opened.value()) : Outcome<DirEntry>(opened.error());
            // With 6 MiB confirmed, a file of 10 MiB is gone on from at 6 MiB, and one of 4 MiB at
            // 4 MiB.
            if (there) {
                // Only what the server confirmed is known to hold no hole.
                m_from = std::min(there.value().size.value_or(0), m_partial->confirmed);
                m_partial->restarted = false;
                m_temporary = kept;
                m_written = opened.value();
            } else if (opened) {
                (void)client.closeFile(opened.value());
            }
        }
        if (m_partial->restarted)
            (void)client.removeFile(kept);
    }
    if (!m_written) {
        const Outcome<SshClient::Pending> sent = sendOpenTarget(client);
        if (!sent)
            return sent.error();
        if (const Outcome<void> opened = receiveTarget(client, sent.value()); !opened)
            return opened;
    }
    // Comes last because it records the temporary name and the starting point settled above.
    targetSized(size);
    return {};
}

Outcome<SshClient::Pending> FileCopy::sendOpenTarget(SshClient &client)
{
    // The name is held in m_opening until receiveTarget takes it, so one open can be on its way at
    // a time. The exclusive flag makes the open fail if the name is taken, so no existing file is
    // written over.
    m_opening = HiddenUploadFile::besideName(m_file.targetPath);
    return client.sendOpen(m_opening,
                           SshClient::openWrite | SshClient::openCreate | SshClient::openExclusive);
}

Outcome<void> FileCopy::receiveTarget(SshClient &client, SshClient::Pending open)
{
    const QString beside = std::exchange(m_opening, QString());
    const Outcome<SshClient::FileHandle> opened = client.receiveOpen(open);
    // A failed answer does not prove that the server created nothing, so the name is handed on
    // with the error. m_temporary stays empty, and abandonTarget then has nothing to discard.
    if (!opened) {
        (void)HiddenUploadFile::rememberIfCut(&client, *m_target.connection, beside,
                                              m_file.targetPath, opened.error());
        return opened.error();
    }
    m_temporary = beside;
    m_written = opened.value();
    // One kept to go on from is not the connection's to remove when it closes.
    if (!m_partial)
        m_target.connection->addTemporary(m_temporary, m_file.targetPath);
    return {};
}

void FileCopy::targetSized(quint64 size)
{
    m_total = size;
    // Bytes kept from an earlier run count as confirmed from the start, so a failure before the
    // first new write does not throw them away.
    m_confirmed = m_from;
    if (m_partial) {
        m_partial->path = m_temporary;
        m_partial->sourceSize = size;
        m_partial->sourceTime = m_file.modificationTime.value_or(0);
        m_partial->resumedFrom = m_from;
        m_partial->confirmed = m_from;
    }
}

// The replace is sent after the close has succeeded: a close can still report a failed write, and
// the target must not be replaced by such a file.
Outcome<void> FileCopy::placeTarget(SshClient &client)
{
    if (const Outcome<void> closed = receiveClosing(client, sendClosing(client)); !closed)
        return closed;
    const Outcome<SshClient::Pending> asked = sendReplace(client);
    return asked ? receiveReplace(client, asked.value()) : Outcome<void>(asked.error());
}

FileCopy::Closing FileCopy::sendClosing(SshClient &client)
{
    // The file must be open here. Taking the handle out of m_written keeps abandonTarget from
    // closing it a second time.
    const SshClient::FileHandle written = *std::exchange(m_written, std::nullopt);
    // The mode, the times (after every write; a rename keeps them) and the close go out
    // together: one round trip, not three.
    Closing closing;
    if (m_file.permissions)
        if (const Outcome<SshClient::Pending> sent =
                client.sendSetPermissions(written, *m_file.permissions & permissionBits))
            closing.mode = sent.value();
    if (m_keepTimes && m_file.modificationTime)
        if (const Outcome<SshClient::Pending> sent =
                client.sendSetTimes(written, *m_file.modificationTime, *m_file.modificationTime))
            closing.times = sent.value();
    // Sent last, since the requests before it use the handle it closes. A failure to send it is
    // kept in the result for receiveClosing to return.
    closing.close = client.sendClose(written);
    return closing;
}

// A refused mode or time does not fail the copy; the close alone decides. Answers are taken for
// whatever was sent, even where the result is ignored, and refused times are noted on the shared
// cancel object.
Outcome<void> FileCopy::receiveClosing(SshClient &client, const Closing &closing)
{
    if (closing.mode)
        (void)client.receiveStatus(*closing.mode);
    if (closing.times)
        if (const Outcome<void> done = client.receiveStatus(*closing.times);
            !done && ServiceError::isRefusal(done.error()) && m_cancel)
            m_cancel->markTimesRefused();
    if (!closing.close)
        return closing.close.error();
    return client.receiveStatus(closing.close.value());
}

Outcome<SshClient::Pending> FileCopy::sendReplace(SshClient &client)
{
    return client.sendReplace(m_temporary, m_file.targetPath);
}

Outcome<void> FileCopy::receiveReplace(SshClient &client, SshClient::Pending replace)
{
    // On failure m_temporary keeps its name, so that abandonTarget can still keep or discard the
    // file.
    if (const Outcome<void> placed = client.receiveStatus(replace); !placed)
        return placed;
    m_target.connection->dropTemporary(m_temporary);
    m_temporary.clear();
    if (m_partial)
        m_partial->path.clear();
    return {};
}

// Gives back the error to report, which may be another one if discarding the hidden file has
// something to say. Without a client the handle is just forgotten. An empty m_temporary means that
// no file was opened or that it is already in place.
Error FileCopy::abandonTarget(SshClient *client, const Error &error)
{
    if (m_written && client)
        (void)client->closeFile(*m_written);
    m_written.reset();
    if (m_temporary.isEmpty())
        return error;
    // A cut copy keeps what the server confirmed to go on from, unless the user stopped it.
    if (m_partial && !ServiceError::isCancelled(error) && m_confirmed > 0) {
        m_partial->path = m_temporary;
        m_partial->confirmed = m_confirmed;
        return error;
    }
    if (m_partial)
        m_partial->path.clear();
    const std::optional<Error> said =
        HiddenUploadFile::discard(client, *m_target.connection, std::exchange(m_temporary, {}),
                                  m_file.targetPath, !m_partial, false, error);
    return said.value_or(error);
}

void FileCopy::confirm(quint64 bytes)
{
    // A total counted from the start of the file, not an amount to add: going on from 6 MiB, the
    // first new MiB is confirmed as 7 MiB. There must be no gap below it, because a later run
    // starts there.
    m_confirmed = bytes;
    if (m_partial)
        m_partial->confirmed = bytes;
}

QFuture<void> FileCopy::report(quint64 completed) const
{
    if (!m_progress)
        return QtFuture::makeReadyFuture();
    return m_progress(completed, m_total);
}

void FileCopy::finish(const Outcome<void> &result)
{
    // The first result stands; later calls do nothing, so the promise is not finished twice.
    std::call_once(m_finished, [&] {
        m_promise.addResult(result);
        m_promise.finish();
    });
}
