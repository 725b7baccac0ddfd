#include "LibsshClient.h"

#include "LibsshErrors.h"
#include "TcpConnection.h"

#include <QFile>
#include <cerrno>
#include <condition_variable>
#include <thread>
#include <cstdlib>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Four requests of 64 KiB fill a chunk. Measured against OpenSSH on loopback, larger requests
// were slower: the server answers a request only once it has read the whole file range.
constexpr quint32 readRequestSize = 64 * 1024;
// OpenSSH's server drops a session on a message above 256 KiB; with "limits@openssh.com" it
// announces that it takes writes up to 255 KiB. Measured on loopback, 64 KiB writes were the
// fastest (twice as fast as 128 KiB ones, which no longer fit the server's 64 KiB pipe in one
// go). Servers without the extension get the 32 KiB every server must accept.
constexpr quint32 writeLimitWithLimits = 64 * 1024;

QByteArray bytes(const QString &text)
{
    return text.toUtf8();
}

} // namespace

LibsshClient::LibsshClient(std::chrono::milliseconds timeout, TcpConnection::Resolver resolve)
    : m_timeout(timeout), m_resolve(std::move(resolve)),
      m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{}

LibsshClient::~LibsshClient()
{
    close();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void LibsshClient::interrupt()
{
    std::lock_guard lock(m_interruptMutex);
    m_interrupted = true;
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
    }
    // Shutting the socket down makes libssh's poll() return at once, on whatever thread it
    // waits. Closing it here instead would race with libssh, which still owns the descriptor.
    if (m_interruptFd >= 0)
        ::shutdown(m_interruptFd, SHUT_RDWR);
}

Outcome<void> LibsshClient::connect(const ConnectParameters &parameters)
{
    const TcpConnection::Deadline deadline = std::chrono::steady_clock::now() + m_timeout;
    // libssh's own time-out applies to each of its waits, not to the attempt: a watchdog ends
    // the attempt at the deadline, wherever it waits.
    std::mutex watchMutex;
    std::condition_variable watchDone;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock lock(watchMutex);
        if (!watchDone.wait_until(lock, deadline, [&] { return finished; })) {
            m_timedOut = true;
            interrupt();
        }
    });
    Outcome<void> result = attempt(parameters, deadline);
    {
        std::lock_guard lock(watchMutex);
        finished = true;
    }
    watchDone.notify_all();
    watchdog.join();
    // A deadline that struck at the very end still interrupted the connection: it is unusable.
    if (m_timedOut) {
        close();
        return LibsshErrors::socketError(ETIMEDOUT, parameters.host, parameters.port);
    }
    return result;
}

Outcome<void> LibsshClient::attempt(const ConnectParameters &parameters,
                                    TcpConnection::Deadline deadline)
{
    const Outcome<int> socket =
        TcpConnection::open(parameters.host, parameters.port, m_wakeFd, deadline, m_resolve);
    if (!socket)
        return socket.error();
    {
        std::lock_guard lock(m_interruptMutex);
        m_socketFd = socket.value();
        m_interruptFd = ::fcntl(socket.value(), F_DUPFD_CLOEXEC, 0);
    }
    if (m_interrupted) {
        close();
        return LibsshErrors::interrupted();
    }

    m_session = ssh_new();
    const QByteArray host = bytes(parameters.host);
    const QByteArray user = bytes(parameters.username);
    const QByteArray knownHosts = QFile::encodeName(parameters.knownHostsFile);
    const unsigned int port = parameters.port;
    const int processConfig = 0;
    const int strict = 1;
    const long timeout = std::chrono::duration_cast<std::chrono::seconds>(connectTimeout).count();
    socket_t fd = socket.value();
    // ~/.ssh/config would otherwise silently change the host, the known hosts and the checks.
    ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_options_set(m_session, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(m_session, SSH_OPTIONS_PORT, &port);
    // The user after the host: a "user@" in the host would otherwise replace it.
    ssh_options_set(m_session, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(m_session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
    ssh_options_set(m_session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, knownHosts.constData());
    // Without it libssh may report an unknown host as good.
    ssh_options_set(m_session, SSH_OPTIONS_STRICTHOSTKEYCHECK, &strict);
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &timeout);
    // From here on libssh owns the socket and closes it with the session.
    ssh_options_set(m_session, SSH_OPTIONS_FD, &fd);

    if (ssh_connect(m_session) != SSH_OK) {
        const Error error = m_interrupted ? LibsshErrors::interrupted()
                                          : LibsshErrors::handshakeError(m_session, parameters.host,
                                                                         parameters.port);
        close();
        return error;
    }
    // The host key is checked before anything of the user's is sent.
    if (const Outcome<void> checked = checkHostKey(parameters); !checked) {
        close();
        return checked.error();
    }
    if (const Outcome<void> authenticated = authenticate(parameters); !authenticated) {
        close();
        return authenticated.error();
    }
    return {};
}

Outcome<void> LibsshClient::checkHostKey(const ConnectParameters &parameters)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_session, &key) != SSH_OK)
        return LibsshErrors::hostKeyUnreadable(parameters.host,
                                               QString::fromUtf8(ssh_get_error(m_session)));
    unsigned char *hash = nullptr;
    size_t hashLength = 0;
    QString fingerprint;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) == 0) {
        char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
        fingerprint = QString::fromLatin1(text);
        ssh_string_free_char(text);
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);

    switch (ssh_session_is_known_server(m_session)) {
    case SSH_KNOWN_HOSTS_OK:
        return {};
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN:
        // First contact: remember the key ("[host]:port" for ports other than 22).
        if (ssh_session_update_known_hosts(m_session) != SSH_OK)
            return LibsshErrors::hostKeyUnreadable(parameters.host,
                                                   QString::fromUtf8(ssh_get_error(m_session)));
        return {};
    case SSH_KNOWN_HOSTS_CHANGED:
        return LibsshErrors::hostKeyChanged(parameters.host, parameters.port, fingerprint,
                                            parameters.knownHostsFile, false);
    case SSH_KNOWN_HOSTS_OTHER:
        return LibsshErrors::hostKeyChanged(parameters.host, parameters.port, fingerprint,
                                            parameters.knownHostsFile, true);
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        return LibsshErrors::hostKeyUnreadable(parameters.host,
                                               QString::fromUtf8(ssh_get_error(m_session)));
    }
}

