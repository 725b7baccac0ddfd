#include "LibsshClient.h"

#include "LibsshErrors.h"
#include "LibsshLogin.h"
#include "Services/RemoteName.h"
#include "SftpChannel.h"
#include "TcpConnection.h"

#include <QFile>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The smallest piece a read is cut down to after short answers.
constexpr quint32 smallestRead = 4 * 1024;

QByteArray bytes(const QString &text)
{
    return text.toUtf8();
}

} // namespace

LibsshClient::LibsshClient(std::chrono::milliseconds timeout, TcpConnection::Resolver resolve,
                           std::chrono::milliseconds deadline)
    : m_timeout(timeout), m_resolve(std::move(resolve)), m_replyDeadline(deadline),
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
    // the attempt at the deadline, wherever it waits. The time the user takes to answer a
    // question of the login (a passphrase) does not count.
    std::mutex watchMutex;
    std::condition_variable watchDone;
    bool finished = false;
    bool waiting = false;
    TcpConnection::Deadline end = deadline;
    TcpConnection::Deadline askedAt{};
    std::thread watchdog([&] {
        std::unique_lock lock(watchMutex);
        while (!finished) {
            if (waiting) {
                watchDone.wait(lock);
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) {
                m_timedOut = true;
                interrupt();
                break;
            }
            watchDone.wait_until(lock, end);
        }
    });
    m_waitingForUser = [&](bool now) {
        {
            std::lock_guard lock(watchMutex);
            waiting = now;
            if (now)
                askedAt = std::chrono::steady_clock::now();
            else
                end += std::chrono::steady_clock::now() - askedAt;
        }
        watchDone.notify_all();
    };
    Outcome<void> result = attempt(parameters, deadline);
    m_waitingForUser = nullptr;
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
    LibsshLogin login(m_session, parameters,
                      {[this] { return m_interrupted.load(); },
                       [this](bool waiting) {
                           if (m_waitingForUser)
                               m_waitingForUser(waiting);
                       }});
    return login.run();
}

Outcome<void> LibsshClient::openSftp()
{
    m_sftp = std::make_unique<SftpChannel>(m_session, m_replyDeadline);
    m_sftp->setInterrupted([this] { return m_interrupted.load(); });
    if (Outcome<void> opened = m_sftp->open(); !opened) {
        m_sftp.reset();
        return opened;
    }
    return {};
}

bool LibsshClient::isSftpOpen()
{
    return m_sftp && m_sftp->isOpen();
}

void LibsshClient::close()
{
    // The server forgets the handles with the channel.
    m_files.clear();
    m_transfers.clear();
    // The channel belongs to the session: it goes first, while the session still exists.
    m_sftp.reset();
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

void LibsshClient::keepAlive()
{
    // A message the server must take and drop: on a link that died silently it stays
    // unacknowledged, the socket fails within its user time-out (60 s), and the next request
    // finds the connection gone instead of waiting on it.
    if (m_session && !m_interrupted && ssh_is_connected(m_session))
        ssh_send_ignore(m_session, "keepalive");
}

namespace {

QByteArray wire(const QString &path)
{
    return RemoteName::toBytes(path);
}

} // namespace

Outcome<QList<DirEntry>> LibsshClient::listFolder(const QString &path)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    SftpChannel &sftp = *m_sftp;
    const QByteArray name = wire(path);
    const Outcome<Sftp::Reply> opened =
        sftp.call(Sftp::Opendir, [&](Sftp::Request &request) { request.string(name); });
    if (!opened)
        return opened.error();
    const Outcome<QByteArray> folder = sftp.handleFrom(opened.value(), name);
    if (!folder)
        return folder.error();
    const QByteArray &handle = folder.value();

    QList<DirEntry> entries;
    std::optional<Error> failure;
    for (;;) {
        const Outcome<Sftp::Reply> reply =
            sftp.call(Sftp::Readdir, [&](Sftp::Request &request) { request.string(handle); });
        if (!reply)
            return reply.error();
        if (reply.value().type == Sftp::Status) {
            const auto status = Sftp::parseStatus(reply.value().body);
            if (!status)
                return sftp.malformed();
            if (status->code != Sftp::Eof)
                failure = SftpChannel::statusError(*status, name);
            break;
        }
        if (reply.value().type != Sftp::Name)
            return sftp.malformed();
        const auto batch = Sftp::parseName(reply.value().body);
        if (!batch)
            return sftp.malformed();
        for (const Sftp::NameEntry &raw : *batch) {
            DirEntry entry;
            entry.name = RemoteName::fromBytes(raw.name);
            entry.longName = RemoteName::fromBytes(raw.longName);
            entry.size = raw.attributes.size;
            entry.permissions = raw.attributes.permissions;
            if (raw.attributes.modificationTime)
                entry.modificationTime = *raw.attributes.modificationTime;
            entries.append(std::move(entry));
        }
    }
    const Outcome<quint32> closing =
        sftp.send(Sftp::Close, [&](Sftp::Request &request) { request.string(handle); });
    if (!closing)
        return closing.error();
    const Outcome<void> closed = sftp.expectStatus(closing.value(), name);
    if (failure)
        return *failure;
    if (!closed)
        return closed.error();
    return entries;
}

