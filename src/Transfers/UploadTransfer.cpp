#include "UploadTransfer.h"

#include "HiddenUploadFile.h"
#include "Services/ServiceError.h"

namespace {

constexpr quint32 permissionBits = 07777;
// Chunks written ahead of their answers: 2 MiB, what OpenSSH's server takes into a channel at
// once. Measured against it (64 MiB): more only queues in the server, which then spends ten
// times the processor time on it; on loopback 16 chunks took 1.3 s, 8 took 0.7 s, 4 took
// 0.3 s; at 20 ms 16 took 1.8 s and 8 took 1.1 s, 4 took 1.6 s.
constexpr std::size_t writeWindow = 8;

} // namespace

QFuture<Outcome<void>> UploadTransfer::start(Lane lane, const QString &localPath,
                                             const QString &remotePath, TransferProgress progress,
                                             std::shared_ptr<const TransferCancel> cancel,
                                             std::optional<quint32> newFileMode, bool keepTime,
                                             std::shared_ptr<PartialFile> partial)
{
    auto transfer = std::make_shared<UploadTransfer>(std::move(lane), localPath, remotePath,
                                                     std::move(progress), std::move(cancel),
                                                     newFileMode, keepTime, std::move(partial));
    return transfer->begin();
}

UploadTransfer::UploadTransfer(Lane lane, QString localPath, QString remotePath,
                               TransferProgress progress,
                               std::shared_ptr<const TransferCancel> cancel,
                               std::optional<quint32> newFileMode, bool keepTime,
                               std::shared_ptr<PartialFile> partial)
    : ChunkedTransfer(std::move(lane), std::move(progress), std::move(cancel)),
      m_localPath(std::move(localPath)), m_remotePath(std::move(remotePath)),
      m_newFileMode(newFileMode), m_keepTime(keepTime), m_partial(std::move(partial))
{}

void UploadTransfer::start(SshClient *client)
{
    if (!client || !client->isSftpOpen())
        return finish(ServiceError::notConnected());
    // The local file is checked before anything happens on the server.
    Outcome<LocalFile> local = LocalFile::openForReading(m_localPath);
    if (!local)
        return finish(local.error());
    m_local = std::move(local).value();
    const Outcome<quint64> size = m_local.size();
    if (!size)
        return fail(client, size.error());
    m_total = size.value();
    // Read before the file is: reading it may move its access time.
    if (m_keepTime || m_partial) {
        const Outcome<LocalFile::Times> times = m_local.times();
        if (!times)
            return fail(client, times.error());
        m_localTimes = times.value();
    }
    if (m_partial) {
        // Bytes kept from another version of the local file are of no use.
        const bool same =
            m_partial->sourceSize == size.value() && m_partial->sourceTime == m_localTimes.modified;
        m_partial->restarted = !m_partial->path.isEmpty() && !same;
        if (m_partial->restarted)
            m_stalePartial = std::exchange(m_partial->path, QString());
        m_partial->resumedFrom = 0;
        m_partial->sourceSize = size.value();
        m_partial->sourceTime = m_localTimes.modified;
    }

    const Outcome<SshClient::Pending> asked = client->sendLinkStat(m_remotePath);
    if (!asked)
        return fail(client, asked.error());
    m_asked = asked.value();
    postStep(&UploadTransfer::described);
}

void UploadTransfer::described(SshClient *client)
{
    if (!client)
        return fail(client, ServiceConnection::closedError());
    const Outcome<DirEntry> existing = client->receiveStat(m_asked);
    if (!HiddenUploadFile::takesHiddenFile(existing))
        return openInPlace(client);
    if (existing)
        m_existing = existing.value();
    if (!m_stalePartial.isEmpty())
        (void)client->removeFile(std::exchange(m_stalePartial, QString()));
    if (m_partial && !m_partial->path.isEmpty() && goOnFromPartial(client))
        return;
    m_beside = HiddenUploadFile::besideName(m_remotePath);
    // Readable too: a server-side copy reads it into a file that cannot be replaced.
    const Outcome<SshClient::Pending> opening =
        client->sendOpen(m_beside, SshClient::openRead | SshClient::openWrite |
                                       SshClient::openCreate | SshClient::openExclusive);
    if (!opening)
        return fail(client, opening.error());
    m_asked = opening.value();
    postStep(&UploadTransfer::openedBeside);
}

