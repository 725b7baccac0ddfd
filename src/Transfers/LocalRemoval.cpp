/*
 * Deletes one entry below a root by walking down through folder descriptors instead of whole
 * paths. remove() checks the names, opens each parent from the one before it, then unlinks the
 * last name or hands it to removeFolder(), which empties a folder depth first before removing it.
 * The first failure stops the work, and what was deleted by then stays deleted. An entry that is
 * already gone when it is to be unlinked counts as removed.
 */
#include "LocalRemoval.h"

#include <QFile>
#include <QScopeGuard>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

Error failure(int errnoValue, const QString &path)
{
    return Error(Error::Domain::File, errnoValue,
                 QStringLiteral("No se pudo borrar «%1»: %2.")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errnoValue))));
}

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Everything inside the folder `fd`, then the folder `name` in `parent`.
Outcome<void> removeFolder(int parent, const QByteArray &name, const QString &shown)
{
    const int fd = ::openat(parent, name.constData(), folderFlags);
    if (fd < 0)
        return failure(errno, shown);
    DIR *listing = ::fdopendir(fd);
    if (!listing) {
        // Saved first, because close() may overwrite errno. Until fdopendir() succeeds the
        // descriptor is still ours to close; afterwards closedir() closes it.
        const int error = errno;
        ::close(fd);
        return failure(error, shown);
    }
    const auto closeListing = qScopeGuard([listing] { ::closedir(listing); });
    // The names are collected before anything is deleted, so that unlinking doesn't change the
    // folder while readdir() is still walking it.
    QList<std::pair<QByteArray, bool>> inside;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray child(entry->d_name);
        if (child == "." || child == "..")
            continue;
        struct stat status
        {};
        // Without following links, a link to a folder is not reported as a folder, so it is
        // unlinked below and its target is left alone.
        if (::fstatat(fd, child.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0)
            inside.append({child, S_ISDIR(status.st_mode)});
    }
    for (const auto &[child, isFolder] : inside) {
        const QString childShown = shown + u'/' + QFile::decodeName(child);
        if (isFolder) {
            if (Outcome<void> removed = removeFolder(fd, child, childShown); !removed)
                return removed;
        } else if (::unlinkat(fd, child.constData(), 0) != 0 && errno != ENOENT) {
            return failure(errno, childShown);
        }
    }
    if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return failure(errno, shown);
    return {};
}

} // namespace

namespace LocalRemoval {

Outcome<void> remove(const QString &root, const QString &relative)
{
    const QString shown = root + u'/' + relative;
    const QStringList names = relative.split(u'/', Qt::SkipEmptyParts);
    // No names at all would mean the root itself, and dot names could step out of it or stay in
    // place; all are refused before anything is opened.
    if (names.isEmpty() || names.contains(QStringLiteral("..")) ||
        names.contains(QStringLiteral(".")))
        return failure(EINVAL, shown);
    // Each folder on the way is opened from the one above it, never through a link.
    std::vector<int> opened;
    const auto closeAll = qScopeGuard([&opened] {
        for (const int fd : opened)
            ::close(fd);
    });
    opened.push_back(
        ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.back() < 0)
        return failure(errno, shown);
    // Stops before the last name: for "fotos/2024" only "fotos" is opened here, and "2024" is
    // looked up inside it. A missing folder on the way is an error, while a missing last entry is
    // success.
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        const int next =
            ::openat(opened.back(), QFile::encodeName(names.at(i)).constData(), folderFlags);
        if (next < 0)
            return failure(errno, shown);
        opened.push_back(next);
    }
    const int at = opened.back();
    const QByteArray name = QFile::encodeName(names.last());
    struct stat status
    {};
    if (::fstatat(at, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Outcome<void>() : Outcome<void>(failure(errno, shown));
    if (S_ISDIR(status.st_mode))
        return removeFolder(at, name, shown);
    if (::unlinkat(at, name.constData(), 0) != 0 && errno != ENOENT)
        return failure(errno, shown);
    return {};
}

} // namespace LocalRemoval
