/*
 * Downloads a remote file chunk by chunk into a hidden temporary file and puts it in the
 * destination's place only when it is complete. start() opens both files and reads the first
 * chunk; each transferChunk() then reads at m_offset, writes, reports and asks for the next, until
 * an empty read ends the file. Errors after the temporary exists go through fail(), which removes
 * it, so an existing destination keeps its content until the final replacement.
 */
#include "DownloadTransfer.h"

#include "Models/Identifier.h"
#include "SFTPService.h"
#include "ServiceError.h"

#include <QFileInfo>

QFuture<Outcome<void>> DownloadTransfer::start(std::shared_ptr<ServiceConnection> connection,
                                               const QString &remotePath,
                                               std::optional<quint64> size,
                                               const QString &destination,
                                               TransferProgress progress)
{
    // Must be owned by a shared_ptr, because the base class derives from enable_shared_from_this.
    auto transfer = std::make_shared<DownloadTransfer>(std::move(connection), remotePath, size,
                                                       destination, std::move(progress));
    return transfer->begin();
}

DownloadTransfer::DownloadTransfer(std::shared_ptr<ServiceConnection> connection,
                                   QString remotePath, std::optional<quint64> size,
                                   QString destination, TransferProgress progress)
    : ChunkedTransfer(std::move(connection), std::move(progress)),
      m_remotePath(std::move(remotePath)), m_size(size), m_destination(std::move(destination))
{}

// A fresh hidden name in the destination's own folder: /home/ana/a.pdf gives
// /home/ana/.<identifier>.part. Staying in that folder keeps the final rename within one
// directory.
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
    m_temporary = temporaryPath(m_destination);
    // The hidden temporary name means nothing to the user: errors name the destination.
    Outcome<LocalFile> local = LocalFile::createNew(m_temporary, m_destination);
    if (!local)
        return finish(local.error());
    m_local = std::move(local).value();

    const Outcome<SshClient::FileHandle> remote =
        client->openFile(m_remotePath, SshClient::openRead);
    // From here on the temporary file exists, so errors go through fail() and no longer straight
    // to finish().
    if (!remote)
        return fail(client, remote.error());
    m_remote = remote.value();
    // A failed question only leaves the mode to the umask, as a server without permissions
    // would.
    const Outcome<std::optional<quint32>> permissions = client->filePermissions(*m_remote);
    if (permissions)
        m_remotePermissions = permissions.value();
    transferChunk(client);
}

// Handles one chunk, or the end of the file. A null client means the connection closed between
// chunks.
void DownloadTransfer::transferChunk(SshClient *client)
{
    if (!client)
        return fail(client, ServiceConnection::closedError());
    const Outcome<QByteArray> bytes =
        client->read(*m_remote, m_offset, static_cast<quint32>(SFTPService::chunkSize));
    if (!bytes)
        return fail(client, bytes.error());

    // The empty read marks the end, not m_size, which only feeds the progress report. An empty
    // remote file comes here on the first call and still produces a file.
    if (bytes.value().isEmpty()) {
        const Outcome<void> closed = closeRemote(client);
        if (!closed)
            return fail(client, closed.error());
        if (const Outcome<void> moded = m_local.setPermissions(
                LocalFile::modeForDownload(m_destination, m_remotePermissions));
            !moded)
            return fail(client, moded.error());
        // On the disk before it replaces the destination: a crash right after the rename must
        // not leave an empty or partial file under the user's name.
        if (const Outcome<void> synced = m_local.syncAndClose(); !synced)
            return fail(client, synced.error());
        if (const Outcome<void> replaced = LocalFile::replace(m_temporary, m_destination);
            !replaced)
            return fail(client, replaced.error());
        return finish({});
    }
    if (const Outcome<void> written = m_local.writeAll(bytes.value()); !written)
        return fail(client, written.error());
    // Advances by what was read, not by the chunk size: 1000 bytes read at offset 4000 make the
    // next read start at 5000.
    m_offset += static_cast<quint64>(bytes.value().size());
    reportAndContinue(m_offset, m_size);
}

// Cleans up, then reports the first error: a failure to close the remote file is dropped so it
// cannot hide the cause. The result goes out last, once the temporary file has been dealt with.
void DownloadTransfer::fail(SshClient *client, const Error &error)
{
    (void)closeRemote(client);
    m_local.close();
    LocalFile::removeQuietly(m_temporary);
    finish(error);
}
