#pragma once

#include "Models/ServerProfile.h"

#include <QString>
#include <QStringList>

// A shell on the server in a folder, through the user's own OpenSSH: the `ssh` command line a
// terminal runs. Nothing secret goes on it; a password profile lets `ssh` ask in the terminal.
namespace TerminalCommand {

// ssh -t -p PORT -l USER [-i KEY] [-J JUMPS] -- HOST COMMAND, `ssh` being the program named.
QStringList sshArguments(const QString &ssh, const ServerProfile &profile, const QString &folder);

// What the server's shell runs: goes into `folder` and then starts the user's login shell.
// The folder's bytes are written as printf escapes, so the line is plain ASCII in single
// quotes whatever the name holds (quotes, "$", newlines, bytes that are not UTF-8).
QString remoteCommand(const QString &folder);

} // namespace TerminalCommand
