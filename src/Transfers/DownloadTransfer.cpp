#include "DownloadTransfer.h"

#include "Models/Identifier.h"
#include "Services/ServiceError.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <limits>

namespace {

// Chunks asked for ahead of their answers: 4 MiB. Measured against OpenSSH (64 MiB): at 20 ms
// 8 chunks took 0.87 s, 16 took 0.59 s, 24 no less; at 50 ms 2.0, 1.15 and 1.12 s.
constexpr std::size_t readWindow = 16;

} // namespace

QFuture<Outcome<void>>
DownloadTransfer::start(Lane lane, const QString &remotePath, std::optional<quint64> size,
                        const QString &destination, TransferProgress progress,
                        std::shared_ptr<const TransferCancel> cancel, DownloadDetails details)
{
    auto transfer = std::make_shared<DownloadTransfer>(std::move(lane), remotePath, size,
                                                       destination, std::move(progress),
                                                       std::move(cancel), std::move(details));
    return transfer->begin();
}

DownloadTransfer::DownloadTransfer(Lane lane, QString remotePath, std::optional<quint64> size,
                                   QString destination, TransferProgress progress,
                                   std::shared_ptr<const TransferCancel> cancel,
                                   DownloadDetails details)
    : ChunkedTransfer(std::move(lane), std::move(progress), std::move(cancel)),
      m_remotePath(std::move(remotePath)), m_size(size), m_destination(std::move(destination)),
      m_details(std::move(details))
{}

QString DownloadTransfer::temporaryPath(const QString &destination)
{
    return QFileInfo(destination).absolutePath() + QStringLiteral("/.") +
           Identifier::toText(Identifier::make()) + QStringLiteral(".part");
}

void DownloadTransfer::start(SshClient *client)
{
    // Nothing local is created without a connection.
    if (!client || !client->isSftpOpen())
        return finish(ServiceError::notConnected());
    // What an earlier run left is gone on from; whether the remote file is still the same is
    // known once it is open.
    const std::shared_ptr<PartialFile> &partial = m_details.partial;
    if (partial) {
        partial->resumedFrom = 0;
        partial->restarted = false;
    }
    if (partial && !partial->path.isEmpty()) {
        if (Outcome<LocalFile> kept = LocalFile::openToContinue(partial->path, m_destination);
            kept && kept.value().size()) {
            m_temporary = partial->path;
            m_offset = m_asked = kept.value().size().value();
            m_local = std::move(kept).value();
            // A file that went in segments may hold ranges after a gap: only the bytes
            // confirmed from the start count, the rest is read again.
            if (partial->confirmed > 0 && partial->confirmed < m_offset) {
                if (const Outcome<void> cut = m_local.truncate(partial->confirmed); !cut)
                    return finish(cut.error());
                m_offset = m_asked = partial->confirmed;
            }
        } else {
            partial->restarted = true;
        }
    }
    if (!m_local.isOpen()) {
        m_temporary = temporaryPath(m_destination);
        // The hidden temporary name means nothing to the user: errors name the destination.
        Outcome<LocalFile> local = LocalFile::createNew(m_temporary, m_destination);
        if (!local)
            return finish(local.error());
        m_local = std::move(local).value();
    }
    if (partial)
        partial->path = m_temporary;

    const Outcome<SshClient::Pending> asked = client->sendOpen(m_remotePath, SshClient::openRead);
    if (!asked)
        return fail(client, asked.error());
    m_request = asked.value();
    postStep(&DownloadTransfer::opened);
}

