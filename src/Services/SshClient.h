#pragma once

#include "Models/Outcome.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// One entry of a folder as the SFTP server sends it. Every attribute is optional.
struct DirEntry
{
    QString name;
    QString longName; // the server's "ls -l" style line
    std::optional<quint64> size;
    std::optional<quint32> permissions;
    std::optional<qint64> modificationTime; // seconds since 1970-01-01 00:00 UTC
    std::optional<quint32> owner = {};      // uid
    std::optional<quint32> group = {};      // gid
};
// Moved by its bytes when a list of them grows: a large listing then never holds the old and
// the new block at once.
Q_DECLARE_TYPEINFO(DirEntry, Q_RELOCATABLE_TYPE);

// Names of owners and groups by their numeric ids, as the server knows them.
struct OwnerNames
{
    std::map<quint32, QString> users;
    std::map<quint32, QString> groups;
};

// What a login asks of the user while it runs: the passphrase of an encrypted key, or the
// password a server wants after it accepted a key.
// One question of a server's keyboard-interactive round, as the server wrote it.
struct ServerPrompt
{
    QString text;
    bool echo = false; // what is typed may be shown (else it is hidden, as a password)
};

struct CredentialRequest
{
    enum class Kind { passphrase, password, prompts, hostKey };
    Kind kind = Kind::passphrase;
    QString keyFile;         // the encrypted key, for a passphrase
    QString account;         // "user@host", for a password and for the server's prompts
    int attempt = 0;         // 0 the first time, more after a wrong answer
    bool keyAccepted = true; // a password after a key the server took (else instead of keys)
    // A round of the server's own questions (a one-time code, a token): its name, its
    // instruction and the prompts, every text the server's.
    QString name;
    QString instruction;
    QList<ServerPrompt> prompts;
    // A server no known_hosts file knows: its name and port, its key's type as ssh names it
    // ("ED25519") and the key's SHA256 fingerprint as ssh prints it.
    QString host;
    quint16 port = 22;
    QString keyType;
    QString fingerprint;

    static CredentialRequest forPassphrase(const QString &keyFile, int attempt)
    {
        CredentialRequest request;
        request.keyFile = keyFile;
        request.attempt = attempt;
        return request;
    }
    static CredentialRequest forPassword(const QString &account, int attempt)
    {
        CredentialRequest request;
        request.kind = Kind::password;
        request.account = account;
        request.attempt = attempt;
        return request;
    }
};

struct CredentialAnswer
{
    QString secret;
    bool remember = false; // keep the passphrase in the secret store once it proved right
    bool stored = false;   // it came from the secret store, not from the user
    QStringList answers;   // one per prompt of a round of the server's questions

    static CredentialAnswer typed(const QString &secret, bool remember = false)
    {
        CredentialAnswer answer;
        answer.secret = secret;
        answer.remember = remember;
        return answer;
    }
    static CredentialAnswer fromStore(const QString &secret)
    {
        CredentialAnswer answer;
        answer.secret = secret;
        answer.stored = true;
        return answer;
    }
};

// Asks on the window's thread without blocking it; the answer is absent when the user
// cancelled. The login's thread waits for it.
using CredentialAsker =
    std::function<QFuture<std::optional<CredentialAnswer>>(const CredentialRequest &request)>;
// Keeps a passphrase that proved right and that the user asked to remember.
using PassphraseKeeper = std::function<void(const QString &keyFile, const QString &passphrase)>;

struct ConnectParameters
{
    QString host;
    quint16 port = 22;
    QString username;
    QString password;
    QString knownHostsFile; // Quorvel's own, OpenSSH format: read, and written for new hosts
    // OpenSSH's own files (the user's, the system's): read as well, never written.
    QStringList openSshKnownHostsFiles;
    // Key login: the agent's identities and these files (the profile's, else those of the
    // user's OpenSSH configuration, else the usual ones in ~/.ssh), in this order.
    bool useKeys = false;
    QString keyFile;           // named in the profile: the only key tried
    QStringList identityFiles; // when the profile names none
    // User certificates (CertificateFile) tried with the key they certify; a key's own
    // "-cert.pub" beside it is tried too.
    QStringList certificateFiles;
    // IdentitiesOnly: of the agent's keys only those of these files (or of the named one).
    bool identitiesOnly = false;
    // When no key logs in and the server takes a password, it is asked for (a jump host).
    bool passwordAfterKeys = false;
    // The agent's socket: absent for SSH_AUTH_SOCK, empty for no agent at all.
    std::optional<QString> agentSocket;
    CredentialAsker ask;
    PassphraseKeeper keep;
    // How the server is reached: through these SSH servers in turn (each a whole login of its
    // own, the first reached as its own parameters say), or through a command whose standard
    // input and output are the connection (run by `sh -c`, its tokens already expanded), else
    // over TCP.
    std::vector<ConnectParameters> jumps;
    QString proxyCommand;
};

