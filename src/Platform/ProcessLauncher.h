#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// Starting the user's editor as a program of its own.
namespace ProcessLauncher {

// Starts `program` with `arguments` in a session of its own, so that it outlives Quorvel, and
// watches it for `watch`: gives a Spanish text when it cannot be started or ends within that
// time with a failure, nothing when it runs on or ends well (an editor may hand the file to a
// copy already running). `what` names the program in that text, with its article ("el editor
// «vim»", "el terminal «xterm»"). Blocks for up to `watch`: never call it on the window's
// thread.
std::optional<QString> start(const QString &program, const QStringList &arguments,
                             const QString &what,
                             std::chrono::milliseconds watch = std::chrono::seconds(3));

// The command that runs `program` with `arguments` in the desktop's terminal: Debian's
// x-terminal-emulator, else the first common terminal found. Empty when there is none.
QStringList inTerminal(const QString &program, const QStringList &arguments);

} // namespace ProcessLauncher
