#include "SftpChannel.h"

#include "LibsshErrors.h"
#include "TcpConnection.h"

#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <poll.h>

namespace {

// Every server takes reads and writes of 32 KiB. With "limits@openssh.com" a server says what
// it takes; 64 KiB pieces, four to a chunk, measured fastest against OpenSSH.
constexpr quint32 defaultLimit = 32 * 1024;
constexpr quint32 preferredLimit = 64 * 1024;
// libssh opens the channel's receive window to about as much as one read asks for, and to
// 1.28 MB at least. Reads of this size keep it at 2 to 4 MiB, so the answers to a transfer's
// outstanding reads are on their way at once instead of waiting for window adjustments.
constexpr qsizetype receiveBlock = 4 * 1024 * 1024;

} // namespace

SftpChannel::SftpChannel(ssh_session_struct *session, Deadline replyDeadline)
    : m_session(session), m_replyDeadline(replyDeadline)
{}

SftpChannel::~SftpChannel()
{
    // The channel belongs to the session, which closes it with itself; freeing it here
    // sends nothing that could wait. libssh keeps a channel the server has not closed yet
    // until it has, and calls its callbacks meanwhile: they must not reach this object.
    if (m_channel) {
        if (m_callbacks)
            ssh_remove_channel_callbacks(m_channel, m_callbacks.get());
        ssh_channel_free(m_channel);
    }
}

Error SftpChannel::broken(Error error)
{
    m_broken = true;
    if (m_channel && ssh_channel_is_open(m_channel))
        ssh_channel_close(m_channel);
    return error;
}

Error SftpChannel::channelLost()
{
    m_broken = true;
    if (m_interrupted && m_interrupted())
        return LibsshErrors::interrupted();
    return LibsshErrors::connectionLost();
}

Error SftpChannel::malformed()
{
    return broken(LibsshErrors::malformedReply());
}

Error SftpChannel::refusal(const Sftp::Reply &reply, const QByteArray &path)
{
    const std::optional<Sftp::StatusReply> status = Sftp::parseStatus(reply.body);
    if (!status || status->code == Sftp::Ok)
        return malformed();
    return statusError(*status, path);
}

Error SftpChannel::statusError(const Sftp::StatusReply &status, const QByteArray &path)
{
    return LibsshErrors::sftpStatus(int(status.code), QString::fromUtf8(path),
                                    QString::fromUtf8(status.message));
}

bool SftpChannel::isOpen()
{
    if (m_broken || !m_channel)
        return false;
    // Takes in what has arrived without waiting, so a channel the server closed is seen now.
    const int polled = ssh_channel_poll(m_channel, 0);
    if (polled == SSH_ERROR || polled == SSH_EOF)
        return false;
    return !serverGone();
}

bool SftpChannel::serverGone()
{
    return m_processEnded || channelEnded();
}

bool SftpChannel::channelEnded()
{
    // What the server's process wrote to its standard error is no part of the protocol. Left
    // unread it would hide the channel's end: libssh reports no end while anything is unread.
    char discarded[4096];
    while (ssh_channel_poll(m_channel, 1) > 0 &&
           ssh_channel_read_nonblocking(m_channel, discarded, sizeof discarded, 1) > 0) {
    }
    return ssh_channel_is_eof(m_channel) || !ssh_channel_is_open(m_channel) ||
           ssh_channel_is_closed(m_channel);
}

void SftpChannel::acknowledgeAtOnce()
{
    if (m_tcpSocket >= 0)
        TcpConnection::acknowledgeAtOnce(m_tcpSocket);
}

