#include "TestServer.h"

#include <QFile>

std::optional<TestServer> TestServer::fromEnvironment()
{
    if (!qEnvironmentVariableIsSet("QUORVEL_TEST_SSH_PORT"))
        return std::nullopt;
    TestServer server;
    server.host = qEnvironmentVariable("QUORVEL_TEST_SSH_HOST");
    server.port = static_cast<quint16>(qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_PORT"));
    server.keyboardInteractivePort =
        static_cast<quint16>(qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_KBDINT_PORT"));
    server.user = qEnvironmentVariable("QUORVEL_TEST_SSH_USER");
    server.password = qEnvironmentVariable("QUORVEL_TEST_SSH_PASSWORD");
    server.home = qEnvironmentVariable("QUORVEL_TEST_SSH_HOME");
    server.log = qEnvironmentVariable("QUORVEL_TEST_SSH_LOG");
    server.pidFile = qEnvironmentVariable("QUORVEL_TEST_SSH_PIDFILE");
    server.hostKey = qEnvironmentVariable("QUORVEL_TEST_SSH_HOSTKEY");
    return server;
}

ServerProfile TestServer::profile(const QString &initialPath) const
{
    ServerProfile profile;
    profile.name = QStringLiteral("Prueba");
    profile.host = host;
    profile.port = port;
    profile.username = user;
    profile.initialPath = initialPath;
    return profile;
}

qint64 TestServer::sftpServerPid() const
{
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

QByteArray TestServer::logContents() const
{
    QFile file(log);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
