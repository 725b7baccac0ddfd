#pragma once

#include "Models/Outcome.h"
#include "SftpMessages.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_channel_callbacks_struct;

// The SFTP subsystem on one SSH channel: requests out, replies in, matched by id. Several
// requests may be outstanding (a chunk's reads or writes go out together); their replies are
// taken in any order. Every reply has a deadline; a reply that does not fit its request, a
// silent server and a closed channel each end the channel for good, since the stream after
// them cannot be trusted. Used from the connection's I/O thread only.
class SftpChannel final
{
public:
    using Deadline = std::chrono::milliseconds;

    SftpChannel(ssh_session_struct *session, Deadline replyDeadline);
    Q_DISABLE_COPY_MOVE(SftpChannel)
    ~SftpChannel();

    // Opens the channel, starts the "sftp" subsystem and agrees on version 3.
    Outcome<void> open();
    // Ends the channel as OpenSSH's client does, waiting for the server's end until `until`.
    void close(std::chrono::steady_clock::time_point until);
    // Whether the server has closed the channel (its answer to our close, or its own).
    bool closedByServer() const { return m_closedByServer; }
    bool isOpen();
    // The largest write this server takes in one request, and the largest read it answers in
    // full.
    quint32 writeLimit()
    {
        takeLimits();
        return m_writeLimit;
    }
    quint32 readLimit()
    {
        takeLimits();
        return m_readLimit;
    }
    // Whether the server named this extension in its version reply.
    bool offers(const QByteArray &extension) const { return m_extensions.contains(extension); }

    // Sends one request; gives its id.
    Outcome<quint32> send(Sftp::Type type, const std::function<void(Sftp::Request &)> &fields);
    // Waits for the reply to `id`.
    Outcome<Sftp::Reply> receive(quint32 id);
    // The reply to `id` is dropped when it comes, or now if it came already.
    void abandon(quint32 id);
    // One request and its reply, when nothing else goes out meanwhile.
    Outcome<Sftp::Reply> call(Sftp::Type type, const std::function<void(Sftp::Request &)> &fields);
    // The handle that an OPEN or OPENDIR reply carries, or the server's refusal.
    Outcome<QByteArray> handleFrom(const Sftp::Reply &reply, const QByteArray &path);
    // The reply to `id` read as a status: ok, or the error for it.
    Outcome<void> expectStatus(quint32 id, const QByteArray &path);

    // What the user reads when a reply does not fit its request.
    Error malformed();
    // For a STATUS where a reply of another type was expected: the server's refusal, or a
    // broken stream when the status does not parse or says OK.
    Error refusal(const Sftp::Reply &reply, const QByteArray &path);
    // The error for a status reply that is not OK.
    static Error statusError(const Sftp::StatusReply &status, const QByteArray &path);

    // Set by the client when its connection is being taken down from another thread.
    void setInterrupted(const std::function<bool()> &interrupted) { m_interrupted = interrupted; }

private:
    Outcome<QByteArray> readPacket();
    // The answer to the limits asked for at the start, once.
    void takeLimits();
    Outcome<void> fill(qsizetype bytes);
    Outcome<void> sendBytes(const QByteArray &bytes);
    // Until the server's window takes at least one byte, the channel ends, or the deadline.
    Outcome<void> waitForWindow();
    Error broken(Error error);
    Error channelLost();
    // Whether the server's side has ended: the channel closed or at its end, or the sftp-server
    // process gone (an exit status or signal, which some servers send long before the end).
    bool serverGone();
    // The channel's end (EOF, closed), whatever the server's process said of itself.
    bool channelEnded();

    // Before each wait for the server: see TcpConnection::acknowledgeAtOnce.
    void acknowledgeAtOnce();

    ssh_session_struct *m_session;
    ssh_channel_struct *m_channel = nullptr;
    int m_tcpSocket = -1; // the session's socket when it is TCP
    std::unique_ptr<ssh_channel_callbacks_struct> m_callbacks;
    bool m_processEnded = false;
    bool m_closedByServer = false;
    const Deadline m_replyDeadline;
    quint32 m_nextId = 1;
    QSet<quint32> m_pending;
    QMap<quint32, Sftp::Reply> m_early; // replies that came before the one waited for
    QSet<quint32> m_abandoned;          // sent, but nobody waits for the reply any more
    QSet<QByteArray> m_extensions;
    QByteArray m_buffer;
    qsizetype m_read = 0; // where the next packet starts in m_buffer
    // What libssh's buffer and the receive window still hold for us at least, as far as our
    // reads tell: a read that asks for more makes libssh widen the window.
    qsizetype m_windowLeft = 0;
    quint32 m_writeLimit = 32 * 1024;
    quint32 m_readLimit = 32 * 1024;
    std::optional<quint32> m_limitsAsked;
    bool m_broken = false;
    std::function<bool()> m_interrupted;
};