Outcome<void> SftpChannel::open()
{
    // Through a ProxyCommand or a jump host the session speaks over a socket pair; the TCP
    // socket is then another process's, or the jump host's, whose relay sees to it.
    if (const int fd = ssh_get_fd(m_session); TcpConnection::isTcp(fd))
        m_tcpSocket = fd;
    m_channel = ssh_channel_new(m_session);
    // The end of the sftp-server process is told by an exit status or signal. Dropbear sends
    // it at once but keeps the channel open; waiting for its end would mean waiting for the
    // reply deadline.
    m_callbacks = std::make_unique<ssh_channel_callbacks_struct>();
    ssh_callbacks_init(m_callbacks.get());
    m_callbacks->userdata = this;
    m_callbacks->channel_exit_status_function = [](ssh_session, ssh_channel, int, void *self) {
        static_cast<SftpChannel *>(self)->m_processEnded = true;
    };
    m_callbacks->channel_exit_signal_function = [](ssh_session, ssh_channel, const char *, int,
                                                   const char *, const char *, void *self) {
        static_cast<SftpChannel *>(self)->m_processEnded = true;
    };
    m_callbacks->channel_close_function = [](ssh_session, ssh_channel, void *self) {
        static_cast<SftpChannel *>(self)->m_closedByServer = true;
    };
    if (m_channel)
        ssh_add_channel_callbacks(m_channel, m_callbacks.get());
    if (!m_channel || ssh_channel_open_session(m_channel) != SSH_OK ||
        ssh_channel_request_subsystem(m_channel, "sftp") != SSH_OK)
        return LibsshErrors::sftpUnavailable();

    if (const Outcome<void> sent = sendBytes(Sftp::Request(Sftp::Init).u32(3).packet()); !sent)
        return sent;
    const Outcome<QByteArray> packet = readPacket();
    if (!packet)
        return packet.error();
    const std::optional<Sftp::VersionReply> version = Sftp::parseVersion(packet.value());
    if (!version || version->version < 3)
        return broken(LibsshErrors::sftpUnavailable());

    for (const auto &[name, data] : version->extensions)
        m_extensions.insert(name);
    if (!offers("limits@openssh.com"))
        return {};
    // Its answer is taken when a read or a write first needs it: the first listing does not
    // wait a round trip for it.
    const Outcome<quint32> asked =
        send(Sftp::Extended, [](Sftp::Request &request) { request.string("limits@openssh.com"); });
    if (!asked)
        return asked.error();
    m_limitsAsked = asked.value();
    return {};
}

void SftpChannel::close(std::chrono::steady_clock::time_point until)
{
    if (!m_channel || !ssh_channel_is_open(m_channel))
        return;
    // The end of our data first: the sftp-server finishes what it was asked and ends, and the
    // server says so (exit status, end of data). What it still sends meanwhile, the answers
    // nobody waits for, is dropped. Only then our close, which the server answers with its own.
    if (!m_broken && ssh_channel_send_eof(m_channel) == SSH_OK) {
        char discarded[16 * 1024];
        while (!channelEnded() && !(m_interrupted && m_interrupted())) {
            // A server that tells the process's end but keeps the channel open (Dropbear) is
            // waited for no longer than one quiet step after it.
            const bool endedBefore = m_processEnded;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            const int got = ssh_channel_read_timeout(m_channel, discarded, sizeof discarded, 0,
                                                     int(std::min<qint64>(left.count(), 100)));
            if (got == SSH_ERROR || (endedBefore && got <= 0))
                break;
        }
    }
    ssh_channel_close(m_channel);
}

void SftpChannel::takeLimits()
{
    const std::optional<quint32> asked = std::exchange(m_limitsAsked, std::nullopt);
    if (!asked)
        return;
    // A lost channel is told by the request that needed the limits; the defaults stay.
    const Outcome<Sftp::Reply> reply = receive(*asked);
    if (!reply || reply.value().type != Sftp::ExtendedReply)
        return; // the server changed its mind: the default stays
    const std::optional<Sftp::Limits> told = Sftp::parseLimits(reply.value().body);
    if (!told) {
        (void)malformed();
        return;
    }
    // Less than every server takes is no limit worth keeping (0, "unknown", included): a
    // limit of 1 byte would make every read and write one request per byte.
    const auto limit = [](quint64 offered) {
        return quint32(std::clamp<quint64>(offered, defaultLimit, preferredLimit));
    };
    m_writeLimit = limit(told->maxWrite);
    m_readLimit = limit(told->maxRead);
}

