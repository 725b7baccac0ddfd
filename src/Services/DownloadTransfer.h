#pragma once

#include "ChunkedTransfer.h"
#include "LocalFile.h"

// Copies a remote file into a hidden ".{ID}.part" file beside the destination, which then
// replaces the destination in one step. Any failure removes the temporary file and leaves the
// destination as it was.
class DownloadTransfer final : public ChunkedTransfer
{
public:
    static QFuture<Outcome<void>> start(std::shared_ptr<ServiceConnection> connection,
                                        const QString &remotePath, std::optional<quint64> size,
                                        const QString &destination, TransferProgress progress);

    DownloadTransfer(std::shared_ptr<ServiceConnection> connection, QString remotePath,
                     std::optional<quint64> size, QString destination, TransferProgress progress);

private:
    static QString temporaryPath(const QString &destination);

    void start(SshClient *client) override;
    void transferChunk(SshClient *client) override;
    void fail(SshClient *client, const Error &error);

    QString m_remotePath;
    std::optional<quint64> m_size;
    QString m_destination;
    QString m_temporary;
    LocalFile m_local;
    quint64 m_offset = 0;
    std::optional<quint32> m_remotePermissions;
};
