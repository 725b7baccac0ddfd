#include "TerminalCommand.h"

#include "Models/RemoteName.h"

namespace TerminalCommand {

QStringList sshArguments(const QString &ssh, const ServerProfile &profile, const QString &folder)
{
    QStringList arguments{ssh, QStringLiteral("-t"), QStringLiteral("-p"),
                          QString::number(profile.port)};
    if (!profile.username.isEmpty())
        arguments << QStringLiteral("-l") << profile.username;
    if (profile.authentication == ServerProfile::Authentication::key && !profile.keyFile.isEmpty())
        arguments << QStringLiteral("-i") << profile.keyFile;
    if (!profile.jumpHost.trimmed().isEmpty())
        arguments << QStringLiteral("-J") << profile.jumpHost.trimmed();
    // Whatever the host is called, it is never taken for an option.
    arguments << QStringLiteral("--") << profile.host << remoteCommand(folder);
    return arguments;
}

QString remoteCommand(const QString &folder)
{
    QString format;
    for (const char byte : RemoteName::toBytes(folder)) {
        const auto value = static_cast<unsigned char>(byte);
        // Printable ASCII stays, except what printf or the quotes would read.
        if (value >= 0x20 && value < 0x7f && byte != '\'' && byte != '\\' && byte != '%')
            format += QLatin1Char(byte);
        else
            format += QStringLiteral("\\%1").arg(value, 3, 8, QLatin1Char('0'));
    }
    // The "x" keeps the newlines a name may end with, which $(...) would take off.
    return QStringLiteral("d=\"$(printf '%1x')\"; d=\"${d%x}\"; cd -- \"$d\" || "
                          "echo \"Quorvel: no se puede entrar en la carpeta.\" >&2; "
                          "exec \"${SHELL:-/bin/sh}\" -l")
        .arg(format);
}

} // namespace TerminalCommand