const QByteArray *LibsshClient::handle(FileHandle file) const
{
    const auto found = m_files.find(file);
    return found == m_files.end() ? nullptr : &found->second;
}

Outcome<SshClient::Pending> LibsshClient::remember(const Outcome<quint32> &id, QByteArray path)
{
    if (!id)
        return id.error();
    const Pending pending = m_nextPending++;
    m_asked.emplace(pending, Asked{id.value(), std::move(path)});
    return pending;
}

std::optional<LibsshClient::Asked> LibsshClient::takeAsked(Pending request)
{
    const auto found = m_asked.find(request);
    if (found == m_asked.end())
        return std::nullopt;
    Asked asked = std::move(found->second);
    m_asked.erase(found);
    return asked;
}

Outcome<SshClient::FileHandle> LibsshClient::openFile(const QString &path, quint32 flags)
{
    const Outcome<Pending> sent = sendOpen(path, flags);
    if (!sent)
        return sent.error();
    return receiveOpen(sent.value());
}

Outcome<SshClient::Pending> LibsshClient::sendOpen(const QString &path, quint32 flags)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    const QByteArray name = wire(path);
    // No attributes: a new file gets the server's default mode.
    return remember(m_sftp->send(Sftp::Open,
                                 [&](Sftp::Request &request) {
                                     request.string(name).u32(flags).noAttributes();
                                 }),
                    name);
}

Outcome<SshClient::FileHandle> LibsshClient::receiveOpen(Pending request)
{
    const std::optional<Asked> asked = takeAsked(request);
    if (!m_sftp || !asked)
        return LibsshErrors::connectionLost();
    const Outcome<Sftp::Reply> reply = m_sftp->receive(asked->id);
    if (!reply)
        return reply.error();
    const Outcome<QByteArray> opened = m_sftp->handleFrom(reply.value(), asked->path);
    if (!opened)
        return opened.error();
    const FileHandle file = m_nextHandle++;
    m_files.emplace(file, opened.value());
    return file;
}

Outcome<SshClient::Pending> LibsshClient::sendRead(FileHandle file, quint64 offset, quint32 length)
{
    const QByteArray *remote = handle(file);
    if (!m_sftp || !remote)
        return LibsshErrors::sftpStatus(Sftp::Failure, {}, {});
    // The whole chunk is asked for at once, as several requests; each answer is placed by the
    // offset of its own request.
    Transfer read{*remote, offset, {}};
    const quint32 pieceSize = readPieceSize();
    for (quint32 start = 0; start < length; start += pieceSize) {
        const quint32 size = std::min(pieceSize, length - start);
        const Outcome<quint32> id = m_sftp->send(Sftp::Read, [&](Sftp::Request &request) {
            request.string(*remote).u64(offset + start).u32(size);
        });
        if (!id) {
            abandonPieces(read);
            return id.error();
        }
        read.pieces.push_back({offset + start, size, id.value()});
    }
    const Pending pending = m_nextPending++;
    m_transfers.emplace(pending, std::move(read));
    return pending;
}

