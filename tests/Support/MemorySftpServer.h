#pragma once

#include "Services/SshClient.h"

#include <QMap>
#include <QSet>
#include <QStringList>
#include <condition_variable>
#include <mutex>

// An SFTP server in memory, for tests of the service and of the model. Folders and files live
// in maps; every request is written to a log; faults can be injected. Thread-safe: clients
// call it from their I/O threads while the test inspects it.
class MemorySftpServer final
{
public:
    QString password = QStringLiteral("secreto");

    void addFolder(const QString &path);
    void addFile(const QString &path, const QByteArray &contents);
    // What the server answers for the file's permissions; none by default.
    void setPermissions(const QString &path, quint32 permissions);
    // The modification time a stat answers for the file (1700000000 by default; a negative
    // time answers none).
    void setModificationTime(const QString &path, qint64 seconds);
    // Replaces what listing `path` answers with exactly these entries.
    void setListing(const QString &path, const QList<DirEntry> &entries);
    std::optional<QByteArray> file(const QString &path) const;
    QStringList files() const; // every file's path
    std::optional<quint32> permissions(const QString &path) const;
    std::optional<qint64> modificationTime(const QString &path) const;
    bool hasFolder(const QString &path) const;
    QStringList log() const;

    // Faults.
    void failReadNumber(int n);            // the n-th read from now fails with "failure"
    void failWriteNumber(int n);           // likewise for writes
    void setReadReplyLimit(quint32 bytes); // answers reads with at most this many bytes
    void dropChannel();                    // the server closes every SFTP channel
    void failConnect(const Error &error);
    void refuseTimes(); // setting a file's or folder's times answers "operation unsupported"
    void refusePermissions(const QString &path); // changing its permissions is denied
    // The next read waits until release() or until its client is interrupted.
    void holdNextRead();
    // Likewise for the next write's answer.
    void holdNextWrite();
    // Likewise for the next listing.
    void holdNextList();
    // Likewise for the next connection attempt.
    void holdNextConnect();
    void release();
    bool waitUntilHeld(int milliseconds);

private:
    friend class MemorySshClient;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QMap<QString, QByteArray> m_files;
    QMap<QString, quint32> m_permissions;
    bool m_refuseTimes = false;
    QSet<QString> m_refusedPermissions;
    QMap<QString, qint64> m_modificationTimes;
    QSet<QString> m_folders{QStringLiteral("/")};
    QMap<QString, QList<DirEntry>> m_listings;
    QStringList m_log;
    int m_readsUntilFailure = 0;
    int m_writesUntilFailure = 0;
    quint32 m_readReplyLimit = 0;
    bool m_dropped = false;
    std::optional<Error> m_connectError;
    bool m_holdNextRead = false;
    bool m_holdNextWrite = false;
    bool m_holdNextList = false;
    bool m_holdNextConnect = false;
    bool m_holding = false;
};

class MemorySshClient final : public SshClient
{
public:
    explicit MemorySshClient(MemorySftpServer &server) : m_server(server) {}

    Outcome<void> connect(const ConnectParameters &parameters) override;
    void close() override;
    void interrupt() override;
    Outcome<void> openSftp() override;
    bool isSftpOpen() override;
    Outcome<void> readFolder(const QString &path, const EntrySink &each) override;
    Outcome<FileHandle> openFile(const QString &path, quint32 flags) override;
    Outcome<Pending> sendRead(FileHandle file, quint64 offset, quint32 length) override;
    Outcome<QByteArray> receiveRead(Pending read) override;
    Outcome<Pending> sendWrite(FileHandle file, quint64 offset, const QByteArray &bytes) override;
    Outcome<void> receiveWrite(Pending write) override;
    void abandon(Pending request) override;
    Outcome<void> closeFile(FileHandle file) override;
    Outcome<DirEntry> statFile(FileHandle file) override;
    Outcome<void> setPermissions(FileHandle file, quint32 permissions) override;
    // Times are kept as modification times, as a stat answers them.
    Outcome<void> setTimes(FileHandle file, qint64 accessed, qint64 modified) override;
    Outcome<void> setTimesOf(const QString &path, qint64 accessed, qint64 modified) override;
    // Like the servers without the extension: uploads over another owner's file go in place.
    bool offersCopyData() const override { return false; }
    Outcome<void> copyInto(FileHandle, FileHandle, quint64) override
    {
        return status(8, QString()); // operation unsupported
    }
    Outcome<DirEntry> stat(const QString &path) override;
    Outcome<DirEntry> linkStat(const QString &path) override;
    // The server holds no links.
    Outcome<QString> readLink(const QString &path) override { return status(2, path); }
    // Files and folders alike; a path given to refusePermissions() answers "permission denied".
    Outcome<void> setPermissionsOf(const QString &path, quint32 permissions) override;
    Outcome<void> makeDirectory(const QString &path) override;
    Outcome<void> rename(const QString &from, const QString &to) override;
    Outcome<void> replace(const QString &from, const QString &to) override;
    Outcome<void> removeFile(const QString &path) override;
    Outcome<void> removeDirectory(const QString &path) override;

    static Error status(int code, const QString &path);

private:
    std::optional<Error> unusable() const; // with the server's mutex held
    Outcome<QList<DirEntry>> entriesOf(const QString &path);

    // A read or write is carried out when its answer is taken.
    struct Sent
    {
        FileHandle file = 0;
        quint64 offset = 0;
        quint32 length = 0;
        QByteArray bytes;
    };

    MemorySftpServer &m_server;
    QMap<FileHandle, QString> m_open;
    QMap<Pending, Sent> m_sent;
    Pending m_nextPending = 1;
    FileHandle m_next = 1;
    bool m_connected = false;
    bool m_sftp = false;
    std::atomic<bool> m_interrupted = false;
};

class MemorySshClientFactory final : public SshClientFactory
{
public:
    explicit MemorySshClientFactory(MemorySftpServer &server) : m_server(server) {}
    std::unique_ptr<SshClient> create() override
    {
        return std::make_unique<MemorySshClient>(m_server);
    }

private:
    MemorySftpServer &m_server;
};
