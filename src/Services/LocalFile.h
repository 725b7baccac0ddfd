#pragma once

#include "Models/Outcome.h"

#include <QByteArray>
#include <QString>

// A local file opened with POSIX calls, closed when it goes out of scope. Errors carry a
// Spanish description that names the file.
class LocalFile final
{
public:
    LocalFile() = default;
    Q_DISABLE_COPY(LocalFile)
    LocalFile(LocalFile &&other) noexcept;
    LocalFile &operator=(LocalFile &&other) noexcept;
    ~LocalFile();

    static Outcome<LocalFile> openForReading(const QString &path);
    // Creates a new file that only its owner may read; fails when one exists already. Errors
    // name `shownPath`, the file the user knows of, rather than `path`.
    static Outcome<LocalFile> createNew(const QString &path, const QString &shownPath);

    // Opens an existing file of an earlier, cut download to write after what it holds; never
    // through a link. Errors name `shownPath`.
    static Outcome<LocalFile> openToContinue(const QString &path, const QString &shownPath);
    // Empties the file and writes from its start again.
    Outcome<void> restartEmpty();
    // Reads from `offset` on.
    Outcome<void> seek(quint64 offset);

    bool isOpen() const { return m_fd >= 0; }
    // The size when the file system gives one.
    Outcome<quint64> size() const;
    // Up to `maximum` bytes; an empty answer at the end of the file.
    Outcome<QByteArray> read(qint64 maximum);
    Outcome<void> writeAll(const QByteArray &bytes);
    // At `offset`, wherever the file's position is; a gap before it reads as zeros.
    Outcome<void> writeAllAt(quint64 offset, const QByteArray &bytes);
    // Keeps the first `length` bytes and writes after them from now on.
    Outcome<void> truncate(quint64 length);
    Outcome<void> setPermissions(quint32 mode);
    // Seconds since 1970, as the file system keeps them.
    struct Times
    {
        qint64 accessed = 0;
        qint64 modified = 0;
    };
    Outcome<Times> times() const;
    // The modification time; the access time becomes now.
    Outcome<void> setModificationTime(qint64 modified);
    // The same for a folder (or a file) by its path.
    static Outcome<void> setModificationTimeOf(const QString &path, qint64 modified);
    // Starts writing these bytes out to the disk, without waiting for them, so that the flush
    // at the end has little left to wait for. A failure is told by that flush.
    void startWritingOut(quint64 offset, quint64 length);
    // Flushes the data to the disk and closes the file.
    Outcome<void> syncAndClose();
    void close();

    static Outcome<void> replace(const QString &from, const QString &to);
    // Creates the folder `path` (its parent must exist). A folder that is there already is
    // fine; a link or anything else in its place is refused, so nothing is written through it.
    static Outcome<void> makeFolder(const QString &path);
    // Whether a name that came from a server can be a file's name inside `folder` and nothing
    // else: valid UTF-8 (bytes that are not have no faithful local spelling here), no "/" or
    // NUL, not "." or "..", and not longer than the folder's file system takes.
    static bool canHoldName(const QString &name, const QString &folder);
    static void removeQuietly(const QString &path);
    // The mode a download into `destination` gets: that of the file it replaces; else the
    // remote file's permission bits through the umask; else the umask's default.
    static quint32 modeForDownload(const QString &destination,
                                   std::optional<quint32> remotePermissions);

private:
    static quint32 processUmask();
    static Error error(int errnoValue, const QString &what, const QString &path);

    LocalFile(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}

    int m_fd = -1;
    QString m_path;
};
