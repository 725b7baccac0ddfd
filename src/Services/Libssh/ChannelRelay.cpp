#include "ChannelRelay.h"

#include "TcpConnection.h"

#include <cerrno>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// libssh widens its receive window to what a read asks for: as wide as the session's reads,
// so the jump host never waits for a window adjustment at a fast link's pace.
constexpr int bufferSize = 4 * 1024 * 1024;

bool sendAll(int fd, const char *bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

} // namespace

ChannelRelay::ChannelRelay(ssh_session_struct *session, ssh_channel_struct *channel, int socket)
    : m_session(session), m_channel(channel), m_socket(socket),
      m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Room for a whole window of data each way, so neither side waits on the other's pace.
    const int size = 4 * 1024 * 1024;
    ::setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    m_thread = std::thread([this] { run(); });
}

ChannelRelay::~ChannelRelay()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(m_wake, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    ssh_channel_free(m_channel);
    ::close(m_socket);
    ::close(m_wake);
}

void ChannelRelay::run()
{
    std::vector<char> buffer(bufferSize);
    const int session = ssh_get_fd(m_session);
    // The first jump host's session speaks TCP: the answers of the servers behind it come in
    // there (see TcpConnection::acknowledgeAtOnce). Later ones speak over a socket pair.
    const bool tcp = TcpConnection::isTcp(session);
    // Once the next session has ended its side, what the server behind still sends is carried
    // until it ends too: the next session waits for that before it lets its socket go.
    bool localEnded = false;
    for (;;) {
        // What the channel holds already: libssh may have read it while it was writing.
        for (;;) {
            // Asking for a whole buffer without waiting: libssh widens the window to it.
            const int n = ssh_channel_read_timeout(m_channel, buffer.data(), bufferSize, 0, 0);
            if (n == SSH_ERROR)
                return (void)::shutdown(m_socket, SHUT_RDWR);
            if (n == 0)
                break;
            if (!sendAll(m_socket, buffer.data(), size_t(n)))
                return (void)ssh_channel_close(m_channel);
        }
        if (ssh_channel_is_eof(m_channel) || !ssh_channel_is_open(m_channel)) {
            ssh_channel_close(m_channel);
            return (void)::shutdown(m_socket, SHUT_RDWR);
        }
        if (tcp)
            TcpConnection::acknowledgeAtOnce(session);
        pollfd waits[3] = {
            {session, POLLIN, 0}, {localEnded ? -1 : m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(waits, 3, 1000) < 0 && errno != EINTR)
            return;
        if (waits[2].revents)
            return;
        if (waits[1].revents) {
            const ssize_t n = ::recv(m_socket, buffer.data(), bufferSize, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                ssh_channel_send_eof(m_channel);
                localEnded = true;
                continue;
            }
            // Waits for the jump host's window, taking what arrives meanwhile.
            if (n > 0 && ssh_channel_write(m_channel, buffer.data(), uint32_t(n)) != n)
                return (void)::shutdown(m_socket, SHUT_RDWR);
        }
    }
}
