#pragma once

#include "ChunkedTransfer.h"
#include "Models/PartialFile.h"
#include "Services/LocalFile.h"

// Copies a local file into a remote file. A file that is there already is never emptied first:
// the data go to a hidden ".{ID}.part" file in the same remote folder, which takes the old
// file's permission bits and then replaces it in one step; a failure or a cancel removes the
// temporary file and leaves the old one as it was. Where that cannot keep the file as it was
// (the folder takes no new file, the old file has another owner or group than a new one
// gets, it is a link or not a plain file), the file is written in place.
class UploadTransfer final : public ChunkedTransfer
{
public:
    static QFuture<Outcome<void>> start(Lane lane, const QString &localPath,
                                        const QString &remotePath, TransferProgress progress,
                                        std::shared_ptr<const TransferCancel> cancel = {},
                                        std::optional<quint32> newFileMode = {},
                                        bool keepTime = false,
                                        std::shared_ptr<PartialFile> partial = {});

    // A file that is not there yet gets `newFileMode` when one is given, else the server's
    // default. With `keepTime` the remote file takes the local file's times. With `partial`
    // the upload goes on from the hidden file an earlier run left on the server while the
    // local file is as it was then, and a failure (not a cancel) keeps the hidden file.
    UploadTransfer(Lane lane, QString localPath, QString remotePath, TransferProgress progress,
                   std::shared_ptr<const TransferCancel> cancel, std::optional<quint32> newFileMode,
                   bool keepTime, std::shared_ptr<PartialFile> partial);

private:
    // The steps, each a job of its own: what is at the target, the hidden temporary file
    // opened beside it, the chunks, the close, and the replace.
    void start(SshClient *client) override;
    void described(SshClient *client);
    void openedBeside(SshClient *client);
    void transferChunk(SshClient *client) override;
    void complete(SshClient *client);
    void closed(SshClient *client);
    void replaced(SshClient *client);
    void openInPlace(SshClient *client);
    // Opens the hidden file an earlier run left and goes on after what the server has of it;
    // false when it cannot, and the upload begins again.
    bool goOnFromPartial(SshClient *client);
    void sendFirstChunks(SshClient *client);
    Outcome<void> sendAhead(SshClient *client);
    // The copied file into the old one, where the old one cannot be replaced.
    void copyIntoTarget(SshClient *client);
    // A refusal to set the times is noted, never a failure: the data did arrive.
    void takeTimesAnswer(SshClient *client);
    void fail(SshClient *client, const Error &error);
    // Ends the transfer with `error`, or with success when there is none, once the handles
    // are closed and the temporary file is gone (or remembered for the next connection).
    void cleanUp(SshClient *client, const std::optional<Error> &error);

    QString m_localPath;
    QString m_remotePath;
    std::optional<quint32> m_newFileMode;
    std::optional<DirEntry> m_existing; // the target, when it is there
    QString m_beside;                   // the temporary name being opened
    SshClient::Pending m_asked = 0;     // the request whose answer the next step takes
    std::optional<SshClient::Pending> m_modeSet;
    bool m_keepTime = false;
    std::shared_ptr<PartialFile> m_partial;
    QString m_stalePartial; // left by a run over a local file that has changed since
    LocalFile::Times m_localTimes;
    std::optional<SshClient::Pending> m_timesSet;
    QString m_temporary;      // empty when the file is written in place
    bool m_replacing = false; // the temporary file is being put in place
    // The old file, open for writing, when the data are copied into it on the server.
    std::optional<SshClient::FileHandle> m_copyInto;
    LocalFile m_local;
    std::optional<quint64> m_total;
    quint64 m_sent = 0;   // read from the local file and sent
    quint64 m_offset = 0; // acknowledged by the server
    bool m_localEnded = false;
};
