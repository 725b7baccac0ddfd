/*
 * Runs a command through sh with one end of a Unix socket pair as its standard input and output,
 * and a pipe for its standard error. start() hands the other end to the caller and keeps no copy,
 * so closing it is not done here. errorOutput() can be called repeatedly, since it takes what the
 * pipe holds and returns without waiting. stop() ends the process group and closes the pipe, but
 * text already collected stays readable.
 */
#include "ProxyCommand.h"

#include "LibsshErrors.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

constexpr qsizetype keptErrors = 2048;

} // namespace

ProxyCommand::~ProxyCommand()
{
    stop();
}

Outcome<int> ProxyCommand::start(const QString &command)
{
    // Minus one marks a descriptor that was never opened, so the cleanup closes only what exists.
    int pair[2] = {-1, -1};
    int errors[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 ||
        ::pipe2(errors, O_CLOEXEC) != 0) {
        // Saved first, because close() may overwrite errno.
        const int code = errno;
        for (int fd : {pair[0], pair[1], errors[0], errors[1]})
            if (fd >= 0)
                ::close(fd);
        return LibsshErrors::proxyCommandUnstartable(code);
    }
    const QByteArray line = command.toLocal8Bit();
    char shell[] = "sh";
    char dashC[] = "-c";
    char *arguments[] = {shell, dashC, const_cast<char *>(line.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates do not inherit close-on-exec, so the command keeps descriptors 0, 1 and 2
    // while the originals close at exec.
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    // A group of its own: what the command starts (an ssh -W, a nc) ends with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned =
        ::posix_spawnp(&m_pid, "sh", &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    ::close(errors[1]);
    // posix_spawnp returns the error number itself; errno is not used.
    if (spawned != 0) {
        // After a failed spawn the pid is unspecified, and stop() must not signal a group it did
        // not start.
        m_pid = -1;
        ::close(pair[0]);
        ::close(errors[0]);
        return LibsshErrors::proxyCommandUnstartable(spawned);
    }
    m_stderr = errors[0];
    ::fcntl(m_stderr, F_SETFL, ::fcntl(m_stderr, F_GETFL) | O_NONBLOCK);
    return pair[0];
}

QString ProxyCommand::errorOutput()
{
    if (m_stderr >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_stderr, buffer, sizeof buffer)) > 0)
            m_errors.append(buffer, n);
        // The end is kept: of 5000 bytes, the last 2048 remain.
        if (m_errors.size() > keptErrors)
            m_errors = m_errors.right(keptErrors);
    }
    return QString::fromLocal8Bit(m_errors).trimmed();
}

void ProxyCommand::stop()
{
    if (m_pid > 0) {
        ::kill(-m_pid, SIGTERM);
        // A command that ignores the request is not waited for long.
        for (int i = 0; i < 50; ++i) {
            // WNOHANG gives 0 while the shell still runs; fifty rounds of 10 ms allow about half a
            // second before SIGKILL.
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    if (m_stderr >= 0) {
        ::close(m_stderr);
        // With both members back at -1, a second stop(), such as the destructor's, does nothing.
        m_stderr = -1;
    }
}
