#pragma once

#include "Models/Outcome.h"

#include <QByteArray>
#include <QString>
#include <sys/types.h>

// OpenSSH's ProxyCommand: a command run by `sh -c` whose standard input and output are the
// connection to the server. It gets one end of a socket pair, libssh the other. Its standard
// error is kept to say why the connection failed. The command and what it started end with
// the connection.
class ProxyCommand final
{
public:
    ProxyCommand() = default;
    Q_DISABLE_COPY_MOVE(ProxyCommand)
    ~ProxyCommand();

    // Gives the socket that speaks to the command.
    Outcome<int> start(const QString &command);
    // The last of what the command wrote to its standard error, as text.
    QString errorOutput();
    void stop();

private:
    pid_t m_pid = -1;
    int m_stderr = -1;
    QByteArray m_errors;
};