// One SSH connection with its SFTP channel. Calls block and must all come from one thread,
// the connection's I/O thread, except interrupt(), which any thread may call.
class SshClient
{
public:
    using FileHandle = quint64;
    // A read or a write that was sent and whose answer has not been taken yet.
    using Pending = quint64;

    // SFTP version 3 open flags.
    static constexpr quint32 openRead = 0x01;
    static constexpr quint32 openWrite = 0x02;
    static constexpr quint32 openCreate = 0x08;
    static constexpr quint32 openTruncate = 0x10;
    static constexpr quint32 openExclusive = 0x20;

    virtual ~SshClient() = default;

    // Opens the connection, checks the host key and authenticates with the password.
    virtual Outcome<void> connect(const ConnectParameters &parameters) = 0;
    // Closes the connection, and with it the SFTP channel and every open file handle.
    virtual void close() = 0;
    // Makes a blocked call return with an error, now and from then on. Thread-safe.
    virtual void interrupt() = 0;

    virtual Outcome<void> openSftp() = 0;
    virtual bool isSftpOpen() = 0;
    // One more SFTP channel on this connection's SSH session, with its own window and its own
    // handles, called from the same thread as this client. A server may refuse it (OpenSSH's
    // MaxSessions); the channel is closed before this client, which stays its owner's.
    virtual Outcome<std::unique_ptr<SshClient>> openChannel();

    // Every entry of the folder in the server's order, "." and ".." included, handed on as
    // it comes: a large folder's listing is then never held twice.
    using EntrySink = std::function<void(DirEntry &&entry)>;
    virtual Outcome<void> readFolder(const QString &path, const EntrySink &each) = 0;
    // The same entries, gathered.
    Outcome<QList<DirEntry>> listFolder(const QString &path);

    virtual Outcome<FileHandle> openFile(const QString &path, quint32 flags) = 0;
    // Reads and writes go out ahead of their answers, so that several are on the way at once;
    // the answers are taken in any order. Every sent request is either received or abandoned.
    virtual Outcome<Pending> sendRead(FileHandle file, quint64 offset, quint32 length) = 0;
    // Up to the length asked for; none at the end of the file. A short answer is not the end:
    // the caller asks again after the bytes it got.
    virtual Outcome<QByteArray> receiveRead(Pending read) = 0;
    virtual Outcome<Pending> sendWrite(FileHandle file, quint64 offset,
                                       const QByteArray &bytes) = 0;
    virtual Outcome<void> receiveWrite(Pending write) = 0;
    // The answer is not wanted any more: it is dropped when it comes.
    virtual void abandon(Pending request) = 0;
    virtual Outcome<void> closeFile(FileHandle file) = 0;
    // The attributes of an open file; `name` is left empty.
    virtual Outcome<DirEntry> statFile(FileHandle file) = 0;
    // Sets the permission bits of an open file and nothing else.
    virtual Outcome<void> setPermissions(FileHandle file, quint32 permissions) = 0;
    // Sets the access and modification times (seconds since 1970) of an open file, or of the
    // file or folder at a path, and nothing else.
    virtual Outcome<void> setTimes(FileHandle file, qint64 accessed, qint64 modified) = 0;
    virtual Outcome<void> setTimesOf(const QString &path, qint64 accessed, qint64 modified) = 0;
    // Sets the permission bits of the entry at `path` (a link is followed by the server) and
    // nothing else.
    virtual Outcome<void> setPermissionsOf(const QString &path, quint32 permissions) = 0;

    // Opening, describing and closing files can go out ahead of their answers too, so that
    // several small files are on their way at once. Each sent request is received exactly once
    // (or abandoned): an open with receiveOpen, a stat of a path, a link or an open file with
    // receiveStat, the others with receiveStatus.
    // These defaults carry the request out when it is sent and keep its outcome until then.
    virtual Outcome<Pending> sendOpen(const QString &path, quint32 flags);
    virtual Outcome<FileHandle> receiveOpen(Pending request);
    virtual Outcome<Pending> sendLinkStat(const QString &path);
    virtual Outcome<Pending> sendStat(const QString &path);
    virtual Outcome<Pending> sendStatFile(FileHandle file);
    virtual Outcome<DirEntry> receiveStat(Pending request);
    // The target a link names, as the link holds it; received with receiveLink.
    virtual Outcome<Pending> sendReadLink(const QString &path);
    virtual Outcome<QString> receiveLink(Pending request);
    virtual Outcome<Pending> sendSetPermissionsOf(const QString &path, quint32 permissions);
    virtual Outcome<Pending> sendClose(FileHandle file);
    virtual Outcome<Pending> sendSetPermissions(FileHandle file, quint32 permissions);
    virtual Outcome<Pending> sendSetTimes(FileHandle file, qint64 accessed, qint64 modified);
    virtual Outcome<Pending> sendSetTimesOf(const QString &path, qint64 accessed, qint64 modified);
    virtual Outcome<Pending> sendReplace(const QString &from, const QString &to);
    virtual Outcome<void> receiveStatus(Pending request);