void UploadTransfer::openedBeside(SshClient *client)
{
    if (!client)
        return fail(client, ServiceConnection::closedError());
    const Outcome<SshClient::FileHandle> opened = client->receiveOpen(m_asked);
    if (!opened && HiddenUploadFile::rememberIfCut(client, connection(), m_beside, m_remotePath,
                                                   opened.error()))
        return fail(client, opened.error());
    // A folder that takes no new file may still hold a file that can be written.
    if (!opened)
        return openInPlace(client);
    const SshClient::FileHandle handle = opened.value();
    if (m_existing && !HiddenUploadFile::canReplace(*client, *m_existing, handle)) {
        // Where the server copies files itself, the data still go to the hidden file first and
        // are copied into the old one at the end: a cut upload never leaves it half written.
        if (client->offersCopyData()) {
            const Outcome<SshClient::FileHandle> target =
                client->openFile(m_remotePath, SshClient::openWrite);
            if (target) {
                m_copyInto = target.value();
                m_temporary = m_beside;
                connection().addTemporary(m_temporary, m_remotePath);
                m_remote = handle;
                return sendFirstChunks(client);
            }
        }
        (void)client->closeFile(handle);
        (void)client->removeFile(m_beside);
        return openInPlace(client);
    }
    if (!m_existing && m_newFileMode) {
        // Only a wish: a server that will not set it leaves its default. Its answer is taken
        // at the close.
        if (const Outcome<SshClient::Pending> asked =
                client->sendSetPermissions(handle, *m_newFileMode & permissionBits);
            asked)
            m_modeSet = asked.value();
    }
    m_temporary = m_beside;
    // One kept to go on from is not the connection's to remove when it closes.
    if (!m_partial)
        connection().addTemporary(m_temporary, m_remotePath);
    m_remote = handle;
    sendFirstChunks(client);
}

void UploadTransfer::openInPlace(SshClient *client)
{
    markWritingInPlace();
    const Outcome<SshClient::FileHandle> remote = client->openFile(
        m_remotePath, SshClient::openWrite | SshClient::openCreate | SshClient::openTruncate);
    if (!remote)
        return fail(client, remote.error());
    m_remote = remote.value();
    sendFirstChunks(client);
}

bool UploadTransfer::goOnFromPartial(SshClient *client)
{
    const QString kept = std::exchange(m_partial->path, QString());
    const Outcome<SshClient::FileHandle> opened =
        client->openFile(kept, SshClient::openRead | SshClient::openWrite);
    if (!opened) {
        m_partial->restarted = true;
        return false;
    }
    const Outcome<DirEntry> there = client->statFile(opened.value());
    const quint64 held = there ? there.value().size.value_or(0) : 0;
    // Writes answered in any order may leave a hole below the end; what the server confirmed
    // has none. Without a word from the last run (Quorvel stopped), the last window's worth is
    // written again.
    constexpr quint64 chunk = quint64(ChunkedTransfer::chunkSize);
    constexpr quint64 window = quint64(writeWindow) * chunk;
    const quint64 from = m_partial->confirmed > 0 ? std::min(held, m_partial->confirmed)
                         : held > window          ? (held - window) / chunk * chunk
                                                  : 0;
    if (const Outcome<void> sought = m_local.seek(from); !sought) {
        (void)client->closeFile(opened.value());
        fail(client, sought.error());
        return true;
    }
    m_partial->path = kept;
    m_partial->resumedFrom = from;
    m_temporary = kept;
    m_remote = opened.value();
    m_sent = m_offset = from;
    sendFirstChunks(client);
    return true;
}

void UploadTransfer::sendFirstChunks(SshClient *client)
{
    // Their answers are waited for in a job of their own, after the requests of the other
    // transfers that wait their turn have gone out.
    if (const Outcome<void> sent = sendAhead(client); !sent)
        return fail(client, sent.error());
    postStep(&UploadTransfer::transferChunk);
}

Outcome<void> UploadTransfer::sendAhead(SshClient *client)
{
    while (!m_localEnded && m_inFlight.size() < writeWindow) {
        const Outcome<QByteArray> bytes = m_local.read(ChunkedTransfer::chunkSize);
        if (!bytes)
            return bytes.error();
        if (bytes.value().isEmpty()) {
            m_localEnded = true;
            break;
        }
        const Outcome<SshClient::Pending> sent =
            client->sendWrite(*m_remote, m_sent, bytes.value());
        if (!sent)
            return sent.error();
        m_inFlight.push_back({sent.value(), m_sent, quint32(bytes.value().size())});
        m_sent += quint64(bytes.value().size());
    }
    return {};
}

void UploadTransfer::transferChunk(SshClient *client)
{
    if (!client)
        return fail(client, ServiceConnection::closedError());
    if (isCancelled())
        return fail(client, ServiceError::cancelled());
    if (const Outcome<void> sent = sendAhead(client); !sent)
        return fail(client, sent.error());
    if (m_inFlight.empty())
        return complete(client);
    const InFlight oldest = m_inFlight.front();
    m_inFlight.pop_front();
    if (const Outcome<void> written = client->receiveWrite(oldest.request); !written)
        return fail(client, written.error());
    m_offset = oldest.offset + oldest.length;
    reportAndContinue(m_offset, m_total);
}

