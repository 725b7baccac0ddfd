/*
 * Wraps one POSIX descriptor in a movable owner and turns failed calls into errors that name the
 * file. The opening functions hand out an object positioned at the start or, to continue a
 * download, at the end. writeAll() goes on from that position while writeAllAt() leaves it alone;
 * both share one loop for short writes. syncAndClose() reports failures that the destructor would
 * drop, so a written file should go through it before replace() moves it into place. Other static
 * functions work on paths and need no open file.
 */
#include "LocalFile.h"

#include "Models/RemoteName.h"
#include "Platform/SystemError.h"
#include "RemotePath.h"

#include <QFile>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Error LocalFile::error(int errnoValue, const QString &what, const QString &path)
{
    return Error(Error::Domain::File, errnoValue,
                 QStringLiteral("%1 «%2»: %3.").arg(what, path, SystemError::reason(errnoValue)));
}

// The source is left with -1, so that one object alone closes the descriptor.
LocalFile::LocalFile(LocalFile &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path))
{}

LocalFile &LocalFile::operator=(LocalFile &&other) noexcept
{
    // Without this check, moving an object onto itself would close its own file.
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

LocalFile::~LocalFile()
{
    close();
}

Outcome<LocalFile> LocalFile::openForReading(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return error(errno, QStringLiteral("No se puede abrir el archivo local"), path);
    struct stat info
    {};
    // open() accepts a folder for reading, and the failure would otherwise show up only at the
    // first read.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return error(EISDIR, QStringLiteral("No se puede abrir el archivo local"), path);
    }
    return LocalFile(fd, path);
}

Outcome<LocalFile> LocalFile::createNew(const QString &path, const QString &shownPath)
{
    // Private while it fills: the final mode is set once the whole file is there.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return error(errno, QStringLiteral("No se puede crear el archivo local"), shownPath);
    return LocalFile(fd, shownPath);
}

Outcome<LocalFile> LocalFile::openToContinue(const QString &path, const QString &shownPath)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return error(errno, QStringLiteral("No se puede abrir el archivo local"), shownPath);
    struct stat info
    {};
    // Anything but a regular file is refused. The position goes to the end, where the next
    // writeAll() appends.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::lseek(fd, 0, SEEK_END) < 0) {
        ::close(fd);
        return error(EINVAL, QStringLiteral("No se puede abrir el archivo local"), shownPath);
    }
    return LocalFile(fd, shownPath);
}

Outcome<void> LocalFile::restartEmpty()
{
    // ftruncate() does not move the position: without the lseek(), a write after 500 earlier bytes
    // would start at 500 and leave zeros before it.
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) < 0)
        return error(errno, QStringLiteral("No se puede escribir el archivo local"), m_path);
    return {};
}

Outcome<void> LocalFile::seek(quint64 offset)
{
    if (::lseek(m_fd, off_t(offset), SEEK_SET) < 0)
        return error(errno, QStringLiteral("No se puede leer el archivo local"), m_path);
    return {};
}

Outcome<quint64> LocalFile::size() const
{
    struct stat info
    {};
    if (::fstat(m_fd, &info) != 0)
        return error(errno, QStringLiteral("No se puede leer el archivo local"), m_path);
    return static_cast<quint64>(info.st_size);
}

Outcome<QByteArray> LocalFile::read(qint64 maximum)
{
    // Left uninitialised, since truncate() below cuts off whatever was not filled.
    QByteArray bytes(maximum, Qt::Uninitialized);
    qint64 filled = 0;
    // Goes on after short reads, so an answer shorter than `maximum` means that the end of the
    // file was reached.
    while (filled < maximum) {
        const ssize_t got =
            ::read(m_fd, bytes.data() + filled, static_cast<size_t>(maximum - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return error(errno, QStringLiteral("No se puede leer el archivo local"), m_path);
        }
        if (got == 0)
            break;
        filled += got;
    }
    bytes.truncate(filled);
    return bytes;
}

namespace {

// Until every byte is out: a write may take fewer bytes than it was given, or be interrupted.
// 0, or the errno of the write that failed.
template <typename Put> int putAll(const QByteArray &bytes, Put put)
{
    // For 10 bytes of which the first call takes 4, the second gets the remaining 6 and a
    // `written` of 4. Empty input makes no call and counts as success.
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t taken =
            put(bytes.constData() + written, static_cast<size_t>(bytes.size() - written), written);
        if (taken < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        written += taken;
    }
    return 0;
}

} // namespace

Outcome<void> LocalFile::writeAll(const QByteArray &bytes)
{
    // The count of bytes done goes unused here: write() advances the file's position by itself.
    const int failed = putAll(
        bytes, [this](const char *data, size_t size, qint64) { return ::write(m_fd, data, size); });
    if (failed != 0)
        return error(failed, QStringLiteral("No se puede escribir el archivo local"), m_path);
    return {};
}

Outcome<void> LocalFile::writeAllAt(quint64 offset, const QByteArray &bytes)
{
    // pwrite() does not move the position, so the bytes done are added to the offset: from 1000,
    // with 4 bytes taken, the next call writes at 1004.
    const int failed = putAll(bytes, [this, offset](const char *data, size_t size, qint64 done) {
        return ::pwrite(m_fd, data, size, off_t(offset + quint64(done)));
    });
    if (failed != 0)
        return error(failed, QStringLiteral("No se puede escribir el archivo local"), m_path);
    return {};
}

Outcome<void> LocalFile::truncate(quint64 length)
{
    // A `length` beyond the present end lengthens the file with zeros; either way the position
    // moves to the new end.
    if (::ftruncate(m_fd, off_t(length)) != 0 || ::lseek(m_fd, off_t(length), SEEK_SET) < 0)
        return error(errno, QStringLiteral("No se puede escribir el archivo local"), m_path);
    return {};
}

Outcome<void> LocalFile::setPermissions(quint32 mode)
{
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644
    // becomes 0644. fchmod() does not apply the umask.
    if (::fchmod(m_fd, static_cast<mode_t>(mode & 07777)) != 0)
        return error(errno, QStringLiteral("No se puede escribir el archivo local"), m_path);
    return {};
}

Outcome<LocalFile::Times> LocalFile::times() const
{
    struct stat status
    {};
    if (::fstat(m_fd, &status) != 0)
        return error(errno, QStringLiteral("No se puede leer el archivo local"), m_path);
    return Times{qint64(status.st_atim.tv_sec), qint64(status.st_mtim.tv_sec)};
}

namespace {

std::array<timespec, 2> nowAnd(qint64 modified)
{
    // Access time first, then modification time, as futimens() and utimensat() expect. UTIME_NOW
    // in the nanoseconds makes the seconds beside it ignored.
    return {timespec{0, UTIME_NOW}, timespec{time_t(modified), 0}};
}

} // namespace

Outcome<void> LocalFile::setModificationTime(qint64 modified)
{
    const std::array<timespec, 2> times = nowAnd(modified);
    if (::futimens(m_fd, times.data()) != 0)
        return error(errno, QStringLiteral("No se puede escribir el archivo local"), m_path);
    return {};
}

Outcome<void> LocalFile::setModificationTimeOf(const QString &path, qint64 modified)
{
    const std::array<timespec, 2> times = nowAnd(modified);
    // A link in the folder's place is left alone: its own time would say nothing.
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times.data(),
                    AT_SYMLINK_NOFOLLOW) != 0)
        return error(errno, QStringLiteral("No se puede escribir en la carpeta local"), path);
    return {};
}

