#include "HiddenUploadFile.h"

#include "Models/Identifier.h"
#include "Services/RemotePath.h"
#include "Services/ServiceError.h"

namespace {

constexpr quint32 fileTypeMask = 0170000;
constexpr quint32 regularFile = 0100000;
constexpr quint32 permissionBits = 07777;
constexpr quint32 ownerWrite = 0200;
constexpr int noSuchFile = 2; // SFTP status

} // namespace

bool HiddenUploadFile::takesHiddenFile(const Outcome<DirEntry> &existing)
{
    if (!existing)
        return isNoSuchFile(existing.error());
    return (existing.value().permissions.value_or(0) & fileTypeMask) == regularFile;
}

QString HiddenUploadFile::besideName(const QString &target)
{
    return RemotePath::join(RemotePath::parentOf(target),
                            QStringLiteral(".") + Identifier::toText(Identifier::make()) +
                                QStringLiteral(".part"));
}

bool HiddenUploadFile::canReplace(SshClient &client, const DirEntry &old,
                                  SshClient::FileHandle temporary)
{
    // The replacement would belong to whoever made it: a file of another user or group keeps
    // its owner only when written in place.
    const Outcome<DirEntry> fresh = client.statFile(temporary);
    if (!fresh)
        return false;
    if (old.owner != fresh.value().owner || old.group != fresh.value().group)
        return false;
    // A file its owner may not write stays protected: writing it in place is refused as
    // before, where replacing it would pass.
    const quint32 mode = old.permissions.value_or(0);
    if ((mode & ownerWrite) == 0)
        return false;
    return client.setPermissions(temporary, mode & permissionBits).ok();
}

bool HiddenUploadFile::isNoSuchFile(const Error &error)
{
    return error.domain() == Error::Domain::Sftp && error.code() == noSuchFile;
}

std::optional<Error> HiddenUploadFile::discard(SshClient *client, ServiceConnection &owner,
                                               const QString &temporary, const QString &target,
                                               bool registered, bool replacing,
                                               const std::optional<Error> &error)
{
    // A replace that failed while the server still answers has put the old file back; one
    // cut with the connection may have left it aside, and the temporary file with it.
    const bool answering = client && client->isSftpOpen();
    if (answering) {
        const Outcome<void> removed = client->removeFile(temporary);
        if (removed || isNoSuchFile(removed.error())) {
            owner.dropTemporary(temporary);
            return error;
        }
    }
    // One meant to be kept was not the connection's to remove; now it is left to the next.
    if (!registered)
        owner.addTemporary(temporary, target);
    // Nothing is said when the close of the connection removed it already.
    if (const std::optional<UploadLeftovers::Entry> left = owner.leaveBehind(temporary))
        return error ? UploadLeftovers::described(*error, *left, replacing && !answering) : error;
    return error;
}

bool HiddenUploadFile::rememberIfCut(SshClient *client, ServiceConnection &owner,
                                     const QString &temporary, const QString &target,
                                     const Error &error)
{
    if (client && client->isSftpOpen() && !ServiceError::isConnectionLoss(error))
        return false;
    owner.addTemporary(temporary, target);
    (void)owner.leaveBehind(temporary);
    return true;
}
