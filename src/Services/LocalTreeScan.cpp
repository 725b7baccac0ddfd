/*
 * Walks a local folder tree and collects its entries with paths relative to the top. folder()
 * lists one folder, then calls itself for the subfolders it noted, all of them adding to one
 * shared tree. Subfolders that cannot be opened and names that are not UTF-8 go into lists of
 * their own and the walk goes on. A top that cannot be opened, or a cancellation, ends it with an
 * error and no tree.
 */
#include "LocalTreeScan.h"

#include "Models/SyncExclusions.h"
#include "Platform/SystemError.h"
#include "ServiceError.h"
#include "TransferCancel.h"

#include <QFile>
#include <QStringDecoder>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace LocalTreeScan {

namespace {

SyncEntry::Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return SyncEntry::Kind::file;
    if (S_ISDIR(mode))
        return SyncEntry::Kind::folder;
    if (S_ISLNK(mode))
        return SyncEntry::Kind::link;
    return SyncEntry::Kind::other;
}

// The name as text, or none when its bytes are not UTF-8: such a name has no spelling the
// server would take as it is.
std::optional<QString> nameOf(const char *bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString name = decoder.decode(QByteArrayView(bytes));
    // Asked only after the line above: the conversion to QString is what runs the decoder and sets
    // the flag.
    if (decoder.hasError())
        return std::nullopt;
    return name;
}

QString joined(const QString &folder, const QString &name)
{
    // The top's own path is empty, so its entries get bare names: "docs", then "docs/a.txt" one
    // level down.
    return folder.isEmpty() ? name : folder + u'/' + name;
}

class Scan final
{
public:
    Scan(const SyncExclusions &exclusions, const TransferCancel *cancel)
        : m_exclusions(exclusions), m_cancel(cancel)
    {}

    Outcome<SyncTree> run(const QString &top)
    {
        const QByteArray native = QFile::encodeName(top);
        // A link given as the top is followed, unlike those below it; O_DIRECTORY refuses what is
        // not a folder.
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            const int code = errno;
            return Error(Error::Domain::File, code,
                         QStringLiteral("No se puede leer la carpeta «%1»: %2.")
                             .arg(top, SystemError::reason(code)));
        }
        // Cancellation is the one error folder() passes up; its other failures are noted in the
        // tree.
        if (const Outcome<void> read = folder(fd, QString()); !read)
            return read.error();
        return std::move(m_tree);
    }

private:
    // Lists the folder open at `fd` (which it closes), then what its folders hold. Only the
    // folders of the path walked down to it are open at once.
    Outcome<void> folder(int fd, const QString &path)
    {
        // From here on the stream owns `fd` and closedir() closes it; only when this call fails is
        // it still ours to close.
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            m_tree.unreadable.append(path);
            return {};
        }
        // The names are copied because readdir() may reuse its buffer. The raw bytes are for
        // openat(), the text path for the results.
        std::vector<std::pair<QByteArray, QString>> subfolders; // its name, its path
        errno = 0;
        while (const dirent *entry = ::readdir(dir)) {
            if (m_cancel && m_cancel->isCancelled()) {
                ::closedir(dir);
                return ServiceError::cancelled();
            }
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            const std::optional<QString> text = nameOf(name);
            if (!text) {
                // Noted in a readable spelling only; what lies below such a folder is not scanned.
                m_tree.unjoinable.append(joined(path, QString::fromLocal8Bit(name)));
                continue;
            }
            struct stat status
            {};
            // The entry itself: a link is described, never followed.
            if (::fstatat(::dirfd(dir), name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone meanwhile
            const QString entryPath = joined(path, *text);
            const SyncEntry::Kind kind = kindOf(status.st_mode);
            // An excluded folder is not noted as a subfolder either, so everything below it is
            // left out too.
            if (m_exclusions.excludes(entryPath, kind == SyncEntry::Kind::folder))
                continue;
            SyncEntry listed;
            listed.path = entryPath;
            listed.kind = kind;
            if (kind == SyncEntry::Kind::file)
                listed.size = quint64(status.st_size);
            listed.modificationTime = qint64(status.st_mtim.tv_sec);
            listed.nanoseconds = qint64(status.st_mtim.tv_nsec);
            listed.permissions = quint32(status.st_mode & 07777);
            // A folder goes in before its contents: with a and b at the top and x inside a, the
            // order can be a, b, a/x.
            m_tree.entries.append(std::move(listed));
            if (kind == SyncEntry::Kind::folder)
                subfolders.emplace_back(QByteArray(name), entryPath);
        }
        const int readError = errno;
        if (readError != 0) {
            ::closedir(dir);
            m_tree.unreadable.append(path);
            return {};
        }
        for (const auto &[name, subfolder] : subfolders) {
            // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered.
            const int child = ::openat(::dirfd(dir), name.constData(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                // The folder itself stays among the entries; its contents are missing.
                m_tree.unreadable.append(subfolder);
                continue;
            }
            // `dir` stays open during the recursion, as openat() for the next subfolder starts
            // from it.
            if (const Outcome<void> read = folder(child, subfolder); !read) {
                ::closedir(dir);
                return read;
            }
        }
        ::closedir(dir);
        return {};
    }

    const SyncExclusions &m_exclusions;
    const TransferCancel *m_cancel;
    SyncTree m_tree;
};

} // namespace

Outcome<SyncTree> scan(const QString &top, const SyncExclusions &exclusions,
                       const TransferCancel *cancel)
{
    return Scan(exclusions, cancel).run(top);
}

} // namespace LocalTreeScan