void LocalFile::startWritingOut(quint64 offset, quint64 length)
{
    (void)::sync_file_range(m_fd, off64_t(offset), off64_t(length), SYNC_FILE_RANGE_WRITE);
}

Outcome<void> LocalFile::syncAndClose()
{
    if (::fsync(m_fd) != 0) {
        // Saved because close() may change errno.
        const int saved = errno;
        close();
        return error(saved, QStringLiteral("No se puede escribir el archivo local"), m_path);
    }
    // Given up before the call, so that the destructor does not close the number again even when
    // close() fails; another thread may have it by then.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        return error(errno, QStringLiteral("No se puede escribir el archivo local"), m_path);
    return {};
}

void LocalFile::close()
{
    // May be called repeatedly. `m_path` stays, so syncAndClose() can still name the file after
    // closing it.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

Outcome<void> LocalFile::replace(const QString &from, const QString &to)
{
    // rename(2) replaces an existing destination in one step, so a reader sees either the old
    // file or the whole new one.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return error(errno, QStringLiteral("No se puede guardar el archivo"), to);
    return {};
}

Outcome<void> LocalFile::makeFolder(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // Tried first and looked into only on failure, which leaves no gap between a check and the
    // creation. The umask reduces 0777.
    if (::mkdir(encoded.constData(), 0777) == 0)
        return {};
    const int made = errno;
    struct stat existing
    {};
    // lstat() sees a link as a link, even one that leads to a folder, so it ends as ENOTDIR below.
    if (made == EEXIST && ::lstat(encoded.constData(), &existing) == 0 && S_ISDIR(existing.st_mode))
        return {};
    return error(made == EEXIST ? ENOTDIR : made, QStringLiteral("No se puede crear la carpeta"),
                 path);
}

bool LocalFile::canHoldName(const QString &name, const QString &folder)
{
    if (name.isEmpty() || !RemotePath::isEntryName(name) || RemoteName::hasRawBytes(name))
        return false;
    // pathconf() answers -1 both when it fails and when there is no limit; NAME_MAX then serves.
    long longest = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    if (longest <= 0)
        longest = NAME_MAX;
    // The limit counts bytes, not characters: 200 times «ñ» take 400 bytes in UTF-8, over a limit
    // of 255.
    return QFile::encodeName(name).size() <= longest;
}

void LocalFile::removeQuietly(const QString &path)
{
    ::unlink(QFile::encodeName(path).constData());
}

quint32 LocalFile::modeForDownload(const QString &destination,
                                   std::optional<quint32> remotePermissions)
{
    struct stat existing
    {};
    // A file the user already has keeps who may read it (a link is replaced, not followed).
    if (::lstat(QFile::encodeName(destination).constData(), &existing) == 0 &&
        S_ISREG(existing.st_mode))
        return existing.st_mode & 07777;
    const quint32 mask = processUmask();
    // The setuid, setgid and sticky bits from the server are dropped: with a mask of 022, 04775
    // becomes 0775 and then 0755.
    if (remotePermissions)
        return *remotePermissions & 0777 & ~mask;
    // With a mask of 022 this gives 0644.
    return 0666 & ~mask;
}

quint32 LocalFile::processUmask()
{
    // umask(2) can only be read by setting it, which would race with other threads creating
    // files; Linux shows it in /proc instead.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        while (!status.atEnd()) {
            const QByteArray line = status.readLine();
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mask & 0777;
            }
        }
    }
    return 022;
}
