/*
 * Turns the result of one lstat(2) call per path into a SyncEntry, keyed by the path exactly as
 * the caller gave it. A call that fails, for whatever reason, still leaves its key in the result,
 * with an empty optional as the value.
 */
#include "LocalEntries.h"

#include <QFile>
#include <sys/stat.h>

namespace LocalEntries {

namespace {

std::optional<SyncEntry> entryAt(const QString &top, const QString &path)
{
    struct stat status
    {};
    // lstat(2): a link is the entry itself, never what it points to.
    if (::lstat(QFile::encodeName(top + u'/' + path).constData(), &status) != 0)
        return std::nullopt;
    SyncEntry entry;
    entry.path = path;
    if (S_ISREG(status.st_mode)) {
        entry.kind = SyncEntry::Kind::file;
        // Recorded for regular files alone; the other kinds keep SyncEntry's own default size.
        entry.size = quint64(status.st_size);
    } else if (S_ISDIR(status.st_mode)) {
        entry.kind = SyncEntry::Kind::folder;
    } else if (S_ISLNK(status.st_mode)) {
        entry.kind = SyncEntry::Kind::link;
    } else {
        entry.kind = SyncEntry::Kind::other;
    }
    entry.modificationTime = qint64(status.st_mtim.tv_sec);
    entry.nanoseconds = qint64(status.st_mtim.tv_nsec);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644
    // becomes 0644.
    entry.permissions = quint32(status.st_mode & 07777);
    return entry;
}

} // namespace

Found look(const QString &top, const QStringList &paths)
{
    Found found;
    found.reserve(paths.size());
    for (const QString &path : paths)
        found.insert(path, entryAt(top, path));
    return found;
}

} // namespace LocalEntries
