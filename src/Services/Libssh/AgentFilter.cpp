/*
 * Speaks the SSH agent protocol on both sides: as a client of the real agent, and as a server on a
 * socket of its own. The constructor sets up folder, wake pipe and listener, then starts a thread
 * that accepts clients and relays request and answer in strict turn. Identity lists are rewritten
 * on the way back to hold just the blob given to allowOnly; other answers pass unchanged. Waits
 * share one polling routine that heeds a deadline, an interruption callback and the wake pipe.
 * That callback and the waiting one run on the relay thread, or on the caller's thread when
 * identities are listed directly.
 */
#include "AgentFilter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The agent protocol (draft-miller-ssh-agent): every message is a 32-bit length, a type byte
// and its body.
constexpr char requestIdentities = 11;
constexpr char identitiesAnswer = 12;
// Bounds what a peer's length field can make readMessage allocate.
constexpr quint32 largestMessage = 256 * 1024;

// Big-endian, as on the wire: bytes 0, 0, 1, 2 give 258. The caller must make sure that four bytes
// exist at `at`. Reading through uchar keeps bytes above 127 from being sign-extended.
quint32 readU32(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

void appendU32(QByteArray &bytes, quint32 value)
{
    bytes.append(char(value >> 24))
        .append(char(value >> 16))
        .append(char(value >> 8))
        .append(char(value));
}

// Loops because send may take part of the data. MSG_NOSIGNAL makes a closed peer an error here
// instead of a SIGPIPE that would end the process.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// How a wait for the next bytes ends.
enum class Ready
{
    yes,
    gone, // the peer closed, or the socket failed
    timedOut,
    interrupted,
};

// The defaults switch each limit off: no wake descriptor, no deadline, no callback.
struct Wait
{
    int wake = -1; // written when the filter stops
    Clock::time_point until = Clock::time_point::max();
    const std::function<bool()> *interrupted = nullptr;
};

// Waits for `fd` to be readable, looking at the interruption every tenth of a second.
Ready waitReadable(int fd, const Wait &wait)
{
    for (;;) {
        if (wait.interrupted && *wait.interrupted && (*wait.interrupted)())
            return Ready::interrupted;
        const auto left = wait.until - Clock::now();
        if (left <= Clock::duration::zero())
            return Ready::timedOut;
        // The callback cannot wake poll, so no single sleep lasts much over 100 ms. Truncation to
        // milliseconds can leave 0, as with 0.4 ms to go; the 1 added below then makes poll sleep
        // rather than spin.
        const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
        pollfd waits[2] = {{fd, POLLIN, 0}, {wait.wake, POLLIN, 0}};
        const int n = ::poll(waits, wait.wake >= 0 ? 2 : 1, int(slice.count()) + 1);
        if (n < 0 && errno != EINTR)
            return Ready::gone;
        if (n <= 0)
            continue;
        // Looked at before `fd`, so stopping wins over data that is ready. The byte in the pipe is
        // not read, so it stays visible to every later poll, the one in serve() included.
        if (wait.wake >= 0 && waits[1].revents)
            return Ready::interrupted;
        // A hang-up or error counts as readable too: the recv that follows reports it, and readAll
        // turns it into `gone`.
        if (waits[0].revents)
            return Ready::yes;
    }
}

Ready readAll(int fd, char *into, size_t length, const Wait &wait)
{
    size_t done = 0;
    while (done < length) {
        if (const Ready ready = waitReadable(fd, wait); ready != Ready::yes)
            return ready;
        const ssize_t n = ::recv(fd, into + done, length - done, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return Ready::gone;
        done += size_t(n);
    }
    return Ready::yes;
}

// One whole message, its length included; empty when the peer is gone, breaks the rules or
// the wait ends (`ended` says how).
QByteArray readMessage(int fd, const Wait &wait, Ready &ended)
{
    QByteArray message(4, Qt::Uninitialized);
    ended = readAll(fd, message.data(), 4, wait);
    if (ended != Ready::yes)
        return {};
    const quint32 length = readU32(message, 0);
    // Set ahead of the length check, so a refused length is reported as a lost peer and not as
    // success.
    ended = Ready::gone;
    if (length == 0 || length > largestMessage)
        return {};
    // The length prefix stays in the message, so the type byte is at index 4 and the body follows
    // from index 5.
    message.resize(4 + qsizetype(length));
    ended = readAll(fd, message.data() + 4, length, wait);
    if (ended != Ready::yes)
        return {};
    return message;
}

// The agent's answer to a request just sent, within the limit.
QByteArray awaitAnswer(int agent, const AgentFilter::Waits &waits, int wake, Ready &ended)
{
    if (waits.waiting)
        waits.waiting(true);
    // The deadline is a fixed point in time, taken once: a slow agent cannot stretch it by sending
    // its answer in small pieces.
    const QByteArray answer =
        readMessage(agent, {wake, Clock::now() + waits.limit, &waits.interrupted}, ended);
    if (waits.waiting)
        waits.waiting(false);
    return answer;
}

int connectTo(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // The >= leaves room for the closing zero byte, which the zeroed address supplies.
    if (name.isEmpty() || size_t(name.size()) >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The identities of an IDENTITIES_ANSWER message; absent when it is malformed.
std::optional<QList<AgentFilter::Identity>> parseIdentities(const QByteArray &message)
{
    // Nine bytes are the least a list can have: 4 of length, 1 of type, 4 of count.
    if (message.size() < 9 || message.at(4) != identitiesAnswer)
        return std::nullopt;
    const quint32 count = readU32(message, 5);
    QList<AgentFilter::Identity> identities;
    qsizetype at = 9;
    // `count` comes from the agent and reserves nothing. Each identity takes at least 8 bytes for
    // its two lengths, so an inflated count soon runs out of message and is rejected.
    for (quint32 i = 0; i < count; ++i) {
        QByteArray fields[2];
        for (QByteArray &field : fields) {
            if (at + 4 > message.size())
                return std::nullopt;
            const quint32 length = readU32(message, at);
            at += 4;
            // Compares with what is left instead of adding to `at`, so a huge length cannot
            // overflow.
            if (length > quint32(message.size() - at))
                return std::nullopt;
            field = message.mid(at, length);
            at += length;
        }
        identities.append({fields[0], QString::fromUtf8(fields[1])});
    }
    return identities;
}

// The inverse of parseIdentities. An empty list is a valid answer of nine bytes: length 5, the
// type and a count of 0.
QByteArray answerWith(const QList<AgentFilter::Identity> &identities)
{
    QByteArray body(1, identitiesAnswer);
    appendU32(body, quint32(identities.size()));
    for (const AgentFilter::Identity &identity : identities) {
        appendU32(body, quint32(identity.blob.size()));
        body.append(identity.blob);
        const QByteArray comment = identity.comment.toUtf8();
        appendU32(body, quint32(comment.size()));
        body.append(comment);
    }
    QByteArray message;
    appendU32(message, quint32(body.size()));
    return message + body;
}

QByteArray identitiesRequest()
{
    QByteArray message;
    // The length counts what follows it, here the type byte alone.
    appendU32(message, 1);
    message.append(requestIdentities);
    return message;
}

} // namespace

AgentFilter::Listing AgentFilter::identities(const QString &socketPath, const Waits &waits)
{
    const int fd = connectTo(socketPath);
    if (fd < 0)
        return {};
    Listing listing;
    if (writeAll(fd, identitiesRequest())) {
        Ready ended = Ready::yes;
        // There is no filter thread here, hence no wake descriptor; the limit and the callback end
        // the wait. An empty answer parses as absent.
        listing.identities = parseIdentities(awaitAnswer(fd, waits, -1, ended));
        listing.timedOut = ended == Ready::timedOut;
    }
    ::close(fd);
    return listing;
}

QByteArray AgentFilter::publicKeyBlob(const QString &pubFile)
{
    QFile file(pubFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The first line reads "type base64 comment", so the blob is the second field. The comment may
    // be missing or hold spaces.
    const QList<QByteArray> fields = file.readLine(64 * 1024).simplified().split(' ');
    return fields.size() >= 2 ? QByteArray::fromBase64(fields.at(1)) : QByteArray();
}

AgentFilter::AgentFilter(QString agentSocket, Waits waits)
    : m_agent(std::move(agentSocket)), m_waits(std::move(waits))
{
    // A folder only this user may enter: the socket in it speaks for the user's agent.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quorvel-agent-XXXXXX"));
    // Any early return leaves m_listener at -1 and no thread running, which isListening() reports.
    if (!folder.isValid())
        return;
    // `folder` is destroyed when the constructor ends and would take the directory with it; the
    // destructor removes it instead.
    folder.setAutoRemove(false);
    m_folder = folder.path();
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_path = m_folder + QStringLiteral("/agent.sock");
    const QByteArray name = QFile::encodeName(m_path);
    sockaddr_un address{};
    if (size_t(name.size()) >= sizeof address.sun_path || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 4) != 0) {
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        return;
    }
    // Started last, since serve() uses the listener, the pipe and the agent path from its first
    // moment.
    m_thread = std::thread([this] { serve(); });
}

// The order matters: wake the thread, wait for it, then close the descriptors it was polling.
// Closing them earlier could let their numbers be reused while the thread still polls them.
AgentFilter::~AgentFilter()
{
    if (m_wake[1] >= 0) {
        const char stop = 0;
        [[maybe_unused]] const ssize_t ignored = ::write(m_wake[1], &stop, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

// Replaces the earlier choice and holds from the next identity list on. Until the first call the
// blob is empty and matches no real key, so clients are offered none.
void AgentFilter::allowOnly(const QByteArray &blob)
{
    std::lock_guard lock(m_mutex);
    m_allowed = blob;
}

// Serves one client at a time; others wait in the listen queue until relay() returns.
void AgentFilter::serve()
{
    for (;;) {
        pollfd waits[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[1].revents)
            return;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        relay(client);
        ::close(client);
    }
}

void AgentFilter::relay(int client)
{
    // Each client gets its own agent connection. If the agent cannot be reached, returning makes
    // serve() close the client, which then sees its agent gone.
    const int agent = connectTo(m_agent);
    if (agent < 0)
        return;
    for (;;) {
        // libssh's next request comes when libssh is ready: it talks to the server in between.
        Ready ended = Ready::yes;
        // No deadline on requests, only on answers; the wake pipe and the callback still end this
        // wait.
        const QByteArray request = readMessage(client, {m_wake[0], Clock::time_point::max(),
                                                        &m_waits.interrupted}, ended);
        if (request.isEmpty() || !writeAll(agent, request))
            break;
        QByteArray reply = awaitAnswer(agent, m_waits, m_wake[0], ended);
        if (reply.isEmpty()) {
            m_timedOut = ended == Ready::timedOut;
            break;
        }
        // Index 4 exists because readMessage refuses a length of 0, so a message has at least five
        // bytes.
        if (request.at(4) == requestIdentities) {
            // Of three identities with one matching, the client sees a list of one. A malformed
            // list from the agent becomes a well-formed empty one.
            QList<Identity> chosen;
            if (const auto all = parseIdentities(reply)) {
                // allowOnly() may be called from another thread while this one compares.
                std::lock_guard lock(m_mutex);
                for (const Identity &identity : *all)
                    if (identity.blob == m_allowed)
                        chosen << identity;
            }
            reply = answerWith(chosen);
        }
        if (!writeAll(client, reply))
            break;
    }
    ::close(agent);
}