Outcome<QByteArray> LibsshClient::receiveRead(Pending pending)
{
    const auto found = m_transfers.find(pending);
    if (!m_sftp || found == m_transfers.end())
        return LibsshErrors::sftpStatus(Sftp::Failure, {}, {});
    const Transfer read = std::move(found->second);
    m_transfers.erase(found);
    SftpChannel &sftp = *m_sftp;

    // One answer, copied to `target`: how many bytes came (none at the end of the file), or
    // an error.
    const auto take = [&](quint32 id, quint32 asked, char *target) -> Outcome<quint32> {
        const Outcome<Sftp::Reply> reply = sftp.receive(id);
        if (!reply)
            return reply.error();
        if (reply.value().type == Sftp::Status) {
            const auto status = Sftp::parseStatus(reply.value().body);
            if (!status || status->code == Sftp::Ok)
                return sftp.malformed();
            if (status->code == Sftp::Eof)
                return quint32(0);
            return SftpChannel::statusError(*status, {});
        }
        const std::optional<QByteArrayView> data =
            reply.value().type == Sftp::Data ? Sftp::dataIn(reply.value().body) : std::nullopt;
        // More than was asked for does not fit the request.
        if (!data || quint64(data->size()) > asked)
            return sftp.malformed();
        std::memcpy(target, data->data(), size_t(data->size()));
        return quint32(data->size());
    };

    quint32 length = 0;
    for (const Piece &piece : read.pieces)
        length += piece.length;
    QByteArray chunk(length, Qt::Uninitialized);
    std::vector<quint32> filled(read.pieces.size(), 0);
    // After the first failure nothing that follows is trusted: the other answers are dropped.
    for (std::size_t i = 0; i < read.pieces.size(); ++i) {
        const Piece &piece = read.pieces[i];
        const Outcome<quint32> got =
            take(piece.id, piece.length, chunk.data() + (piece.offset - read.offset));
        if (!got) {
            abandonPieces(read, i + 1);
            return got.error();
        }
        filled[i] = got.value();
    }

    // A short answer is not the end of the file: ask again for the rest of that piece until it
    // is full or the server says the file ended.
    quint32 total = 0;
    for (std::size_t i = 0; i < read.pieces.size(); ++i) {
        const Piece &piece = read.pieces[i];
        while (filled[i] < piece.length) {
            const quint32 missing = piece.length - filled[i];
            const quint64 at = piece.offset + filled[i];
            const Outcome<quint32> id = sftp.send(Sftp::Read, [&](Sftp::Request &request) {
                request.string(read.handle).u64(at).u32(missing);
            });
            if (!id)
                return id.error();
            const Outcome<quint32> got =
                take(id.value(), missing, chunk.data() + (at - read.offset));
            if (!got)
                return got.error();
            if (got.value() == 0)
                break;
            // The server answers less than it was asked and the file goes on: later reads ask
            // for no more than it answers, or each would wait for a second round trip.
            const quint32 answered = filled[i];
            if (answered >= smallestRead && answered < readPieceSize())
                m_readSize = answered;
            filled[i] += got.value();
        }
        total += filled[i];
        // The file ends inside this piece; whatever later pieces got is not contiguous.
        if (filled[i] < piece.length)
            break;
    }
    chunk.truncate(total);
    return chunk;
}

Outcome<SshClient::Pending> LibsshClient::sendWrite(FileHandle file, quint64 offset,
                                                    const QByteArray &data)
{
    const QByteArray *remote = handle(file);
    if (!m_sftp || !remote)
        return LibsshErrors::sftpStatus(Sftp::Failure, {}, {});
    SftpChannel &sftp = *m_sftp;
    Transfer write{*remote, offset, {}};
    for (qsizetype done = 0; done < data.size();) {
        const qsizetype piece = std::min<qsizetype>(sftp.writeLimit(), data.size() - done);
        const Outcome<quint32> id = sftp.send(Sftp::Write, [&](Sftp::Request &request) {
            request.string(*remote)
                .u64(offset + quint64(done))
                .string(QByteArray::fromRawData(data.constData() + done, piece));
        });
        if (!id) {
            abandonPieces(write);
            return id.error();
        }
        write.pieces.push_back({offset + quint64(done), quint32(piece), id.value()});
        done += piece;
    }
    const Pending pending = m_nextPending++;
    m_transfers.emplace(pending, std::move(write));
    return pending;
}

Outcome<void> LibsshClient::receiveWrite(Pending pending)
{
    const auto found = m_transfers.find(pending);
    if (!m_sftp || found == m_transfers.end())
        return LibsshErrors::sftpStatus(Sftp::Failure, {}, {});
    const Transfer write = std::move(found->second);
    m_transfers.erase(found);
    for (std::size_t i = 0; i < write.pieces.size(); ++i) {
        if (const Outcome<void> written = m_sftp->expectStatus(write.pieces[i].id, {}); !written) {
            abandonPieces(write, i + 1);
            return written;
        }
    }
    return {};
}

