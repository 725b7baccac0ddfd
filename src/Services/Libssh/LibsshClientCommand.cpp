#include "LibsshClient.h"
#include "LibsshErrors.h"

#include <QScopeGuard>
#include <algorithm>
#include <chrono>
#include <libssh/libssh.h>

// A command run on the server in a session channel of its own, beside the SFTP channel, on
// the same I/O thread.

namespace {

constexpr qsizetype errorLimit = 64 * 1024;

} // namespace

Outcome<SshClient::CommandOutput> LibsshClient::runCommand(const QByteArray &command,
                                                           qsizetype limit)
{
    if (!m_session || interrupted() || !ssh_is_connected(m_session))
        return LibsshErrors::connectionLost();
    ssh_channel channel = ssh_channel_new(m_session);
    if (!channel)
        return LibsshErrors::commandRefused();
    const auto freeChannel = qScopeGuard([channel] {
        if (ssh_channel_is_open(channel))
            ssh_channel_close(channel);
        ssh_channel_free(channel);
    });
    // A server without shells (an SFTP-only account, a server that only serves files)
    // refuses the session or its exec request; one whose account forces sftp-server runs that
    // instead, which answers nothing to a command and ends with its input.
    if (ssh_channel_open_session(channel) != SSH_OK)
        return interrupted() ? LibsshErrors::interrupted() : LibsshErrors::commandRefused();
    if (ssh_channel_request_exec(channel, command.constData()) != SSH_OK)
        return interrupted() ? LibsshErrors::interrupted() : LibsshErrors::commandRefused();
    // Nothing goes to its standard input: a command that reads it ends at once.
    ssh_channel_send_eof(channel);

    CommandOutput result;
    char buffer[16 * 1024];
    auto lastHeard = std::chrono::steady_clock::now();
    bool outputEnded = false;
    bool errorsEnded = false;
    // Both streams are taken as they come: one left unread would hold the other up once its
    // window is full.
    const auto drain = [&](int isError, bool &ended) -> Outcome<void> {
        while (!ended) {
            const int got = ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, isError);
            if (got == SSH_EOF) {
                ended = true;
                break;
            }
            if (got == SSH_ERROR)
                return interrupted() ? LibsshErrors::interrupted() : LibsshErrors::connectionLost();
            if (got <= 0)
                break;
            lastHeard = std::chrono::steady_clock::now();
            QByteArray &kept = isError ? result.errors : result.output;
            const qsizetype room =
                std::max<qsizetype>(0, (isError ? errorLimit : limit) - kept.size());
            kept.append(buffer, std::min<qsizetype>(got, room));
            if (!isError && got > room)
                return {}; // over the limit: the caller has all it may keep
        }
        return {};
    };
    for (;;) {
        if (const Outcome<void> read = drain(0, outputEnded); !read)
            return read.error();
        if (result.output.size() >= limit && !outputEnded)
            return result; // the command is ended with its channel, its status unknown
        if (const Outcome<void> read = drain(1, errorsEnded); !read)
            return read.error();
        if ((outputEnded && errorsEnded) || ssh_channel_is_eof(channel) ||
            ssh_channel_is_closed(channel)) {
            if (ssh_channel_poll(channel, 0) > 0 || ssh_channel_poll(channel, 1) > 0)
                continue;
            break;
        }
        if (interrupted())
            return LibsshErrors::interrupted();
        if (std::chrono::steady_clock::now() - lastHeard >= m_replyDeadline)
            return LibsshErrors::commandSilent();
        // Waits for what comes next on either stream; a read of the error stream would wait
        // just as well.
        const int got = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 100);
        if (got == SSH_ERROR)
            return interrupted() ? LibsshErrors::interrupted() : LibsshErrors::connectionLost();
        if (got > 0) {
            lastHeard = std::chrono::steady_clock::now();
            const qsizetype room = std::max<qsizetype>(0, limit - result.output.size());
            result.output.append(buffer, std::min<qsizetype>(got, room));
        } else if (got == SSH_EOF) {
            outputEnded = true;
        }
    }
    // The exit status comes with the end of the data or just after it.
    result.exitStatus = ssh_channel_get_exit_status(channel);
    return result;
}
