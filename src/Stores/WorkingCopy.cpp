/*
 * Hashes working copies and takes snapshots of them with plain POSIX calls. Both public functions
 * open the source and send it through one loop, pump(), which computes the SHA-256 and, for a
 * snapshot, writes the same bytes to the copy. read() first compares the file's identity with the
 * last reading and skips the loop when nothing has changed. No state is kept between calls: the
 * caller holds the last Reading and passes it back. Failures come back as errors in the Outcome,
 * with the system's reason.
 */
#include "WorkingCopy.h"

#include "Platform/SystemError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WorkingCopy {

namespace {

constexpr qint64 blockSize = 1024 * 1024;

// The message shows only the file's name, while the errno value stays in the error as its code.
Error fileError(int errnoValue, const QString &what, const QString &path)
{
    return Error(Error::Domain::File, errnoValue,
                 QStringLiteral("%1 «%2»: %3.")
                     .arg(what, QFileInfo(path).fileName(), SystemError::reason(errnoValue)));
}

// Times are joined into one nanosecond count: 2 s and 5 ns give 2000000005. The change time is
// included because setting the modification time back to an old value still moves it.
Identity identityOf(const struct stat &info)
{
    return Identity{static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino),
                    static_cast<qint64>(info.st_size),
                    static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                    static_cast<qint64>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

// A file descriptor closed when it goes out of scope.
class Descriptor
{
public:
    // Takes ownership of the descriptor, including the -1 of a failed open, which the destructor
    // leaves alone.
    explicit Descriptor(int fd) : m_fd(fd) {}
    Q_DISABLE_COPY_MOVE(Descriptor)
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Hands ownership to the caller; the destructor then sees -1 and closes nothing.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Reads `from` to its end, hashing every byte and writing it to `to` when that is open.
Outcome<QByteArray> pump(int from, int to, const QString &path, const QString &copy)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Left uninitialised because only the `got` bytes just read are hashed or written.
    QByteArray block(blockSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(from, block.data(), static_cast<size_t>(block.size()));
        if (got < 0) {
            // A signal interrupted the call before any data was read, so it is simply repeated.
            if (errno == EINTR)
                continue;
            return fileError(errno, QStringLiteral("No se puede leer"), path);
        }
        if (got == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), got));
        // write() may take fewer bytes than offered: of 1048576, a first call taking 1000000
        // leaves 48576 for the next. With `to` at -1 the loop is skipped and the data is only
        // hashed.
        for (ssize_t written = 0; to >= 0 && written < got;) {
            const ssize_t put =
                ::write(to, block.constData() + written, static_cast<size_t>(got - written));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return fileError(errno, QStringLiteral("No se puede copiar"), copy);
            }
            written += put;
        }
    }
    return hash.result();
}

} // namespace

Outcome<Reading> read(const QString &path, const Reading &last)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before
    {};
    if (::stat(name.constData(), &before) != 0)
        return fileError(errno, QStringLiteral("No se puede leer"), path);
    // An empty digest means there is no earlier reading to reuse. A default Identity has size -1,
    // which does not match a real file, so a reading stored with it is not reused.
    if (!last.digest.isEmpty() && identityOf(before) == last.identity)
        return last;

    Descriptor file(::open(name.constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return fileError(errno, QStringLiteral("No se puede leer"), path);
    // The open descriptor is examined anew because the path may have come to name another file
    // since the stat() above.
    struct stat opened
    {};
    if (::fstat(file.get(), &opened) != 0)
        return fileError(errno, QStringLiteral("No se puede leer"), path);
    const Outcome<QByteArray> digest = pump(file.get(), -1, path, {});
    if (!digest)
        return digest.error();
    struct stat after
    {};
    // Written to while it was read: the identity recorded must not vouch for these contents,
    // so none is recorded and the next pass reads the file again.
    if (::fstat(file.get(), &after) != 0 || identityOf(after) != identityOf(opened))
        return Reading{Identity{}, digest.value()};
    return Reading{identityOf(opened), digest.value()};
}

Outcome<QByteArray> snapshot(const QString &path, const QString &folder, const QString &name)
{
    // mkpath() only tells success or failure, so a fixed code stands in for the reason.
    if (!QDir().mkpath(folder))
        return fileError(EACCES, QStringLiteral("No se puede crear la carpeta"), folder);
    Descriptor source(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0)
        return fileError(errno, QStringLiteral("No se puede leer"), path);
    const QString copy = folder + u'/' + (name.isEmpty() ? QFileInfo(path).fileName() : name);
    // O_EXCL makes the copy fail if the name is already taken, so an existing snapshot is not
    // overwritten; mode 0600 leaves the new file to its owner alone.
    Descriptor target(::open(QFile::encodeName(copy).constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0)
        return fileError(errno, QStringLiteral("No se puede copiar"), copy);
    const Outcome<QByteArray> digest = pump(source.get(), target.get(), path, copy);
    if (!digest)
        return digest;
    // Closed by hand because some file systems report a failed write only at close, and the
    // destructor would ignore it. release() comes first so that the descriptor is not closed
    // twice.
    if (::close(target.release()) != 0)
        return fileError(errno, QStringLiteral("No se puede copiar"), copy);
    return digest;
}

} // namespace WorkingCopy
