/*
 * Opens TCP connections that give up at a deadline or when a wake descriptor becomes readable, and
 * offers a few operations on connected sockets. open() hands the name to a detached thread, which
 * leaves its result in a shared Lookup and signals an eventfd. The caller waits for that signal,
 * then tries the addresses in order with non-blocking connects. waitFor() serves both waits, so a
 * wake-up cuts either short. The winning socket is made blocking and tuned before it passes to the
 * caller, who must close it.
 */
#include "TcpConnection.h"

#include "LibsshErrors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace TcpConnection {

namespace {

// Notices a link that died silently: probes after 20 s of silence, gives up on data that has
// stayed unacknowledged for 60 s.
void tuneSocket(int fd)
{
    // Keepalive gives up on an idle link after about 20 + 4 * 10 = 60 s, the same span the user
    // time-out allows. The results are ignored: a connection works without these options too.
    int on = 1;
    int idle = 20;
    int interval = 10;
    int count = 4;
    unsigned int userTimeout = 60 * 1000;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int millisecondsUntil(Deadline deadline)
{
    // The cast drops fractions, so 0.9 ms left counts as 0. A deadline already past becomes 0 as
    // well, since poll() takes a negative time-out as waiting without end.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

enum class Wait { ready, woken, timedOut };

// Waits for `events` on `fd`, for the wake descriptor or for `milliseconds`.
Wait waitFor(int fd, short events, int wakeFd, int milliseconds)
{
    pollfd waits[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(waits, 2, milliseconds);
    } while (ready < 0 && errno == EINTR);
    // Looked at first, so that the wake-up wins when both descriptors are ready.
    if (waits[1].revents & POLLIN)
        return Wait::woken;
    return ready == 0 ? Wait::timedOut : Wait::ready;
}

// What the resolving thread and the waiting one share; whichever leaves last frees it.
struct Lookup
{
    std::mutex mutex;
    int doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int code = 0;
    std::vector<Address> addresses;

    // Runs when the last shared_ptr goes, so the descriptor cannot be closed, and its number
    // reused, while the thread still has to write to it.
    ~Lookup()
    {
        if (doneFd >= 0)
            ::close(doneFd);
    }
};

} // namespace

int systemResolve(const QByteArray &host, quint16 port, std::vector<Address> &addresses)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *found = nullptr;
    const int code =
        getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found);
    if (code != 0)
        return code;
    for (const addrinfo *address = found; address; address = address->ai_next) {
        if (address->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address copy;
        std::memcpy(&copy.storage, address->ai_addr, address->ai_addrlen);
        copy.length = address->ai_addrlen;
        addresses.push_back(copy);
    }
    freeaddrinfo(found);
    return 0;
}

Outcome<int> open(const QString &host, quint16 port, int wakeFd, Deadline deadline,
                  const Resolver &resolve)
{
    auto lookup = std::make_shared<Lookup>();
    if (lookup->doneFd < 0)
        return LibsshErrors::socketError(errno, host, port);
    // Everything is captured by value: the thread may outlive this call and must not refer to its
    // arguments or locals.
    std::thread([lookup, resolve, name = host.toUtf8(), port] {
        std::vector<Address> addresses;
        const int code = resolve(name, port, addresses);
        // Locked only after the lookup, which can take long. The result is stored before the
        // write, so it is complete once `doneFd` is readable.
        std::lock_guard lock(lookup->mutex);
        lookup->code = code;
        lookup->addresses = std::move(addresses);
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(lookup->doneFd, &one, sizeof one);
    }).detach();

    switch (waitFor(lookup->doneFd, POLLIN, wakeFd, millisecondsUntil(deadline))) {
    case Wait::woken:
        return LibsshErrors::interrupted();
    case Wait::timedOut:
        return LibsshErrors::socketError(ETIMEDOUT, host, port);
    case Wait::ready:
        break;
    }
    std::vector<Address> addresses;
    {
        std::lock_guard lock(lookup->mutex);
        if (lookup->code != 0)
            return LibsshErrors::resolveError(host, lookup->code);
        addresses = std::move(lookup->addresses);
    }

    // Reported as it stands when the resolver gave no addresses; otherwise the latest failure
    // replaces it.
    int lastError = ECONNREFUSED;
    for (size_t index = 0; index < addresses.size(); ++index) {
        const Address &address = addresses[index];
        const int fd =
            ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        // A non-blocking connect usually answers EINPROGRESS and finishes later. One that succeeds
        // at once goes through the same wait.
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address.storage), address.length) !=
                0 &&
            errno != EINPROGRESS) {
            lastError = errno;
            ::close(fd);
            continue;
        }
        // One deadline for the whole attempt: a host whose first addresses are dead still gets
        // its later ones tried, and the attempt never outlasts the deadline.
        const int share = millisecondsUntil(deadline) / static_cast<int>(addresses.size() - index);
        // With 9000 ms left and three addresses, the first may take 3000 ms. If it is refused at
        // once, the second may take 9000 / 2 = 4500 ms.
        const Wait waited = waitFor(fd, POLLOUT, wakeFd, share);
        if (waited == Wait::woken) {
            ::close(fd);
            return LibsshErrors::interrupted();
        }
        if (waited == Wait::timedOut) {
            ::close(fd);
            lastError = ETIMEDOUT;
            continue;
        }
        // Writable means just that the attempt is over; SO_ERROR holds 0 if it succeeded, else the
        // errno it failed with.
        int socketError = 0;
        socklen_t length = sizeof socketError;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &length);
        if (socketError != 0) {
            ::close(fd);
            lastError = socketError;
            continue;
        }
        // libssh expects a blocking socket.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        tuneSocket(fd);
        return fd;
    }
    return LibsshErrors::socketError(lastError, host, port);
}

bool isTcp(int fd)
{
    int protocol = 0;
    socklen_t length = sizeof protocol;
    return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 &&
           protocol == IPPROTO_TCP;
}

void acknowledgeAtOnce(int fd)
{
    int on = 0;
    socklen_t length = sizeof on;
    if (getsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, &length) == 0 && on)
        return;
    on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void awaitPeerClose(int fd, Deadline deadline)
{
    ::shutdown(fd, SHUT_WR);
    // Reading matters although the bytes are thrown away: closing a TCP socket with unread data
    // sends a reset, which can cost the peer data it has not read yet.
    char discarded[16 * 1024];
    for (;;) {
        // Worked out again each round, so a peer that keeps sending cannot stretch the wait past
        // the deadline.
        const int left = millisecondsUntil(deadline);
        if (left <= 0)
            return;
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        // MSG_DONTWAIT keeps a blocking socket from hanging here if the readiness poll() reported
        // is gone.
        const ssize_t got = ::recv(fd, discarded, sizeof discarded, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return;
    }
}

} // namespace TcpConnection