    // Folders can be read ahead too, several at once, for a walk of a whole tree: an open
    // received with receiveOpen, reads of its handle with receiveFolder, its close with
    // sendClose and receiveStatus. A folder's reads are answered in the order they were sent.
    virtual Outcome<Pending> sendOpenFolder(const QString &path);
    virtual Outcome<Pending> sendReadFolder(FileHandle folder);
    // A batch of the folder's entries ("." and ".." among them), or none at its end.
    // These defaults read the whole folder when it is opened and hand it out as one batch.
    virtual Outcome<std::optional<QList<DirEntry>>> receiveFolder(Pending request);

    // A command run on the server in a session channel of its own, as `ssh host command` runs
    // it: the server's shell reads `command`, so every argument in it must be quoted. At most
    // `limit` bytes of its standard output are kept; refused where the server runs no
    // commands (an SFTP-only account, a server without a shell).
    struct CommandOutput
    {
        QByteArray output;
        QByteArray errors; // its standard error, at most 64 KiB
        int exitStatus = -1;
    };
    virtual Outcome<CommandOutput> runCommand(const QByteArray &command, qsizetype limit);
    // Whether this connection found that the server runs a program as asked (absent: not
    // tried yet). A refusal (no exec, no such program, an option it does not know) is kept for
    // the connection's life, so the server is not asked again.
    std::optional<bool> runs(const QByteArray &program) const
    {
        const auto found = m_commands.find(program);
        return found == m_commands.end() ? std::nullopt : std::optional<bool>(found->second);
    }
    void rememberRuns(const QByteArray &program, bool runs) { m_commands[program] = runs; }

    // Server-side copy (the copy-data extension of OpenSSH 9): all of `from`, which must be
    // open for reading, over the start of `to`, which is then cut to `length` bytes. Servers
    // without it answer the request with "operation unsupported".
    virtual bool offersCopyData() const = 0;
    virtual Outcome<void> copyInto(FileHandle from, FileHandle to, quint64 length) = 0;
    // One range of such a copy: `length` bytes of `from` from `offset` on, written into `to` at
    // the same offset; received with receiveStatus. A copy in ranges keeps each answer within
    // the reply deadline, however large the file or slow the server's disk.
    virtual Outcome<Pending> sendCopyData(FileHandle from, quint64 offset, quint64 length,
                                          FileHandle to);

    // The attributes of the entry at `path`, links followed; `name` is left empty.
    virtual Outcome<DirEntry> stat(const QString &path) = 0;
    // Likewise, but a link is described itself, not followed.
    virtual Outcome<DirEntry> linkStat(const QString &path) = 0;
    virtual Outcome<QString> readLink(const QString &path) = 0;
    // The names of these owners and groups where the server tells them (OpenSSH 9.1's
    // users-groups-by-id@openssh.com), else where this connection's listings showed them;
    // ids without a known name are left out.
    virtual OwnerNames namesOf(const QList<quint32> &users, const QList<quint32> &groups)
    {
        (void)users;
        (void)groups;
        return {};
    }

    virtual Outcome<void> makeDirectory(const QString &path) = 0;
    virtual Outcome<void> rename(const QString &from, const QString &to) = 0;
    // A rename that never takes the place of another entry. SFTP version 3 leaves a rename
    // onto an existing name to the server: OpenSSH's refuses it, others replace the entry as
    // rename(2) does. So the new name is looked at first, and a refusal because it was taken
    // reads the same whichever server said no.
    Outcome<void> renameUnlessTaken(const QString &from, const QString &to);
    // Puts `from` in the place of the file `to`: in one step where the server can, else `to`
    // is removed first.
    virtual Outcome<void> replace(const QString &from, const QString &to) = 0;
    virtual Outcome<void> removeFile(const QString &path) = 0;
    virtual Outcome<void> removeDirectory(const QString &path) = 0;

    // Called on the I/O thread after a while without requests: a chance to find a dead link.
    virtual void keepAlive() {}

private:
    using Batch = std::optional<QList<DirEntry>>;
    using Answer = std::variant<Outcome<FileHandle>, Outcome<DirEntry>, Outcome<void>,
                                Outcome<QString>, Outcome<Batch>>;
    Pending keep(Answer answer);
    template <typename T> Outcome<T> take(Pending request);

    std::map<Pending, Answer> m_answers; // what the defaults carried out, until received
    Pending m_nextAnswer = Pending(1) << 62;
    // Folders the defaults opened, with their entries until a read has handed them out; their
    // handles lie far above those a client gives its files.
    std::map<FileHandle, Batch> m_folders;
    FileHandle m_nextFolder = FileHandle(1) << 61;
    std::map<QByteArray, bool> m_commands;
};

// Makes a new, unconnected client for each connection attempt.
class SshClientFactory
{
public:
    virtual ~SshClientFactory() = default;
    virtual std::unique_ptr<SshClient> create() = 0;
};