Outcome<void> LibsshClient::authenticate(const ConnectParameters &parameters)
{
    const QByteArray password = bytes(parameters.password);
    int result = ssh_userauth_none(m_session, nullptr);
    if (result == SSH_AUTH_SUCCESS)
        return {};
    if (result == SSH_AUTH_ERROR)
        return LibsshErrors::handshakeError(m_session, parameters.host, parameters.port);

    const int methods = ssh_userauth_list(m_session, nullptr);
    if (methods & SSH_AUTH_METHOD_PASSWORD) {
        result = ssh_userauth_password(m_session, nullptr, password.constData());
    } else if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
        // Servers that only offer keyboard-interactive still ask for the password; answer
        // every hidden prompt with it.
        result = ssh_userauth_kbdint(m_session, nullptr, nullptr);
        while (result == SSH_AUTH_INFO) {
            const int prompts = ssh_userauth_kbdint_getnprompts(m_session);
            for (int i = 0; i < prompts; ++i) {
                char echo = 0;
                ssh_userauth_kbdint_getprompt(m_session, static_cast<unsigned int>(i), &echo);
                ssh_userauth_kbdint_setanswer(m_session, static_cast<unsigned int>(i),
                                              echo ? "" : password.constData());
            }
            result = ssh_userauth_kbdint(m_session, nullptr, nullptr);
        }
    } else {
        return LibsshErrors::authenticationUnsupported(parameters.host);
    }
    if (result == SSH_AUTH_SUCCESS)
        return {};
    if (result == SSH_AUTH_ERROR)
        return LibsshErrors::handshakeError(m_session, parameters.host, parameters.port);
    return LibsshErrors::authenticationDenied(parameters.username, parameters.host);
}

Outcome<void> LibsshClient::openSftp()
{
    m_sftp = sftp_new(m_session);
    if (!m_sftp)
        return LibsshErrors::sftpUnavailable();
    if (sftp_init(m_sftp) != SSH_OK) {
        const Error error = LibsshErrors::sftpUnavailable();
        sftp_free(m_sftp);
        m_sftp = nullptr;
        return error;
    }
    if (sftp_extension_supported(m_sftp, "limits@openssh.com", "1"))
        m_writeLimit = writeLimitWithLimits;
    return {};
}

bool LibsshClient::isSftpOpen()
{
    if (!m_sftp || !m_sftp->channel)
        return false;
    // Takes in what has arrived without waiting, so a channel the server closed is seen now.
    const int polled = ssh_channel_poll(m_sftp->channel, 0);
    if (polled == SSH_ERROR || polled == SSH_EOF)
        return false;
    return ssh_channel_is_open(m_sftp->channel) != 0;
}

