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

Outcome<void> FileCopy::openTarget(SshClient &client, quint64 size)
{
    m_total = size;
    const qint64 time = m_file.modificationTime.value_or(0);
    if (m_partial && !m_partial->path.isEmpty()) {
        const QString kept = std::exchange(m_partial->path, QString());
        const bool same = m_partial->sourceSize == size && m_partial->sourceTime == time;
        m_partial->restarted = true;
        if (same) {
            const Outcome<SshClient::FileHandle> opened =
                client.openFile(kept, SshClient::openWrite);
            const Outcome<DirEntry> there =
                opened ? client.statFile(opened.value()) : Outcome<DirEntry>(opened.error());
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
        const Outcome<DirEntry> existing = client.linkStat(m_file.targetPath);
        if (!existing && !HiddenUploadFile::isNoSuchFile(existing.error()))
            return existing.error();
        const QString beside = HiddenUploadFile::besideName(m_file.targetPath);
        const Outcome<SshClient::FileHandle> opened = client.openFile(
            beside, SshClient::openWrite | SshClient::openCreate | SshClient::openExclusive);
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
    }
    m_confirmed = m_from;
    if (m_partial) {
        m_partial->path = m_temporary;
        m_partial->sourceSize = size;
        m_partial->sourceTime = time;
        m_partial->resumedFrom = m_from;
        m_partial->confirmed = m_from;
    }
    return {};
}

Outcome<void> FileCopy::placeTarget(SshClient &client)
{
    const SshClient::FileHandle written = *m_written;
    if (m_file.permissions)
        (void)client.setPermissions(written, *m_file.permissions & permissionBits);
    // The times last, after every write; a rename keeps them.
    if (m_keepTimes && m_file.modificationTime)
        if (const Outcome<void> timed =
                client.setTimes(written, *m_file.modificationTime, *m_file.modificationTime);
            !timed && ServiceError::isRefusal(timed.error()) && m_cancel)
            m_cancel->markTimesRefused();
    m_written.reset();
    if (const Outcome<void> closed = client.closeFile(written); !closed)
        return closed;
    if (const Outcome<void> placed = client.replace(m_temporary, m_file.targetPath); !placed)
        return placed;
    m_target.connection->dropTemporary(m_temporary);
    m_temporary.clear();
    if (m_partial)
        m_partial->path.clear();
    return {};
}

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
    std::call_once(m_finished, [&] {
        m_promise.addResult(result);
        m_promise.finish();
    });
}