void UploadTransfer::complete(SshClient *client)
{
    m_local.close();
    if (m_copyInto)
        return copyIntoTarget(client);
    // The times go last, after every write, on the file that will carry the name; a rename
    // keeps them.
    if (m_keepTime && m_remote) {
        const Outcome<SshClient::Pending> timed =
            client->sendSetTimes(*m_remote, m_localTimes.accessed, m_localTimes.modified);
        if (!timed)
            return fail(client, timed.error());
        m_timesSet = timed.value();
    }
    const Outcome<SshClient::Pending> asked = sendCloseRemote(*client);
    if (!asked)
        return fail(client, asked.error());
    m_asked = asked.value();
    postStep(&UploadTransfer::closed);
}

void UploadTransfer::closed(SshClient *client)
{
    if (!client)
        return fail(client, ServiceConnection::closedError());
    if (m_modeSet)
        (void)client->receiveStatus(*std::exchange(m_modeSet, std::nullopt));
    takeTimesAnswer(client);
    if (const Outcome<void> done = client->receiveStatus(m_asked); !done)
        return fail(client, done.error());
    if (m_temporary.isEmpty())
        return finish({});
    m_replacing = true;
    const Outcome<SshClient::Pending> asked = client->sendReplace(m_temporary, m_remotePath);
    if (!asked)
        return fail(client, asked.error());
    m_asked = asked.value();
    postStep(&UploadTransfer::replaced);
}

void UploadTransfer::replaced(SshClient *client)
{
    if (!client)
        return fail(client, ServiceConnection::closedError());
    if (const Outcome<void> placed = client->receiveStatus(m_asked); !placed)
        return fail(client, placed.error());
    connection().dropTemporary(m_temporary);
    if (m_partial)
        m_partial->path.clear();
    finish({});
}

void UploadTransfer::copyIntoTarget(SshClient *client)
{
    const Outcome<void> copied = client->copyInto(*m_remote, *m_copyInto, m_total.value_or(m_sent));
    if (copied && m_keepTime)
        if (const Outcome<void> timed =
                client->setTimes(*m_copyInto, m_localTimes.accessed, m_localTimes.modified);
            !timed && ServiceError::isRefusal(timed.error()))
            markTimesRefused();
    const Outcome<void> closed = client->closeFile(*std::exchange(m_copyInto, std::nullopt));
    if (!copied)
        return fail(client, copied.error());
    if (!closed)
        return fail(client, closed.error());
    // The hidden file has done its part: it goes as a failed upload's would.
    cleanUp(client, std::nullopt);
}

void UploadTransfer::takeTimesAnswer(SshClient *client)
{
    if (!m_timesSet)
        return;
    const Outcome<void> timed = client->receiveStatus(*std::exchange(m_timesSet, std::nullopt));
    // A connection lost meanwhile shows in the close that follows.
    if (!timed && ServiceError::isRefusal(timed.error()))
        markTimesRefused();
}

void UploadTransfer::fail(SshClient *client, const Error &error)
{
    cleanUp(client, error);
}

void UploadTransfer::cleanUp(SshClient *client, const std::optional<Error> &error)
{
    // Written in place, the remote file stays as far as it got; a temporary file goes.
    const bool copying = m_copyInto.has_value();
    if (client && m_modeSet)
        client->abandon(*std::exchange(m_modeSet, std::nullopt));
    if (client && m_timesSet)
        client->abandon(*std::exchange(m_timesSet, std::nullopt));
    if (m_copyInto) {
        if (client)
            (void)client->closeFile(*m_copyInto);
        m_copyInto.reset();
    }
    (void)closeRemote(client);
    m_local.close();
    const auto done = [&](const std::optional<Error> &reported) {
        reported ? finish(*reported) : finish({});
    };
    // A cut upload keeps its hidden file to go on from next time, unless the user stopped it,
    // it was being put in place, or nothing of it was confirmed.
    if (m_partial && error && !ServiceError::isCancelled(*error) && !m_temporary.isEmpty() &&
        !m_replacing && !copying && m_offset > 0) {
        m_partial->path = m_temporary;
        m_partial->confirmed = m_offset;
        connection().dropTemporary(m_temporary);
        return done(error);
    }
    if (m_partial)
        m_partial->path.clear();
    if (m_temporary.isEmpty())
        return done(error);
    done(HiddenUploadFile::discard(client, connection(), m_temporary, m_remotePath, !m_partial,
                                   m_replacing, error));
}
