#include "ProcessLauncher.h"

#include "SystemError.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace ProcessLauncher {

std::optional<QString> start(const QString &program, const QStringList &arguments,
                             const QString &what, std::chrono::milliseconds watch)
{
    // `what` opens the sentence when the program ended.
    const QString subject = what.left(1).toUpper() + what.mid(1);
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        words.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: a Ctrl+C meant for Quorvel, or Quorvel's end, is not the editor's.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv.front(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return QStringLiteral("No se puede abrir %1: %2.").arg(what, SystemError::reason(failed));

    const auto deadline = std::chrono::steady_clock::now() + watch;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return std::nullopt;
            if (WIFEXITED(status))
                return QStringLiteral("%1 se cerró nada más abrirse (código %2).")
                    .arg(subject)
                    .arg(WEXITSTATUS(status));
            return QStringLiteral("%1 se cerró nada más abrirse (señal %2).")
                .arg(subject)
                .arg(WTERMSIG(status));
        }
        if (ended < 0 && errno != EINTR)
            return std::nullopt;
        QThread::msleep(50);
    }
    // Running: whenever it ends, it is reaped so it leaves no zombie behind. A thread of its
    // own, outside every pool, so nothing waits for it when Quorvel ends.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

QStringList inTerminal(const QString &program, const QStringList &arguments)
{
    // How each terminal is told the command: the rest of its arguments after this option.
    static const QList<QPair<QString, QString>> terminals{
        {QStringLiteral("x-terminal-emulator"), QStringLiteral("-e")},
        {QStringLiteral("gnome-terminal"), QStringLiteral("--")},
        {QStringLiteral("konsole"), QStringLiteral("-e")},
        {QStringLiteral("xfce4-terminal"), QStringLiteral("-x")},
        {QStringLiteral("mate-terminal"), QStringLiteral("-x")},
        {QStringLiteral("xterm"), QStringLiteral("-e")}};
    for (const auto &[terminal, option] : terminals) {
        const QString found = QStandardPaths::findExecutable(terminal);
        if (!found.isEmpty())
            return QStringList{found, option, program} + arguments;
    }
    return {};
}

} // namespace ProcessLauncher
