// SshClient: folders read ahead of their answers, and commands run on the server.
#include "SshClient.h"

namespace {

Error notBuilt()
{
    return Error(Error::Domain::Service, 0, QStringLiteral("Todavía no disponible."));
}

} // namespace

Outcome<SshClient::Pending> SshClient::sendOpenFolder(const QString &path)
{
    (void)path;
    return notBuilt();
}

Outcome<SshClient::Pending> SshClient::sendReadFolder(FileHandle folder)
{
    (void)folder;
    return notBuilt();
}

Outcome<std::optional<QList<DirEntry>>> SshClient::receiveFolder(Pending request)
{
    (void)request;
    return notBuilt();
}

Outcome<SshClient::CommandOutput> SshClient::runCommand(const QByteArray &command, qsizetype limit)
{
    (void)command;
    (void)limit;
    return notBuilt();
}