void LibsshClient::abandon(Pending pending)
{
    if (const std::optional<Asked> asked = takeAsked(pending)) {
        if (m_sftp)
            m_sftp->abandon(asked->id);
        return;
    }
    const auto found = m_transfers.find(pending);
    if (found == m_transfers.end())
        return;
    abandonPieces(found->second);
    m_transfers.erase(found);
}

void LibsshClient::abandonPieces(const Transfer &transfer, std::size_t from)
{
    if (!m_sftp)
        return;
    for (std::size_t i = from; i < transfer.pieces.size(); ++i)
        m_sftp->abandon(transfer.pieces[i].id);
}

quint32 LibsshClient::readPieceSize() const
{
    return m_readSize ? m_readSize : m_sftp->readLimit();
}

Outcome<void> LibsshClient::closeFile(FileHandle file)
{
    if (!m_files.contains(file))
        return {};
    const Outcome<Pending> sent = sendClose(file);
    if (!sent)
        return sent.error();
    return receiveStatus(sent.value());
}

Outcome<SshClient::Pending> LibsshClient::sendClose(FileHandle file)
{
    const auto found = m_files.find(file);
    // A file closed already, or never opened: nothing to tell the server.
    if (found == m_files.end())
        return SshClient::sendClose(file);
    const QByteArray remote = found->second;
    m_files.erase(found);
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    return remember(
        m_sftp->send(Sftp::Close, [&](Sftp::Request &request) { request.string(remote); }), {});
}

Outcome<void> LibsshClient::receiveStatus(Pending request)
{
    const std::optional<Asked> asked = takeAsked(request);
    if (!asked)
        return SshClient::receiveStatus(request);
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    return m_sftp->expectStatus(asked->id, asked->path);
}

Outcome<Sftp::Attributes> LibsshClient::attributes(quint8 type, const QByteArray &target,
                                                   const QByteArray &path)
{
    const Outcome<quint32> id =
        m_sftp->send(Sftp::Type(type), [&](Sftp::Request &request) { request.string(target); });
    if (!id)
        return id.error();
    return attributesReply(id.value(), path);
}

Outcome<Sftp::Attributes> LibsshClient::attributesReply(quint32 id, const QByteArray &path)
{
    SftpChannel &sftp = *m_sftp;
    const Outcome<Sftp::Reply> reply = sftp.receive(id);
    if (!reply)
        return reply.error();
    if (reply.value().type == Sftp::Status)
        return sftp.refusal(reply.value(), path);
    const std::optional<Sftp::Attributes> parsed =
        reply.value().type == Sftp::Attrs ? Sftp::parseAttrs(reply.value().body) : std::nullopt;
    if (!parsed)
        return sftp.malformed();
    return *parsed;
}

namespace {

DirEntry entryFrom(const Sftp::Attributes &attributes)
{
    DirEntry entry;
    entry.size = attributes.size;
    entry.permissions = attributes.permissions;
    if (attributes.modificationTime)
        entry.modificationTime = *attributes.modificationTime;
    entry.owner = attributes.owner;
    entry.group = attributes.group;
    return entry;
}

} // namespace

Outcome<DirEntry> LibsshClient::statFile(FileHandle file)
{
    const QByteArray *remote = handle(file);
    if (!m_sftp || !remote)
        return LibsshErrors::sftpStatus(Sftp::Failure, {}, {});
    const Outcome<Sftp::Attributes> found = attributes(Sftp::Fstat, *remote, {});
    if (!found)
        return found.error();
    return entryFrom(found.value());
}

Outcome<void> LibsshClient::setPermissions(FileHandle file, quint32 permissions)
{
    const Outcome<Pending> sent = sendSetPermissions(file, permissions);
    if (!sent)
        return sent.error();
    return receiveStatus(sent.value());
}

bool LibsshClient::offersCopyData() const
{
    return m_sftp && m_sftp->offers("copy-data");
}

Outcome<void> LibsshClient::copyInto(FileHandle from, FileHandle to, quint64 length)
{
    const QByteArray *source = handle(from);
    const QByteArray *target = handle(to);
    if (!m_sftp || !source || !target)
        return LibsshErrors::sftpStatus(Sftp::Failure, {}, {});
    // copy-data: read handle, read offset, length (0: to the end), write handle, write offset.
    const Outcome<quint32> copied = m_sftp->send(Sftp::Extended, [&](Sftp::Request &request) {
        request.string("copy-data").string(*source).u64(0).u64(0).string(*target).u64(0);
    });
    if (!copied)
        return copied.error();
    if (const Outcome<void> done = m_sftp->expectStatus(copied.value(), {}); !done)
        return done;
    // A shorter new file leaves the old one's tail behind the copy.
    const Outcome<quint32> cut = m_sftp->send(Sftp::Fsetstat, [&](Sftp::Request &request) {
        request.string(*target).size(length);
    });
    if (!cut)
        return cut.error();
    return m_sftp->expectStatus(cut.value(), {});
}

