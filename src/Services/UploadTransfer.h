/*
 * Declares the upload side of ChunkedTransfer: the static start creates the object and begins it,
 * while the overrides do the work with the client they are handed.
 */
#pragma once

#include "ChunkedTransfer.h"
#include "LocalFile.h"

// Copies a local file into a remote file, which is created or emptied first.
class UploadTransfer final : public ChunkedTransfer
{
public:
    static QFuture<Outcome<void>> start(std::shared_ptr<ServiceConnection> connection,
                                        const QString &localPath, const QString &remotePath,
                                        TransferProgress progress);

    UploadTransfer(std::shared_ptr<ServiceConnection> connection, QString localPath,
                   QString remotePath, TransferProgress progress);

private:
    void start(SshClient *client) override;
    void transferChunk(SshClient *client) override;
    void fail(SshClient *client, const Error &error);

    QString m_localPath;
    QString m_remotePath;
    LocalFile m_local;
    // Empty until the local file's size has been read.
    std::optional<quint64> m_total;
    // Both the bytes written so far and the remote position of the next chunk.
    quint64 m_offset = 0;
};
