#include "LibsshClient.h"

#include "ChannelRelay.h"
#include "HostKeyCheck.h"
#include "LibsshErrors.h"
#include "LibsshLogin.h"
#include "Models/RemoteName.h"
#include "ProxyCommand.h"
#include "Services/ServiceError.h"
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

QByteArray bytes(const QString &text)
{
    return text.toUtf8();
}

// libssh's own ciphers with AES-GCM first where the processor has AES instructions: a
// 512 MiB download on loopback took a fifth less time than with libssh's first choice,
// ChaCha20-Poly1305. Elsewhere libssh's order stays. A server that takes neither GCM cipher
// gets the next one it knows, as before.
const char *preferredCiphers()
{
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul"))
        return "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
               "aes256-ctr,aes192-ctr,aes128-ctr";
#endif
    return nullptr;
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
    // A jump host being reached, or carrying this connection.
    if (m_hop)
        m_hop->interrupt();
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
        if (m_outerWaiting)
            m_outerWaiting(now);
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

Outcome<int> LibsshClient::openTransport(const ConnectParameters &parameters,
                                         TcpConnection::Deadline deadline)
{
    if (!parameters.jumps.empty()) {
        // The last jump host, reached itself through the ones before it.
        ConnectParameters hop = parameters.jumps.back();
        if (parameters.jumps.size() > 1) {
            hop.jumps.assign(parameters.jumps.begin(), parameters.jumps.end() - 1);
            hop.proxyCommand.clear();
        }
        // A hop of a hop logs in as the others do: Quorvel's known hosts, the same questions.
        if (hop.knownHostsFile.isEmpty())
            hop.knownHostsFile = parameters.knownHostsFile;
        if (!hop.ask)
            hop.ask = parameters.ask;
        if (!hop.keep)
            hop.keep = parameters.keep;
        auto client = std::make_unique<LibsshClient>(m_timeout, m_resolve, m_replyDeadline);
        // Its questions stop this connection's deadline too.
        client->m_outerWaiting = [this](bool waiting) {
            if (m_waitingForUser)
                m_waitingForUser(waiting);
        };
        {
            std::lock_guard lock(m_interruptMutex);
            if (m_interrupted)
                return LibsshErrors::interrupted();
            m_hop = std::move(client);
        }
        if (const Outcome<void> reached = m_hop->connect(hop); !reached)
            return m_interrupted ? LibsshErrors::interrupted() : reached.error();
        return m_hop->openForward(parameters.host, parameters.port);
    }
    if (!parameters.proxyCommand.isEmpty()) {
        m_proxy = std::make_unique<ProxyCommand>();
        return m_proxy->start(parameters.proxyCommand);
    }
    return TcpConnection::open(parameters.host, parameters.port, m_wakeFd, deadline, m_resolve);
}

Outcome<int> LibsshClient::openForward(const QString &host, quint16 port)
{
    ssh_channel channel = ssh_channel_new(m_session);
    if (!channel || ssh_channel_open_forward(channel, bytes(host).constData(), port, "127.0.0.1",
                                             0) != SSH_OK) {
        const Error error = LibsshErrors::forwardRefused(
            m_host, host, port, QString::fromUtf8(ssh_get_error(m_session)));
        ssh_channel_free(channel);
        return error;
    }
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        const int code = errno;
        ssh_channel_free(channel);
        return LibsshErrors::socketError(code, host, port);
    }
    // From here on only the relay's thread touches this session.
    m_relay = std::make_unique<ChannelRelay>(m_session, channel, pair[1]);
    return pair[0];
}

Outcome<void> LibsshClient::attempt(const ConnectParameters &parameters,
                                    TcpConnection::Deadline deadline)
{
    m_host = parameters.host;
    const Outcome<int> socket = openTransport(parameters, deadline);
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
    if (const char *ciphers = preferredCiphers()) {
        ssh_options_set(m_session, SSH_OPTIONS_CIPHERS_C_S, ciphers);
        ssh_options_set(m_session, SSH_OPTIONS_CIPHERS_S_C, ciphers);
    }
    HostKeyCheck hostKey(m_session, parameters, loginHooks());
    hostKey.preferKnownAlgorithms();

    if (ssh_connect(m_session) != SSH_OK) {
        const QString proxySaid = m_proxy ? m_proxy->errorOutput() : QString();
        const Error error =
            m_interrupted ? LibsshErrors::interrupted()
            : !proxySaid.isEmpty()
                ? LibsshErrors::proxyCommandFailed(parameters.host, proxySaid)
                : LibsshErrors::handshakeError(m_session, parameters.host, parameters.port);
        close();
        return error;
    }
    // The host key is checked before anything of the user's is sent.
    if (const Outcome<void> checked = hostKey.run(); !checked) {
        close();
        return checked.error();
    }
    if (const Outcome<void> authenticated = LibsshLogin(m_session, parameters, loginHooks()).run();
        !authenticated) {
        close();
        return authenticated.error();
    }
    return {};
}