Outcome<SshClient::Pending> LibsshClient::sendSetPermissions(FileHandle file, quint32 permissions)
{
    const QByteArray *remote = handle(file);
    if (!m_sftp || !remote)
        return LibsshErrors::sftpStatus(Sftp::Failure, {}, {});
    return remember(m_sftp->send(Sftp::Fsetstat,
                                 [&](Sftp::Request &request) {
                                     request.string(*remote).permissions(permissions);
                                 }),
                    {});
}

Outcome<DirEntry> LibsshClient::stat(const QString &path)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    const QByteArray name = wire(path);
    const Outcome<Sftp::Attributes> found = attributes(Sftp::Stat, name, name);
    if (!found)
        return found.error();
    return entryFrom(found.value());
}

Outcome<DirEntry> LibsshClient::linkStat(const QString &path)
{
    const Outcome<Pending> sent = sendLinkStat(path);
    if (!sent)
        return sent.error();
    return receiveStat(sent.value());
}

Outcome<SshClient::Pending> LibsshClient::sendLinkStat(const QString &path)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    const QByteArray name = wire(path);
    return remember(
        m_sftp->send(Sftp::Lstat, [&](Sftp::Request &request) { request.string(name); }), name);
}

Outcome<DirEntry> LibsshClient::receiveStat(Pending request)
{
    const std::optional<Asked> asked = takeAsked(request);
    if (!m_sftp || !asked)
        return LibsshErrors::connectionLost();
    const Outcome<Sftp::Attributes> found = attributesReply(asked->id, asked->path);
    if (!found)
        return found.error();
    return entryFrom(found.value());
}

Outcome<void> LibsshClient::replace(const QString &from, const QString &to)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    if (!m_sftp->offers("posix-rename@openssh.com")) {
        // Plain SFTP renames never onto an existing name. The old file steps aside rather than
        // going first, so that a refused rename can put it back.
        const QString aside = from + QStringLiteral(".old");
        const Outcome<void> moved = rename(to, aside);
        if (!moved && moved.error().code() != Sftp::NoSuchFile)
            return moved;
        if (const Outcome<void> renamed = rename(from, to); !renamed) {
            if (moved)
                (void)rename(aside, to);
            return renamed;
        }
        if (moved)
            (void)removeFile(aside);
        return {};
    }
    const Outcome<Pending> sent = sendReplace(from, to);
    if (!sent)
        return sent.error();
    return receiveStatus(sent.value());
}

Outcome<SshClient::Pending> LibsshClient::sendReplace(const QString &from, const QString &to)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    // Without the extension the replace takes several requests, one after the other.
    if (!m_sftp->offers("posix-rename@openssh.com"))
        return SshClient::sendReplace(from, to);
    const QByteArray source = wire(from);
    const QByteArray target = wire(to);
    return remember(
        m_sftp->send(Sftp::Extended,
                     [&](Sftp::Request &request) {
                         request.string("posix-rename@openssh.com").string(source).string(target);
                     }),
        target);
}

Outcome<void> LibsshClient::simpleRequest(quint8 type, const QString &path, const QString &second)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    const QByteArray name = wire(path);
    const Outcome<quint32> asked = m_sftp->send(Sftp::Type(type), [&](Sftp::Request &request) {
        request.string(name);
        if (type == Sftp::Rename)
            request.string(wire(second));
        else if (type == Sftp::Mkdir)
            request.noAttributes(); // the server picks the mode
    });
    if (!asked)
        return asked.error();
    return m_sftp->expectStatus(asked.value(), name);
}

Outcome<void> LibsshClient::makeDirectory(const QString &path)
{
    return simpleRequest(Sftp::Mkdir, path);
}

Outcome<void> LibsshClient::rename(const QString &from, const QString &to)
{
    return simpleRequest(Sftp::Rename, from, to);
}

Outcome<void> LibsshClient::removeFile(const QString &path)
{
    return simpleRequest(Sftp::Remove, path);
}

Outcome<void> LibsshClient::removeDirectory(const QString &path)
{
    return simpleRequest(Sftp::Rmdir, path);
}