void DownloadTransfer::opened(SshClient *client)
{
    if (!client)
        return fail(client, ServiceConnection::closedError());
    const Outcome<SshClient::FileHandle> remote = client->receiveOpen(m_request);
    if (!remote)
        return fail(client, remote.error());
    m_remote = remote.value();
    // The stamp comes from the handle being read, so that a change saved by somebody else
    // during the download is a change against it.
    const bool describe = !m_details.permissions || m_details.stamp || m_details.partial ||
                          (m_details.keepTime && !m_details.modificationTime);
    if (describe && m_offset > 0) {
        // Whether the bytes kept are gone on from depends on the answer: it is waited for.
        if (const Outcome<DirEntry> attributes = client->statFile(*m_remote); attributes)
            if (const Outcome<void> kept = described(attributes.value()); !kept)
                return fail(client, kept.error());
        // Bytes kept from a file that could not be looked at are not gone on from.
        if (m_details.partial && m_details.partial->resumedFrom != m_offset) {
            if (const Outcome<void> emptied = m_local.restartEmpty(); !emptied)
                return fail(client, emptied.error());
            m_offset = m_asked = 0;
            m_details.partial->restarted = true;
        }
    } else if (describe) {
        // From the start the same reads go out whatever the answer, so the question goes with
        // them instead of a round trip before them: with many small files, that round trip
        // was the whole cost of each. A failed question only leaves the mode to the umask, as
        // a server without permissions would.
        if (const Outcome<SshClient::Pending> asked = client->sendStatFile(*m_remote); asked)
            m_description = asked.value();
    }
    // The first answers are waited for in a job of their own, after the requests of the other
    // transfers that wait their turn have gone out.
    if (const Outcome<void> asked = askAhead(client); !asked)
        return fail(client, asked.error());
    postStep(&DownloadTransfer::transferChunk);
}

Outcome<void> DownloadTransfer::described(const DirEntry &attributes)
{
    if (const Outcome<void> kept = keepOrRestart(attributes); !kept)
        return kept;
    if (!m_details.permissions)
        m_details.permissions = attributes.permissions;
    // The file as it is being read: a time from the listing may be older.
    m_details.modificationTime = attributes.modificationTime;
    if (m_details.stamp)
        *m_details.stamp = RemoteStamp{true, attributes.size, attributes.modificationTime};
    return {};
}

Outcome<void> DownloadTransfer::askAhead(SshClient *client)
{
    constexpr auto chunk = quint64(ChunkedTransfer::chunkSize);
    // With a known size, the chunk before the end stops there, and the last chunk asked for
    // starts at the end: its empty answer tells that nothing came after, in the same round
    // trip. A file that turns out longer is read on, a chunk at a time.
    const quint64 end = m_size ? std::max(*m_size, m_offset) : std::numeric_limits<quint64>::max();
    while (!m_ended && m_inFlight.size() < readWindow && m_asked <= end) {
        const quint32 length =
            m_asked < end && end - m_asked < chunk ? quint32(end - m_asked) : quint32(chunk);
        const Outcome<SshClient::Pending> sent = client->sendRead(*m_remote, m_asked, length);
        if (!sent)
            return sent.error();
        m_inFlight.push_back({sent.value(), m_asked, length});
        m_asked += length;
    }
    return {};
}

Outcome<QByteArray> DownloadTransfer::takeChunk(SshClient *client)
{
    const InFlight oldest = m_inFlight.front();
    m_inFlight.pop_front();
    Outcome<QByteArray> answer = client->receiveRead(oldest.request);
    if (!answer)
        return answer;
    QByteArray bytes = std::move(answer).value();
    // A short answer is not the end of the file: the rest of the chunk is asked for again
    // until it is full or the server has nothing more.
    while (!bytes.isEmpty() && quint32(bytes.size()) < oldest.length) {
        const quint64 at = oldest.offset + quint64(bytes.size());
        const Outcome<SshClient::Pending> sent =
            client->sendRead(*m_remote, at, oldest.length - quint32(bytes.size()));
        if (!sent)
            return sent.error();
        const Outcome<QByteArray> more = client->receiveRead(sent.value());
        if (!more)
            return more;
        if (more.value().isEmpty())
            break;
        bytes.append(more.value());
    }
    // A chunk that is not full ends the file; the answers for chunks after it mean nothing.
    if (quint32(bytes.size()) < oldest.length) {
        m_ended = true;
        for (const InFlight &later : std::exchange(m_inFlight, {}))
            client->abandon(later.request);
    }
    return bytes;
}