Outcome<void> SftpChannel::sendBytes(const QByteArray &bytes)
{
    if (m_broken)
        return channelLost();
    // Never more than the server's window allows: libssh would wait for more of it until the
    // session's time-out, even when the server has ended the channel meanwhile.
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        if (const Outcome<void> room = waitForWindow(); !room)
            return room;
        const uint32_t piece =
            std::min<uint32_t>(ssh_channel_window_size(m_channel), uint32_t(bytes.size() - sent));
        const int written = ssh_channel_write(m_channel, bytes.constData() + sent, piece);
        if (written != int(piece))
            return channelLost();
        sent += piece;
    }
    return {};
}

Outcome<void> SftpChannel::waitForWindow()
{
    const auto deadline = std::chrono::steady_clock::now() + m_replyDeadline;
    while (ssh_channel_window_size(m_channel) == 0) {
        // Takes in what has arrived, window adjustments and the channel's end included.
        const int polled = ssh_channel_poll(m_channel, 0);
        if (polled > 0) {
            // Replies waiting to be read hold the server up: until they are taken, our own
            // window stays shut and the server can send neither the rest nor the channel's end.
            const qsizetype had = m_buffer.size();
            m_buffer.resize(had + polled);
            const int got =
                ssh_channel_read_nonblocking(m_channel, m_buffer.data() + had, uint32_t(polled), 0);
            m_buffer.resize(had + std::max(got, 0));
            if (got < 0)
                return channelLost();
            continue;
        }
        if (polled == SSH_ERROR || polled == SSH_EOF || serverGone() ||
            (m_interrupted && m_interrupted()))
            return channelLost();
        if (ssh_channel_window_size(m_channel) > 0)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return broken(LibsshErrors::serverSilent());
        acknowledgeAtOnce();
        pollfd socket{ssh_get_fd(m_session), POLLIN, 0};
        ::poll(&socket, 1, 50);
    }
    return {};
}

Outcome<quint32> SftpChannel::send(Sftp::Type type,
                                   const std::function<void(Sftp::Request &)> &fields)
{
    const quint32 id = m_nextId++;
    Sftp::Request request(type, id);
    if (fields)
        fields(request);
    if (const Outcome<void> sent = sendBytes(request.packet()); !sent)
        return sent.error();
    m_pending.insert(id);
    return id;
}

Outcome<void> SftpChannel::fill(qsizetype bytes)
{
    constexpr qsizetype block = receiveBlock;
    // The deadline counts from the last byte that came: a slow but living link goes on.
    while (m_buffer.size() - m_read < bytes) {
        if (m_broken)
            return channelLost();
        // What was read already goes, and the rest moves to the front of the same block of
        // memory: removing from the front would keep the space before it, and the next read
        // would then move everything into a second, larger block while the first is held.
        if (m_read > 0) {
            const qsizetype unread = m_buffer.size() - m_read;
            std::memmove(m_buffer.data(), m_buffer.constData() + m_read, size_t(unread));
            m_buffer.resize(unread);
            m_read = 0;
        }
        // What has arrived already is taken as it is. Only a read that has to wait asks for a
        // whole block, and with it for the wider window a distant server needs; a near one
        // that keeps ahead of us is left at libssh's window, so that its answers do not pile
        // up in libssh's buffer (on loopback that cost a quarter of the speed).
        //
        // libssh widens the window whenever a read asks for more than its buffer and the
        // window hold together, each time by what was read since: waiting with a whole block
        // every time sent the server a window adjustment for every 32 KiB packet. A wait that
        // widens it asks for an eighth more than the block, and the next ones ask for no more
        // than is still open until that eighth has been used: an adjustment every 512 KiB,
        // and a window that never falls below the block a distant server needs.
        const int waiting = ssh_channel_poll(m_channel, 0);
        constexpr qsizetype widened = block + block / 8;
        qsizetype ask = widened;
        if (waiting > 0)
            ask = std::min<qsizetype>(waiting, block);
        else if (m_windowLeft >= block)
            ask = m_windowLeft;
        else
            m_windowLeft = widened;
        const qsizetype had = m_buffer.size();
        // Exactly what is asked for: growing by itself, the buffer would double to 8 MiB.
        if (m_buffer.capacity() < had + ask)
            m_buffer.reserve(had + ask);
        m_buffer.resize(had + ask);
        // In short waits: libssh ends a wait early on the end of the data, but not on a channel
        // closed without it or on an exit status, which some servers (Dropbear) send first when
        // the sftp-server dies. Between the waits the channel's state is looked at.
        const auto deadline = std::chrono::steady_clock::now() + m_replyDeadline;
        int got = 0;
        for (;;) {
            // Answers the server sent before its process ended still count: the channel is
            // given up only after a wait that began with the process gone brought nothing.
            const bool endedBefore = m_processEnded;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (waiting <= 0)
                acknowledgeAtOnce();
            got = ssh_channel_read_timeout(m_channel, m_buffer.data() + had, uint32_t(ask), 0,
                                           int(std::clamp<qint64>(left.count(), 1, 200)));
            if (got != 0 && got != SSH_AGAIN)
                break;
            if (endedBefore || channelEnded() || (m_interrupted && m_interrupted())) {
                m_buffer.resize(had);
                return channelLost();
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                m_buffer.resize(had);
                return broken(LibsshErrors::serverSilent());
            }
        }
        m_buffer.resize(had + std::max(got, 0));
        if (got < 0)
            return channelLost();
        m_windowLeft = std::max<qsizetype>(0, m_windowLeft - got);
    }
    return {};
}

