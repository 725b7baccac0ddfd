/*
 * Listens on a Unix socket as an SSH agent would, with one thread accepting and one more for each
 * client. A client's thread reads length-prefixed requests, lists the keys if told to, and then
 * sits on the first request it holds until the client hangs up or the agent is destroyed. The
 * waits of all these threads also watch a stop pipe, which is how the destructor gets them to
 * finish.
 */
#include "StallingAgent.h"

#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void appendU32(QByteArray &bytes, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char(value >> shift));
}

// Waits for `fd` or the stop pipe; true when `fd` has something (or its peer left).
bool waitFor(int fd, int stop)
{
    pollfd waits[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    while (::poll(waits, 2, -1) < 0)
        if (errno != EINTR)
            return false;
    // The stop pipe wins even when `fd` is ready too. Its byte is never read, so a single write
    // wakes every waiting thread.
    return !waits[1].revents;
}

QByteArray readMessage(int fd, int stop)
{
    QByteArray message;
    char buffer[4096];
    // The first four bytes give the length of the rest, highest byte first: 0 0 0 1 asks for one
    // more byte, five in all.
    while (message.size() < 4 ||
           message.size() < 4 + qsizetype(quint8(message[0]) << 24 | quint8(message[1]) << 16 |
                                          quint8(message[2]) << 8 | quint8(message[3]))) {
        if (!waitFor(fd, stop))
            return {};
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        message.append(buffer, n);
    }
    return message;
}

} // namespace

StallingAgent::StallingAgent(const QString &socketPath, Holds holds, QList<QByteArray> keys)
    : m_holds(holds), m_keys(std::move(keys))
{
    const QByteArray name = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(),
                std::min(size_t(name.size()), sizeof address.sun_path - 1));
    if (::pipe2(m_stop, O_CLOEXEC) != 0)
        return;
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 8) != 0)
        return;
    m_thread = std::thread([this] { serve(); });
}

StallingAgent::~StallingAgent()
{
    if (m_stop[1] >= 0)
        [[maybe_unused]] const ssize_t ignored = ::write(m_stop[1], "x", 1);
    if (m_thread.joinable())
        m_thread.join();
    // Joined after m_thread, which alone adds clients, so the list can no longer grow here.
    for (std::thread &client : m_clients)
        client.join();
    for (int fd : {m_listener, m_stop[0], m_stop[1]})
        if (fd >= 0)
            ::close(fd);
}

void StallingAgent::serve()
{
    while (waitFor(m_listener, m_stop[0])) {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(m_mutex);
        m_clients.emplace_back([this, client] {
            answer(client);
            ::close(client);
        });
    }
}

void StallingAgent::answer(int client)
{
    constexpr char requestIdentities = 11;
    for (;;) {
        const QByteArray request = readMessage(client, m_stop[0]);
        if (request.size() < 5)
            return;
        if (request.at(4) == requestIdentities && m_holds == Holds::signatures) {
            // A type byte, the key count, then for each key its length, its bytes and an empty
            // comment: one key of 51 bytes makes 1+4+4+51+4 = 64.
            QByteArray body(1, 12);
            appendU32(body, quint32(m_keys.size()));
            for (const QByteArray &key : m_keys) {
                appendU32(body, quint32(key.size()));
                body.append(key);
                appendU32(body, 0);
            }
            QByteArray reply;
            appendU32(reply, quint32(body.size()));
            reply.append(body);
            if (::send(client, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL) < 0)
                return;
            continue;
        }
        // Held: no answer, until the asker hangs up or the agent stops.
        ++m_held;
        char byte;
        if (waitFor(client, m_stop[0]) && ::recv(client, &byte, 1, 0) == 0)
            ++m_abandoned;
        return;
    }
}