void LibsshClient::close()
{
    // The server forgets the handles with the channel; asking it to close each one could wait
    // for ever on a server that stopped answering, so they are only freed here.
    for (auto &[handle, open] : m_files) {
        ssh_string_free(open->handle);
        std::free(open->name);
        std::free(open);
    }
    m_files.clear();
    // The channel belongs to the session: it goes first, while the session still exists.
    if (m_sftp) {
        sftp_free(m_sftp);
        m_sftp = nullptr;
    }
    if (m_session) {
        // A polite goodbye only to a server that can still hear it; after an interrupt the
        // socket is shut down and there is nobody to tell.
        if (!m_interrupted && ssh_is_connected(m_session))
            ssh_disconnect(m_session);
        ssh_free(m_session);
        m_session = nullptr;
    }
    std::lock_guard lock(m_interruptMutex);
    if (m_interruptFd >= 0) {
        // libssh leaves a socket it was given open. Our duplicate keeps the socket alive, so a
        // descriptor that still names the same socket is the one we handed over: close it.
        struct stat ours
        {};
        struct stat handed
        {};
        if (m_socketFd >= 0 && ::fstat(m_interruptFd, &ours) == 0 &&
            ::fstat(m_socketFd, &handed) == 0 && ours.st_ino == handed.st_ino &&
            ours.st_dev == handed.st_dev)
            ::close(m_socketFd);
        ::close(m_interruptFd);
        m_interruptFd = -1;
    }
    m_socketFd = -1;
}

Error LibsshClient::failure(const QString &path) const
{
    return m_interrupted ? LibsshErrors::interrupted() : LibsshErrors::sftpError(m_sftp, path);
}