Outcome<QByteArray> SftpChannel::readPacket()
{
    if (const Outcome<void> header = fill(4); !header)
        return header.error();
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_read);
    if (length == 0 || length > Sftp::maximumPacket)
        return malformed();
    if (const Outcome<void> contents = fill(4 + qsizetype(length)); !contents)
        return contents.error();
    QByteArray packet(m_buffer.constData() + m_read + 4, length);
    m_read += 4 + qsizetype(length);
    return packet;
}

Outcome<Sftp::Reply> SftpChannel::receive(quint32 id)
{
    if (const auto early = m_early.find(id); early != m_early.end()) {
        Sftp::Reply reply = std::move(*early);
        m_early.erase(early);
        return reply;
    }
    if (!m_pending.contains(id))
        return malformed();
    for (;;) {
        const Outcome<QByteArray> packet = readPacket();
        if (!packet)
            return packet.error();
        const std::optional<Sftp::Reply> reply = Sftp::splitReply(packet.value());
        // A reply to nothing that was asked is a stream that can no longer be read right.
        if (!reply || !m_pending.contains(reply->id))
            return malformed();
        m_pending.remove(reply->id);
        if (reply->id == id)
            return *reply;
        if (!m_abandoned.remove(reply->id))
            m_early.insert(reply->id, *reply);
    }
}

void SftpChannel::abandon(quint32 id)
{
    if (m_early.remove(id) == 0 && m_pending.contains(id))
        m_abandoned.insert(id);
}

Outcome<Sftp::Reply> SftpChannel::call(Sftp::Type type,
                                       const std::function<void(Sftp::Request &)> &fields)
{
    const Outcome<quint32> id = send(type, fields);
    if (!id)
        return id.error();
    return receive(id.value());
}

Outcome<QByteArray> SftpChannel::handleFrom(const Sftp::Reply &reply, const QByteArray &path)
{
    if (reply.type == Sftp::Status)
        return refusal(reply, path);
    const std::optional<QByteArray> handle =
        reply.type == Sftp::Handle ? Sftp::parseHandle(reply.body) : std::nullopt;
    if (!handle)
        return malformed();
    return *handle;
}

Outcome<void> SftpChannel::expectStatus(quint32 id, const QByteArray &path)
{
    const Outcome<Sftp::Reply> reply = receive(id);
    if (!reply)
        return reply.error();
    if (reply.value().type != Sftp::Status)
        return malformed();
    const std::optional<Sftp::StatusReply> status = Sftp::parseStatus(reply.value().body);
    if (!status)
        return malformed();
    if (status->code != Sftp::Ok)
        return statusError(*status, path);
    return {};
}
