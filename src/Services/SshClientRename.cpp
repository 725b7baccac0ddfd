#include "RemotePath.h"
#include "ServiceError.h"
#include "SshClient.h"

namespace {

bool sameAttributes(const DirEntry &one, const DirEntry &other)
{
    return one.size == other.size && one.permissions == other.permissions &&
           one.modificationTime == other.modificationTime && one.owner == other.owner &&
           one.group == other.group;
}

QString lastName(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

Outcome<void> SshClient::renameUnlessTaken(const QString &from, const QString &to)
{
    if (const Outcome<DirEntry> taken = linkStat(to); taken) {
        // On a server whose file system ignores case, "a.txt" to "A.txt" finds the entry
        // itself under the new name; that rename replaces nothing.
        const bool caseOnly = RemotePath::parentOf(from) == RemotePath::parentOf(to) &&
                              lastName(from).compare(lastName(to), Qt::CaseInsensitive) == 0;
        const Outcome<DirEntry> source =
            caseOnly ? linkStat(from) : Outcome<DirEntry>(ServiceError::notConnected());
        if (!source || !sameAttributes(source.value(), taken.value()))
            return ServiceError::nameTaken(lastName(to));
    } else if (!ServiceError::isNoSuchEntry(taken.error())) {
        return taken.error();
    }
    const Outcome<void> renamed = rename(from, to);
    // A server that refuses says only "failure"; or something took the name meanwhile.
    if (!renamed && ServiceError::isRefusal(renamed.error()) && linkStat(to).ok() &&
        linkStat(from).ok())
        return ServiceError::nameTaken(lastName(to));
    return renamed;
}

Outcome<std::unique_ptr<SshClient>> SshClient::openChannel()
{
    return ServiceError::notConnected();
}

Outcome<SshClient::Pending> SshClient::sendCopyData(FileHandle from, quint64 offset, quint64 length,
                                                    FileHandle to)
{
    (void)from;
    (void)offset;
    (void)length;
    (void)to;
    // SFTP's status 8: operation unsupported, as a server without the extension answers.
    return Error(Error::Domain::Sftp, 8,
                 QStringLiteral("El servidor no copia archivos por sí mismo."));
}
