/*
 * Uploads a file in sequence: start opens the local file, then the remote one, and transferChunk
 * copies a piece at m_offset each time it runs, until a read comes back empty. Errors found before
 * the local file is open go straight to finish; later ones go through fail, which closes both
 * sides first.
 */
#include "UploadTransfer.h"

#include "SFTPService.h"
#include "ServiceError.h"

QFuture<Outcome<void>> UploadTransfer::start(std::shared_ptr<ServiceConnection> connection,
                                             const QString &localPath, const QString &remotePath,
                                             TransferProgress progress)
{
    auto transfer = std::make_shared<UploadTransfer>(std::move(connection), localPath, remotePath,
                                                     std::move(progress));
    return transfer->begin();
}

UploadTransfer::UploadTransfer(std::shared_ptr<ServiceConnection> connection, QString localPath,
                               QString remotePath, TransferProgress progress)
    : ChunkedTransfer(std::move(connection), std::move(progress)),
      m_localPath(std::move(localPath)), m_remotePath(std::move(remotePath))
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
    // Used for reporting progress; the end of the copy is decided by the empty read, not by this
    // size.
    m_total = size.value();

    const Outcome<SshClient::FileHandle> remote = client->openFile(
        m_remotePath, SshClient::openWrite | SshClient::openCreate | SshClient::openTruncate);
    if (!remote)
        return fail(client, remote.error());
    m_remote = remote.value();
    transferChunk(client);
}

void UploadTransfer::transferChunk(SshClient *client)
{
    if (!client)
        return fail(client, ServiceConnection::closedError());
    const Outcome<QByteArray> bytes = m_local.read(SFTPService::chunkSize);
    if (!bytes)
        return fail(client, bytes.error());
    // An empty read is the end of the file. The result of closing the remote handle becomes the
    // result of the upload, so a failed close is reported as a failure. An empty local file gets
    // here on the first call, with the remote file already created.
    if (bytes.value().isEmpty()) {
        m_local.close();
        const Outcome<void> closed = closeRemote(client);
        return finish(closed);
    }
    if (const Outcome<void> written = client->write(*m_remote, m_offset, bytes.value()); !written)
        return fail(client, written.error());
    // Moves on only after a successful write, so it equals the bytes written.
    m_offset += static_cast<quint64>(bytes.value().size());
    reportAndContinue(m_offset, m_total);
}

void UploadTransfer::fail(SshClient *client, const Error &error)
{
    // The remote file stays as far as it was written; its handle is closed all the same.
    (void)closeRemote(client);
    // The caller gets the error that stopped the copy; the result of closing the remote file was
    // dropped above.
    m_local.close();
    finish(error);
}
