#pragma once

#include "LoginHooks.h"
#include "Services/SshClient.h"
#include "SftpMessages.h"
#include "TcpConnection.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class ChannelRelay;
class ProxyCommand;
class SftpChannel;
struct ssh_session_struct;

// SSH and SFTP through libssh 0.10, blocking, used from one thread (the connection's I/O
// thread). The TCP socket is Quorvel's own: it is opened here with a time-out, tuned so that a
// dead link is noticed, and shut down by interrupt() to free a thread stuck in libssh.
class LibsshClient final : public SshClient
{
public:
    static constexpr std::chrono::seconds connectTimeout{30};
    static constexpr std::chrono::seconds replyDeadline{60};
    // How long a close waits for the server to end the session itself, jump hosts included.
    static constexpr std::chrono::seconds goodbyeTime{1};

    // `timeout` bounds the whole connection attempt: name lookup, TCP, the SSH handshake and
    // the login; `deadline` every SFTP reply. Tests shorten them and give their own resolver.
    explicit LibsshClient(std::chrono::milliseconds timeout = connectTimeout,
                          TcpConnection::Resolver resolve = TcpConnection::systemResolve,
                          std::chrono::milliseconds deadline = replyDeadline);
    Q_DISABLE_COPY_MOVE(LibsshClient)
    ~LibsshClient() override;

    Outcome<void> connect(const ConnectParameters &parameters) override;
    void close() override;
    void interrupt() override;

    Outcome<void> openSftp() override;
    bool isSftpOpen() override;
    Outcome<std::unique_ptr<SshClient>> openChannel() override;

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
    Outcome<void> setTimes(FileHandle file, qint64 accessed, qint64 modified) override;
    Outcome<void> setTimesOf(const QString &path, qint64 accessed, qint64 modified) override;
    Outcome<void> setPermissionsOf(const QString &path, quint32 permissions) override;
    bool offersCopyData() const override;
    Outcome<void> copyInto(FileHandle from, FileHandle to, quint64 length) override;
    Outcome<Pending> sendCopyData(FileHandle from, quint64 offset, quint64 length,
                                  FileHandle to) override;
    Outcome<Pending> sendOpen(const QString &path, quint32 flags) override;
    Outcome<FileHandle> receiveOpen(Pending request) override;
    Outcome<Pending> sendLinkStat(const QString &path) override;
    Outcome<Pending> sendStat(const QString &path) override;
    Outcome<Pending> sendStatFile(FileHandle file) override;
    Outcome<DirEntry> receiveStat(Pending request) override;
    Outcome<Pending> sendReadLink(const QString &path) override;
    Outcome<QString> receiveLink(Pending request) override;
    Outcome<Pending> sendSetPermissionsOf(const QString &path, quint32 permissions) override;
    Outcome<Pending> sendClose(FileHandle file) override;
    Outcome<Pending> sendSetPermissions(FileHandle file, quint32 permissions) override;
    Outcome<Pending> sendSetTimes(FileHandle file, qint64 accessed, qint64 modified) override;
    Outcome<Pending> sendSetTimesOf(const QString &path, qint64 accessed, qint64 modified) override;
    Outcome<Pending> sendReplace(const QString &from, const QString &to) override;
    Outcome<void> receiveStatus(Pending request) override;
    Outcome<Pending> sendOpenFolder(const QString &path) override;
    Outcome<Pending> sendReadFolder(FileHandle folder) override;
    Outcome<std::optional<QList<DirEntry>>> receiveFolder(Pending request) override;
    Outcome<CommandOutput> runCommand(const QByteArray &command, qsizetype limit) override;
    Outcome<DirEntry> stat(const QString &path) override;
    Outcome<DirEntry> linkStat(const QString &path) override;
    Outcome<QString> readLink(const QString &path) override;
    OwnerNames namesOf(const QList<quint32> &users, const QList<quint32> &groups) override;
    Outcome<void> makeDirectory(const QString &path) override;
    Outcome<void> rename(const QString &from, const QString &to) override;
    Outcome<void> replace(const QString &from, const QString &to) override;
    Outcome<void> removeFile(const QString &path) override;
    Outcome<void> removeDirectory(const QString &path) override;
    void keepAlive() override;

private:
    // The close, ending every wait by `deadline`; a jump host's close shares it.
    void closeWithin(TcpConnection::Deadline deadline);
    // The channel's close, the disconnect message; true when it went out.
    bool sayGoodbye(TcpConnection::Deadline deadline);
    Outcome<void> attempt(const ConnectParameters &parameters, TcpConnection::Deadline deadline);
    // The socket the SSH session speaks over: TCP, a ProxyCommand, or a channel through the
    // jump hosts.
    Outcome<int> openTransport(const ConnectParameters &parameters,
                               TcpConnection::Deadline deadline);
    // On a jump host: a direct-tcpip channel to the next server, as a local socket.
    Outcome<int> openForward(const QString &host, quint16 port);
    // The host key check and the login see the interruption and stop the deadline while the
    // user is asked.
    LoginHooks loginHooks();
    // A request on one path whose reply is a status.
    Outcome<void> simpleRequest(quint8 type, const QString &path, const QString &second = {});
    // The ATTRS answer to a STAT-like request (STAT or LSTAT on a path, FSTAT on a handle);
    // `path` names the file in a refusal.
    Outcome<Sftp::Attributes> attributesReply(quint32 id, const QByteArray &path);
    const QByteArray *handle(FileHandle file) const;
    // Keeps the owner's and group's names a listing's long name shows for their ids.
    void learnOwners(const DirEntry &entry);
    // One entry of a NAME reply to a READDIR, its owners learnt.
    DirEntry listed(const Sftp::NameEntry &raw);
    OwnerNames m_listedOwners;

