#pragma once

#include "ChunkedTransfer.h"
#include "FileWriter.h"
#include "Models/PartialFile.h"
#include "Models/RemoteStamp.h"
#include "Services/LocalFile.h"

// What the caller knows of the remote file already, and what else the download does.
struct DownloadDetails
{
    std::optional<quint32> permissions;
    std::optional<qint64> modificationTime;
    bool keepTime = false; // the local file takes the remote file's modification time
    // Receives how the file looked when it was opened for this download.
    std::shared_ptr<std::optional<RemoteStamp>> stamp;
    // Given, the download goes on from the hidden file an earlier run left while the remote
    // file is as it was then, and a failure (not a cancel) keeps its hidden file for the next.
    std::shared_ptr<PartialFile> partial;
};

// Copies a remote file into a hidden ".{ID}.part" file beside the destination, which then
// replaces the destination in one step. Any failure removes the temporary file (unless it is
// kept to go on from) and leaves the destination as it was.
class DownloadTransfer final : public ChunkedTransfer
{
public:
    static QFuture<Outcome<void>> start(Lane lane, const QString &remotePath,
                                        std::optional<quint64> size, const QString &destination,
                                        TransferProgress progress,
                                        std::shared_ptr<const TransferCancel> cancel = {},
                                        DownloadDetails details = {});

    DownloadTransfer(Lane lane, QString remotePath, std::optional<quint64> size,
                     QString destination, TransferProgress progress,
                     std::shared_ptr<const TransferCancel> cancel, DownloadDetails details);

private:
    static QString temporaryPath(const QString &destination);

    void start(SshClient *client) override;
    void opened(SshClient *client);
    // Takes in what the open file is like: the source's size and time for going on later,
    // its mode, time and stamp.
    Outcome<void> described(const DirEntry &attributes);
    void transferChunk(SshClient *client) override;
    // Asks for chunks until the window is full or the known end of the file is covered.
    Outcome<void> askAhead(SshClient *client);
    // The answer for the oldest chunk, completed where the server answered short.
    Outcome<QByteArray> takeChunk(SshClient *client);
    // With a partial file: the bytes kept stay when the remote file is unchanged, else go.
    Outcome<void> keepOrRestart(const DirEntry &remote);
    void complete(SshClient *client);
    void closed(SshClient *client);
    // Gives the temporary file its mode, flushes it and puts it in place; on a worker thread.
    void settle();
    void fail(SshClient *client, const Error &error);
    // Waits for the writer and lets it go: m_offset is then what the file holds.
    Outcome<void> stopWriting();

    QString m_remotePath;
    std::optional<quint64> m_size;
    QString m_destination;
    QString m_temporary;
    LocalFile m_local;
    quint64 m_offset = 0; // given to the temporary file
    quint64 m_asked = 0;  // where the next chunk to ask for starts
    bool m_ended = false; // the server said where the file ends
    DownloadDetails m_details;
    SshClient::Pending m_request = 0;                // the open or close on its way
    std::optional<SshClient::Pending> m_description; // the open file's stat, sent with the reads
    // Writes into m_local for a file of more than one chunk; m_local is not touched meanwhile.
    std::unique_ptr<FileWriter> m_writer;
};