LoginHooks LibsshClient::loginHooks()
{
    return {[this] { return m_interrupted.load(); },
            [this](bool waiting) {
                if (m_waitingForUser)
                    m_waitingForUser(waiting);
            }};
}

Outcome<void> LibsshClient::openSftp()
{
    m_sftp = std::make_unique<SftpChannel>(m_session, m_replyDeadline);
    m_sftp->setInterrupted([this] { return interrupted(); });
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

bool LibsshClient::interrupted() const
{
    return m_interrupted || (m_owner && m_owner->m_interrupted);
}

Outcome<std::unique_ptr<SshClient>> LibsshClient::openChannel()
{
    if (!m_session || m_owner || interrupted() || !ssh_is_connected(m_session))
        return ServiceError::notConnected();
    auto channel = std::make_unique<LibsshClient>(m_timeout, m_resolve, m_replyDeadline);
    channel->m_session = m_session;
    channel->m_owner = this;
    channel->m_host = m_host;
    // A server at its limit of sessions refuses the channel and nothing else: the session
    // goes on as before.
    if (const Outcome<void> opened = channel->openSftp(); !opened) {
        channel->m_session = nullptr;
        return opened.error();
    }
    return std::unique_ptr<SshClient>(std::move(channel));
}

void LibsshClient::close()
{
    closeWithin(std::chrono::steady_clock::now() + goodbyeTime);
}

bool LibsshClient::sayGoodbye(TcpConnection::Deadline deadline)
{
    // After an interrupt the socket is shut down and there is nobody to tell.
    if (!m_session || m_interrupted || !ssh_is_connected(m_session))
        return false;
    // Every wait of libssh from here on (its flushes) ends by the deadline too.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    const long seconds = 0;
    const long microseconds = long(std::max<qint64>(left.count(), 1000));
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT_USEC, &microseconds);
    if (m_sftp)
        m_sftp->close(deadline);
    // The server's answer to our close, as OpenSSH's client waits for it. And libssh writes a
    // packet at once only when a poll has found the socket writable since its last write;
    // otherwise it keeps it for the next poll, and ssh_disconnect throws that away with the
    // socket: a poll last lets the disconnect message out.
    if (ssh_event event = ssh_event_new()) {
        if (ssh_event_add_session(event, m_session) == SSH_OK) {
            int polled = ssh_event_dopoll(event, 0);
            while (m_sftp && !m_sftp->closedByServer() && polled != SSH_ERROR) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (wait.count() <= 0)
                    break;
                polled = ssh_event_dopoll(event, int(std::min<qint64>(wait.count(), 100)));
            }
            ssh_event_dopoll(event, 0);
            ssh_event_remove_session(event, m_session);
        }
        ssh_event_free(event);
    }
    // ssh_disconnect frees the session's channels: ours goes before, as its own owner.
    m_sftp.reset();
    ssh_disconnect(m_session);
    return true;
}

void LibsshClient::closeWithin(TcpConnection::Deadline deadline)
{
    if (m_owner) {
        // The session is the owner's: only this channel ends, its handles with it.
        m_files.clear();
        m_transfers.clear();
        if (m_sftp && !interrupted() && m_session && ssh_is_connected(m_session))
            m_sftp->close(deadline);
        m_sftp.reset();
        m_session = nullptr;
        m_owner = nullptr;
        return;
    }
    // A jump host's channel stops carrying before its session goes.
    m_relay.reset();
    // The server forgets the handles with the channel.
    m_files.clear();
    m_transfers.clear();
    const bool saidGoodbye = sayGoodbye(deadline);
    // The channel belongs to the session: it goes first, while the session still exists.
    m_sftp.reset();
    if (m_session) {
        ssh_free(m_session);
        m_session = nullptr;
    }
    // Closing a socket that still holds, or is still sent, bytes of the server resets the
    // connection, and the server logs an error for a session that ended well: the socket stays
    // until the server has closed its side.
    if (saidGoodbye && m_interruptFd >= 0)
        TcpConnection::awaitPeerClose(m_interruptFd, deadline);
    std::unique_lock lock(m_interruptMutex);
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
    // What carried the connection goes after it: the jump host (outside the lock, as its
    // goodbye may take a moment), the proxy command.
    std::unique_ptr<LibsshClient> hop = std::move(m_hop);
    lock.unlock();
    if (hop)
        hop->closeWithin(deadline);
    hop.reset();
    m_proxy.reset();
}

void LibsshClient::keepAlive()
{
    // A message the server must take and drop: on a link that died silently it stays
    // unacknowledged, the socket fails within its user time-out (60 s), and the next request
    // finds the connection gone instead of waiting on it.
    if (m_session && !m_interrupted && ssh_is_connected(m_session))
        ssh_send_ignore(m_session, "keepalive");
}