    // Whether the session is interrupted, this client's or, for a further channel, its
    // owner's: one socket carries them all.
    bool interrupted() const;

    ssh_session_struct *m_session = nullptr;
    // A further channel on another client's session: it borrows the session and closes only
    // its own channel.
    LibsshClient *m_owner = nullptr;
    QString m_host;
    std::unique_ptr<SftpChannel> m_sftp;
    std::unique_ptr<ProxyCommand> m_proxy;
    std::unique_ptr<ChannelRelay> m_relay;    // on a jump host: the channel to the next server
    std::unique_ptr<LibsshClient> m_hop;      // the jump host this connection goes through
    std::map<FileHandle, QByteArray> m_files; // the server's handles
    FileHandle m_nextHandle = 1;

    // One request of a sent read or write, as it went to the server.
    struct Piece
    {
        quint64 offset;
        quint32 length;
        quint32 id;
    };
    struct Transfer
    {
        QByteArray handle;
        quint64 offset;
        std::vector<Piece> pieces;
    };
    // The answers to the pieces from `from` on are dropped as they come.
    void abandonPieces(const Transfer &transfer, std::size_t from = 0);
    // What one read request asks for: what the server answers in full.
    quint32 readPieceSize() const;
    std::map<Pending, Transfer> m_transfers; // sent reads and writes, by their Pending
    // An open, stat, close, mode change or replace that was sent: its id, and the path an
    // error names.
    struct Asked
    {
        quint32 id;
        QByteArray path;
    };
    Outcome<Pending> remember(const Outcome<quint32> &id, QByteArray path);
    std::optional<Asked> takeAsked(Pending request);
    std::map<Pending, Asked> m_asked;
    quint32 m_readSize = 0; // what a server that answers reads short gives at most; 0: unknown
    Pending m_nextPending = 1;

    // interrupt() may run on any thread; it only touches these.
    std::mutex m_interruptMutex;
    std::atomic<bool> m_interrupted = false;
    std::atomic<bool> m_timedOut = false;
    const std::chrono::milliseconds m_timeout;
    const TcpConnection::Resolver m_resolve;
    const std::chrono::milliseconds m_replyDeadline;
    int m_socketFd = -1;    // the socket handed to libssh
    int m_interruptFd = -1; // a duplicate of it, ours to shut down and close
    int m_wakeFd = -1;      // wakes a connect() that waits for the TCP handshake
    // During connect(): stops and restarts its deadline while the user is asked something.
    std::function<void(bool waiting)> m_waitingForUser;
    // On a jump host: the deadline of the connection it carries, stopped as well.
    std::function<void(bool waiting)> m_outerWaiting;
};

class LibsshClientFactory final : public SshClientFactory
{
public:
    LibsshClientFactory() = default;
    LibsshClientFactory(std::chrono::milliseconds timeout, TcpConnection::Resolver resolve,
                        std::chrono::milliseconds deadline = LibsshClient::replyDeadline)
        : m_timeout(timeout), m_resolve(std::move(resolve)), m_deadline(deadline)
    {}
    std::unique_ptr<SshClient> create() override
    {
        return std::make_unique<LibsshClient>(m_timeout, m_resolve, m_deadline);
    }

private:
    std::chrono::milliseconds m_timeout = LibsshClient::connectTimeout;
    TcpConnection::Resolver m_resolve = TcpConnection::systemResolve;
    std::chrono::milliseconds m_deadline = LibsshClient::replyDeadline;
};