Outcome<QList<DirEntry>> LibsshClient::listFolder(const QString &path)
{
    const QByteArray name = bytes(path);
    sftp_dir dir = sftp_opendir(m_sftp, name.constData());
    if (!dir)
        return failure(path);
    QList<DirEntry> entries;
    while (sftp_attributes attributes = sftp_readdir(m_sftp, dir)) {
        DirEntry entry;
        entry.name = QString::fromUtf8(attributes->name);
        if (attributes->longname)
            entry.longName = QString::fromUtf8(attributes->longname);
        if (attributes->flags & SSH_FILEXFER_ATTR_SIZE)
            entry.size = attributes->size;
        if (attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
            entry.permissions = attributes->permissions;
        if (attributes->flags & SSH_FILEXFER_ATTR_ACMODTIME)
            entry.modificationTime = attributes->mtime;
        entries.append(std::move(entry));
        sftp_attributes_free(attributes);
    }
    // sftp_readdir answers NULL both at the end and on an error.
    const bool complete = sftp_dir_eof(dir);
    const Error error = failure(path);
    sftp_closedir(dir);
    if (!complete)
        return error;
    return entries;
}

sftp_file_struct *LibsshClient::file(FileHandle handle) const
{
    const auto found = m_files.find(handle);
    return found == m_files.end() ? nullptr : found->second;
}

Outcome<SshClient::FileHandle> LibsshClient::openFile(const QString &path, quint32 flags)
{
    int accessType = 0;
    if ((flags & openRead) && (flags & openWrite))
        accessType = O_RDWR;
    else if (flags & openWrite)
        accessType = O_WRONLY;
    else
        accessType = O_RDONLY;
    if (flags & openCreate)
        accessType |= O_CREAT;
    if (flags & openTruncate)
        accessType |= O_TRUNC;
    // libssh turns O_* into the SFTP flags and always sends a mode; 0666 through the server's
    // umask is what OpenSSH's server uses when it is sent none.
    sftp_file opened = sftp_open(m_sftp, bytes(path).constData(), accessType, 0666);
    if (!opened)
        return failure(path);
    const FileHandle handle = m_nextHandle++;
    m_files.emplace(handle, opened);
    return handle;
}

Outcome<QByteArray> LibsshClient::read(FileHandle handle, quint64 offset, quint32 length)
{
    sftp_file opened = file(handle);
    if (!opened)
        return LibsshErrors::sftpStatus(SSH_FX_FAILURE, {}, {});

    // The whole chunk is asked for at once, as several requests; their answers are placed by
    // the offsets tracked here. libssh moves its own offset by what it expected, not by what
    // came, so it is set before every call.
    struct Request
    {
        quint64 offset;
        quint32 length;
        quint32 filled = 0;
        int id = -1;
    };
    std::vector<Request> requests;
    for (quint32 start = 0; start < length; start += readRequestSize)
        requests.push_back({offset + start, std::min(readRequestSize, length - start)});

    QByteArray chunk(length, Qt::Uninitialized);
    bool failed = false;
    for (Request &request : requests) {
        sftp_seek64(opened, request.offset);
        request.id = sftp_async_read_begin(opened, request.length);
        if (request.id < 0) {
            failed = true;
            break;
        }
    }
    // The answers are always collected, also after a failure, so none is left queued.
    std::optional<Error> error;
    for (Request &request : requests) {
        if (request.id < 0)
            continue;
        char *target = chunk.data() + (request.offset - offset);
        sftp_seek64(opened, request.offset);
        const int got =
            sftp_async_read(opened, target, request.length, static_cast<uint32_t>(request.id));
        if (got < 0 && !error)
            error = failure({});
        else if (got > 0)
            request.filled = static_cast<quint32>(got);
    }
    if (failed && !error)
        error = failure({});
    if (error)
        return *error;

    // A short answer is not the end of the file: ask again for the rest of that request until
    // it is full or the server says the file ended.
    quint32 total = 0;
    for (Request &request : requests) {
        while (request.filled < request.length) {
            char *target = chunk.data() + (request.offset - offset) + request.filled;
            const quint64 at = request.offset + request.filled;
            const quint32 missing = request.length - request.filled;
            sftp_seek64(opened, at);
            const int id = sftp_async_read_begin(opened, missing);
            if (id < 0)
                return failure({});
            sftp_seek64(opened, at);
            const int got = sftp_async_read(opened, target, missing, static_cast<uint32_t>(id));
            if (got < 0)
                return failure({});
            if (got == 0)
                break;
            request.filled += static_cast<quint32>(got);
        }
        total += request.filled;
        // The file ends inside this request; whatever later requests got is not contiguous.
        if (request.filled < request.length)
            break;
    }
    chunk.truncate(total);
    return chunk;
}

Outcome<void> LibsshClient::write(FileHandle handle, quint64 offset, const QByteArray &data)
{
    sftp_file opened = file(handle);
    if (!opened)
        return LibsshErrors::sftpStatus(SSH_FX_FAILURE, {}, {});
    // sftp_write sends all it is given as one message and waits for its status; OpenSSH's
    // server drops the session on a message above 256 KiB, so a chunk goes in pieces.
    for (qsizetype done = 0; done < data.size();) {
        const qsizetype piece = std::min<qsizetype>(m_writeLimit, data.size() - done);
        sftp_seek64(opened, offset + static_cast<quint64>(done));
        const ssize_t written =
            sftp_write(opened, data.constData() + done, static_cast<size_t>(piece));
        if (written != piece)
            return failure({});
        done += piece;
    }
    return {};
}

Outcome<void> LibsshClient::closeFile(FileHandle handle)
{
    const auto found = m_files.find(handle);
    if (found == m_files.end())
        return {};
    sftp_file opened = found->second;
    m_files.erase(found);
    if (sftp_close(opened) != SSH_NO_ERROR)
        return failure({});
    return {};
}

Outcome<std::optional<quint32>> LibsshClient::filePermissions(FileHandle handle)
{
    sftp_file opened = file(handle);
    if (!opened)
        return LibsshErrors::sftpStatus(SSH_FX_FAILURE, {}, {});
    sftp_attributes attributes = sftp_fstat(opened);
    if (!attributes)
        return failure({});
    std::optional<quint32> permissions;
    if (attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
        permissions = attributes->permissions;
    sftp_attributes_free(attributes);
    return permissions;
}

Outcome<void> LibsshClient::makeDirectory(const QString &path)
{
    // The mode goes through the server's umask, as OpenSSH's own client does.
    if (sftp_mkdir(m_sftp, bytes(path).constData(), 0777) != 0)
        return failure(path);
    return {};
}

Outcome<void> LibsshClient::rename(const QString &from, const QString &to)
{
    if (sftp_rename(m_sftp, bytes(from).constData(), bytes(to).constData()) != 0)
        return failure(from);
    return {};
}

Outcome<void> LibsshClient::removeFile(const QString &path)
{
    if (sftp_unlink(m_sftp, bytes(path).constData()) != 0)
        return failure(path);
    return {};
}

Outcome<void> LibsshClient::removeDirectory(const QString &path)
{
    if (sftp_rmdir(m_sftp, bytes(path).constData()) != 0)
        return failure(path);
    return {};
}
