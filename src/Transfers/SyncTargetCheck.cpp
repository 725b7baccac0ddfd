/*
 * Reads an entry as it is now on either side into one common form and compares it with what the
 * comparison stored. localEntry and remoteEntry do the reading, and sameLocal and sameRemote share
 * one comparison that differs only in the part below the second. parentInside guards local writes
 * separately, by resolving links in the path.
 */
#include "SyncTargetCheck.h"

#include "Services/RemoteTree.h"
#include "Services/ServiceError.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace SyncTargetCheck {

std::optional<SyncEntry> localEntry(const QString &path)
{
    struct stat status
    {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    SyncEntry entry;
    entry.kind = S_ISREG(status.st_mode)   ? SyncEntry::Kind::file
                 : S_ISDIR(status.st_mode) ? SyncEntry::Kind::folder
                 : S_ISLNK(status.st_mode) ? SyncEntry::Kind::link
                                           : SyncEntry::Kind::other;
    // Only files carry a size, here and in remoteEntry: what a file system reports for a folder
    // says nothing about its contents.
    if (entry.kind == SyncEntry::Kind::file)
        entry.size = quint64(status.st_size);
    entry.modificationTime = qint64(status.st_mtim.tv_sec);
    entry.nanoseconds = qint64(status.st_mtim.tv_nsec);
    entry.permissions = quint32(status.st_mode);
    return entry;
}

SyncEntry remoteEntry(const DirEntry &found)
{
    SyncEntry entry;
    switch (RemoteTree::kindOf(found)) {
    case RemoteTree::Kind::file:
        entry.kind = SyncEntry::Kind::file;
        entry.size = found.size;
        break;
    case RemoteTree::Kind::folder:
        entry.kind = SyncEntry::Kind::folder;
        break;
    case RemoteTree::Kind::link:
        entry.kind = SyncEntry::Kind::link;
        break;
    case RemoteTree::Kind::other:
        entry.kind = SyncEntry::Kind::other;
        break;
    }
    entry.modificationTime = found.modificationTime;
    entry.permissions = found.permissions;
    return entry;
}

namespace {

// A time the comparison did not know matches any time. Expected nanoseconds of 0 accept 500 as
// found, but 400 do not.
bool sameEntry(const SyncEntry &expected, const SyncEntry &found, bool nanoseconds)
{
    if (expected.kind != found.kind)
        return false;
    if (expected.kind == SyncEntry::Kind::file && expected.size != found.size)
        return false;
    if (expected.modificationTime && expected.modificationTime != found.modificationTime)
        return false;
    // A comparison that knew no part below the second (a disk that keeps none) asks for none.
    return !nanoseconds || expected.nanoseconds == 0 || expected.nanoseconds == found.nanoseconds;
}

} // namespace

bool sameLocal(const std::optional<SyncEntry> &expected, const std::optional<SyncEntry> &found)
{
    if (!expected || !found)
        return !expected && !found;
    return sameEntry(*expected, *found, true);
}

bool sameRemote(const std::optional<SyncEntry> &expected, const Outcome<DirEntry> &found)
{
    if (!found)
        return !expected && ServiceError::isNoSuchEntry(found.error());
    return expected && sameEntry(*expected, remoteEntry(found.value()), false);
}

bool parentInside(const QString &root, const QString &relative)
{
    const qsizetype slash = relative.lastIndexOf(u'/');
    if (slash < 0)
        return true;
    // The root is resolved first, so it may itself be reached through a link; only links below it
    // make the paths differ.
    const QString top = QFileInfo(root).canonicalFilePath();
    const QString parent = QFileInfo(root + u'/' + relative.left(slash)).canonicalFilePath();
    if (top.isEmpty())
        return false;
    // For root "/srv/p" and "a/b.txt" the parent must resolve to "/srv/p/a". A missing parent
    // resolves to an empty path and fails. Root "/" is dropped to avoid "//a".
    return parent == (top == u"/" ? QString() : top) + u'/' + relative.left(slash);
}

SyncSnapshot::Side sideOf(const SyncEntry &entry)
{
    return {entry.size.value_or(0), entry.modificationTime.value_or(0), entry.nanoseconds};
}

} // namespace SyncTargetCheck
