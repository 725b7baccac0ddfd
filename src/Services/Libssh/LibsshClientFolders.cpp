#include "LibsshClient.h"
#include "LibsshErrors.h"
#include "Models/RemoteName.h"
#include "SftpChannel.h"

// Folders read ahead of their answers: OPENDIR, READDIR and CLOSE go out as the walk of a tree
// needs them, and their answers are taken later, many folders' at once.

Outcome<SshClient::Pending> LibsshClient::sendOpenFolder(const QString &path)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    const QByteArray name = RemoteName::toBytes(path);
    // receiveOpen takes the HANDLE as it takes a file's: a folder's handle is closed the same
    // way too.
    return remember(
        m_sftp->send(Sftp::Opendir, [&](Sftp::Request &request) { request.string(name); }), name);
}

Outcome<SshClient::Pending> LibsshClient::sendReadFolder(FileHandle folder)
{
    const QByteArray *remote = handle(folder);
    if (!m_sftp || !remote)
        return LibsshErrors::sftpStatus(Sftp::Failure, {}, {});
    return remember(
        m_sftp->send(Sftp::Readdir, [&](Sftp::Request &request) { request.string(*remote); }), {});
}

Outcome<std::optional<QList<DirEntry>>> LibsshClient::receiveFolder(Pending request)
{
    const std::optional<Asked> asked = takeAsked(request);
    if (!m_sftp || !asked)
        return LibsshErrors::connectionLost();
    SftpChannel &sftp = *m_sftp;
    const Outcome<Sftp::Reply> reply = sftp.receive(asked->id);
    if (!reply)
        return reply.error();
    if (reply.value().type == Sftp::Status) {
        const auto status = Sftp::parseStatus(reply.value().body);
        if (!status)
            return sftp.malformed();
        if (status->code == Sftp::Eof)
            return std::optional<QList<DirEntry>>();
        return SftpChannel::statusError(*status, asked->path);
    }
    const auto batch =
        reply.value().type == Sftp::Name ? Sftp::parseName(reply.value().body) : std::nullopt;
    if (!batch)
        return sftp.malformed();
    QList<DirEntry> entries;
    entries.reserve(batch->size());
    for (const Sftp::NameEntry &raw : *batch)
        entries.append(listed(raw));
    return std::optional<QList<DirEntry>>(std::move(entries));
}
