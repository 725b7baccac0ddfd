// SshClient: folders read ahead of their answers, and commands run on the server.
#include "ServiceError.h"
#include "SshClient.h"

Outcome<SshClient::Pending> SshClient::sendOpenFolder(const QString &path)
{
    Outcome<QList<DirEntry>> entries = listFolder(path);
    if (!entries)
        return keep(Outcome<FileHandle>(entries.error()));
    const FileHandle folder = m_nextFolder++;
    m_folders.emplace(folder, std::move(entries).value());
    // Made in place: GCC's sanitizer builds take a handle moved into the variant for a
    // half-built error.
    return keep(Answer(std::in_place_type<Outcome<FileHandle>>, folder));
}

Outcome<SshClient::Pending> SshClient::sendReadFolder(FileHandle folder)
{
    const auto found = m_folders.find(folder);
    if (found == m_folders.end())
        return keep(Outcome<Batch>(ServiceError::notConnected()));
    // The first read takes the whole folder; the next ones find its end.
    return keep(Outcome<Batch>(std::exchange(found->second, std::nullopt)));
}

Outcome<std::optional<QList<DirEntry>>> SshClient::receiveFolder(Pending request)
{
    return take<Batch>(request);
}

Outcome<SshClient::CommandOutput> SshClient::runCommand(const QByteArray &command, qsizetype limit)
{
    (void)command;
    (void)limit;
    // As a server without a shell refuses the session's exec request.
    return Error(Error::Domain::Ssh, 0, QStringLiteral("El servidor no ejecuta órdenes."));
}
