#include "LibsshClient.h"
#include "LibsshErrors.h"
#include "Models/RemoteName.h"
#include "SftpChannel.h"

#include <algorithm>
#include <limits>

// The SFTP requests of the connection that change the server's folder tree: new folders,
// renames (replacing a name in one step where the server offers it), removals, copies made
// by the server itself, and the times of files and folders.

namespace {

QByteArray wire(const QString &path)
{
    return RemoteName::toBytes(path);
}

} // namespace

bool LibsshClient::offersCopyData() const
{
    return m_sftp && m_sftp->offers("copy-data");
}

Outcome<void> LibsshClient::copyInto(FileHandle from, FileHandle to, quint64 length)
{
    const QByteArray *source = handle(from);
    const QByteArray *target = handle(to);
    if (!m_sftp || !source || !target)
        return LibsshErrors::sftpStatus(Sftp::Failure, {}, {});
    // copy-data: read handle, read offset, length (0: to the end), write handle, write offset.
    const Outcome<quint32> copied = m_sftp->send(Sftp::Extended, [&](Sftp::Request &request) {
        request.string("copy-data").string(*source).u64(0).u64(0).string(*target).u64(0);
    });
    if (!copied)
        return copied.error();
    if (const Outcome<void> done = m_sftp->expectStatus(copied.value(), {}); !done)
        return done;
    // A shorter new file leaves the old one's tail behind the copy.
    const Outcome<quint32> cut = m_sftp->send(
        Sftp::Fsetstat, [&](Sftp::Request &request) { request.string(*target).size(length); });
    if (!cut)
        return cut.error();
    return m_sftp->expectStatus(cut.value(), {});
}

Outcome<SshClient::Pending> LibsshClient::sendCopyData(FileHandle from, quint64 offset,
                                                       quint64 length, FileHandle to)
{
    const QByteArray *source = handle(from);
    const QByteArray *target = handle(to);
    if (!m_sftp || !source || !target)
        return LibsshErrors::connectionLost();
    return remember(m_sftp->send(Sftp::Extended,
                                 [&](Sftp::Request &request) {
                                     request.string("copy-data")
                                         .string(*source)
                                         .u64(offset)
                                         .u64(length)
                                         .string(*target)
                                         .u64(offset);
                                 }),
                    {});
}

Outcome<void> LibsshClient::replace(const QString &from, const QString &to)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    if (!m_sftp->offers("posix-rename@openssh.com")) {
        // Plain SFTP renames never onto an existing name (some servers' do all the same). The
        // old file steps aside under a name of this upload's own rather than going first, so
        // that a refused rename can put it back; it goes back only where nothing took its place.
        const QString aside = from + QStringLiteral(".old");
        const Outcome<void> moved = rename(to, aside);
        if (!moved && moved.error().code() != Sftp::NoSuchFile)
            return moved;
        if (const Outcome<void> renamed = rename(from, to); !renamed) {
            if (moved)
                (void)renameUnlessTaken(aside, to);
            return renamed;
        }
        if (moved)
            (void)removeFile(aside);
        return {};
    }
    const Outcome<Pending> sent = sendReplace(from, to);
    if (!sent)
        return sent.error();
    return receiveStatus(sent.value());
}

Outcome<SshClient::Pending> LibsshClient::sendReplace(const QString &from, const QString &to)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    // Without the extension the replace takes several requests, one after the other.
    if (!m_sftp->offers("posix-rename@openssh.com"))
        return SshClient::sendReplace(from, to);
    const QByteArray source = wire(from);
    const QByteArray target = wire(to);
    return remember(
        m_sftp->send(Sftp::Extended,
                     [&](Sftp::Request &request) {
                         request.string("posix-rename@openssh.com").string(source).string(target);
                     }),
        target);
}

Outcome<void> LibsshClient::simpleRequest(quint8 type, const QString &path, const QString &second)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    const QByteArray name = wire(path);
    const Outcome<quint32> asked = m_sftp->send(Sftp::Type(type), [&](Sftp::Request &request) {
        request.string(name);
        if (type == Sftp::Rename)
            request.string(wire(second));
        else if (type == Sftp::Mkdir)
            request.noAttributes(); // the server picks the mode
    });
    if (!asked)
        return asked.error();
    return m_sftp->expectStatus(asked.value(), name);
}

Outcome<void> LibsshClient::makeDirectory(const QString &path)
{
    return simpleRequest(Sftp::Mkdir, path);
}

Outcome<void> LibsshClient::rename(const QString &from, const QString &to)
{
    return simpleRequest(Sftp::Rename, from, to);
}

Outcome<void> LibsshClient::removeFile(const QString &path)
{
    return simpleRequest(Sftp::Remove, path);
}

Outcome<void> LibsshClient::removeDirectory(const QString &path)
{
    return simpleRequest(Sftp::Rmdir, path);
}

namespace {

// SFTP version 3 keeps times in 32 bits: what lies outside is clamped rather than wrapped.
quint32 wireTime(qint64 seconds)
{
    return quint32(std::clamp<qint64>(seconds, 0, std::numeric_limits<quint32>::max()));
}

} // namespace

Outcome<void> LibsshClient::setTimes(FileHandle file, qint64 accessed, qint64 modified)
{
    const Outcome<Pending> sent = sendSetTimes(file, accessed, modified);
    if (!sent)
        return sent.error();
    return receiveStatus(sent.value());
}

Outcome<SshClient::Pending> LibsshClient::sendSetTimes(FileHandle file, qint64 accessed,
                                                       qint64 modified)
{
    const QByteArray *remote = handle(file);
    if (!m_sftp || !remote)
        return LibsshErrors::sftpStatus(Sftp::Failure, {}, {});
    return remember(m_sftp->send(Sftp::Fsetstat,
                                 [&](Sftp::Request &request) {
                                     request.string(*remote).times(wireTime(accessed),
                                                                   wireTime(modified));
                                 }),
                    {});
}

Outcome<void> LibsshClient::setTimesOf(const QString &path, qint64 accessed, qint64 modified)
{
    const Outcome<Pending> sent = sendSetTimesOf(path, accessed, modified);
    if (!sent)
        return sent.error();
    return receiveStatus(sent.value());
}

Outcome<SshClient::Pending> LibsshClient::sendSetTimesOf(const QString &path, qint64 accessed,
                                                         qint64 modified)
{
    if (!m_sftp)
        return LibsshErrors::connectionLost();
    QByteArray name = wire(path);
    const Outcome<quint32> asked = m_sftp->send(Sftp::Setstat, [&](Sftp::Request &request) {
        request.string(name).times(wireTime(accessed), wireTime(modified));
    });
    return remember(asked, std::move(name));
}