void DownloadTransfer::transferChunk(SshClient *client)
{
    if (!client)
        return fail(client, ServiceConnection::closedError());
    if (isCancelled())
        return fail(client, ServiceError::cancelled());
    if (m_description) {
        // Nothing kept, so nothing to restart: the answer cannot fail the download.
        if (const Outcome<DirEntry> attributes =
                client->receiveStat(*std::exchange(m_description, std::nullopt));
            attributes)
            (void)described(attributes.value());
    }
    if (const Outcome<void> asked = askAhead(client); !asked)
        return fail(client, asked.error());
    if (m_inFlight.empty())
        return complete(client);
    const Outcome<QByteArray> bytes = takeChunk(client);
    if (!bytes)
        return fail(client, bytes.error());
    if (bytes.value().isEmpty())
        return complete(client);
    const auto got = static_cast<quint64>(bytes.value().size());
    // A file that ends with this chunk is written here, without a thread of its own; a longer
    // one goes to the writer, and the next answers are taken while the file system writes.
    if (!m_writer && (!m_size || m_offset + got < *m_size))
        m_writer = std::make_unique<FileWriter>(m_local, m_offset);
    if (const Outcome<void> written =
            m_writer ? m_writer->write(std::move(bytes).value()) : m_local.writeAll(bytes.value());
        !written)
        return fail(client, written.error());
    m_offset += got;
    reportAndContinue(m_offset, m_size);
}

void DownloadTransfer::complete(SshClient *client)
{
    const Outcome<SshClient::Pending> asked = sendCloseRemote(*client);
    if (!asked)
        return fail(client, asked.error());
    m_request = asked.value();
    postStep(&DownloadTransfer::closed);
}

void DownloadTransfer::closed(SshClient *client)
{
    if (!client)
        return fail(client, ServiceConnection::closedError());
    if (const Outcome<void> done = client->receiveStatus(m_request); !done)
        return fail(client, done.error());
    // The rest is local, and off the connection's thread: flushing the file to the disk would
    // hold up every other request meanwhile.
    (void)QtConcurrent::run([self = std::static_pointer_cast<DownloadTransfer>(
                                 shared_from_this())] { self->settle(); });
}

Outcome<void> DownloadTransfer::stopWriting()
{
    if (!m_writer)
        return {};
    const Outcome<void> written = m_writer->drain();
    m_offset = m_writer->held();
    m_writer.reset();
    return written;
}

void DownloadTransfer::settle()
{
    const auto failed = [this](const Error &error) { fail(nullptr, error); };
    if (const Outcome<void> written = stopWriting(); !written)
        return failed(written.error());
    if (const Outcome<void> moded = m_local.setPermissions(
            LocalFile::modeForDownload(m_destination, m_details.permissions));
        !moded)
        return failed(moded.error());
    // A file system that keeps no times costs the download nothing.
    if (m_details.keepTime && m_details.modificationTime)
        (void)m_local.setModificationTime(*m_details.modificationTime);
    // On the disk before it replaces the destination: a crash right after the rename must
    // not leave an empty or partial file under the user's name.
    if (const Outcome<void> synced = m_local.syncAndClose(); !synced)
        return failed(synced.error());
    if (const Outcome<void> replaced = LocalFile::replace(m_temporary, m_destination); !replaced)
        return failed(replaced.error());
    if (m_details.partial)
        m_details.partial->path.clear();
    finish({});
}

Outcome<void> DownloadTransfer::keepOrRestart(const DirEntry &remote)
{
    PartialFile *partial = m_details.partial.get();
    if (!partial)
        return {};
    // A file changed on the server since the bytes kept were read: they belong to another
    // file, and the download begins again.
    const bool same = remote.size && *remote.size == partial->sourceSize &&
                      remote.modificationTime && *remote.modificationTime == partial->sourceTime;
    if (m_offset > 0 && !same) {
        if (const Outcome<void> written = stopWriting(); !written)
            return written;
        if (const Outcome<void> emptied = m_local.restartEmpty(); !emptied)
            return emptied;
        m_offset = m_asked = 0;
        partial->restarted = true;
    }
    partial->sourceSize = remote.size.value_or(0);
    partial->sourceTime = remote.modificationTime.value_or(0);
    partial->resumedFrom = m_offset;
    return {};
}

void DownloadTransfer::fail(SshClient *client, const Error &error)
{
    // What the file holds is kept to go on from, and no more.
    (void)stopWriting();
    if (const std::optional<SshClient::Pending> asked = std::exchange(m_description, std::nullopt);
        asked && client)
        client->abandon(*asked);
    (void)closeRemote(client);
    m_local.close();
    // Kept to go on from, unless the user stopped it or nothing of the file arrived.
    if (m_details.partial && !ServiceError::isCancelled(error) && m_offset > 0 &&
        m_details.partial->sourceSize > 0) {
        m_details.partial->confirmed = m_offset;
        return finish(error);
    }
    LocalFile::removeQuietly(m_temporary);
    if (m_details.partial)
        m_details.partial->path.clear();
    finish(error);
}
