#include "LocalFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString reason(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT:
        return QStringLiteral("no existe el archivo o la carpeta");
    case EACCES:
    case EPERM:
        return QStringLiteral("permiso denegado");
    case ENOSPC:
        return QStringLiteral("no queda espacio en el disco");
    case EISDIR:
        return QStringLiteral("es una carpeta");
    case EEXIST:
        return QStringLiteral("ya existe");
    case EROFS:
        return QStringLiteral("el sistema de archivos es de solo lectura");
    case EDQUOT:
        return QStringLiteral("se ha superado la cuota de disco");
    case ENOTDIR:
        return QStringLiteral("una parte de la ruta no es una carpeta");
    default:
        return QString::fromLocal8Bit(std::strerror(errnoValue));
    }
}

} // namespace

Error LocalFile::error(int errnoValue, const QString &what, const QString &path)
{
    return Error(Error::Domain::File, errnoValue,
                 QStringLiteral("%1 «%2»: %3.").arg(what, path, reason(errnoValue)));
}

LocalFile::LocalFile(LocalFile &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path))
{}

LocalFile &LocalFile::operator=(LocalFile &&other) noexcept
{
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
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return error(EISDIR, QStringLiteral("No se puede abrir el archivo local"), path);
    }
    return LocalFile(fd, path);
}

Outcome<LocalFile> LocalFile::createNew(const QString &path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return error(errno, QStringLiteral("No se puede crear el archivo local"), path);
    return LocalFile(fd, path);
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
    QByteArray bytes(maximum, Qt::Uninitialized);
    qint64 filled = 0;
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

Outcome<void> LocalFile::writeAll(const QByteArray &bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t put =
            ::write(m_fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return error(errno, QStringLiteral("No se puede escribir el archivo local"), m_path);
        }
        written += put;
    }
    return {};
}

Outcome<void> LocalFile::syncAndClose()
{
    if (::fsync(m_fd) != 0) {
        const int saved = errno;
        close();
        return error(saved, QStringLiteral("No se puede escribir el archivo local"), m_path);
    }
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        return error(errno, QStringLiteral("No se puede escribir el archivo local"), m_path);
    return {};
}

void LocalFile::close()
{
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

void LocalFile::removeQuietly(const QString &path)
{
    ::unlink(QFile::encodeName(path).constData());
}
