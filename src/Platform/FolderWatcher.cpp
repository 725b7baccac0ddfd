#include "FolderWatcher.h"

#include "SystemError.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// IN_MODIFY and IN_ATTRIB as well as IN_CLOSE_WRITE: a file written by a program that keeps it
// open, or whose time alone is set (touch, cp -p), changes without a close.
constexpr quint32 eventMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                              IN_EXCL_UNLINK;
// Below the top, a name that is a link is never watched through: IN_ONLYDIR refuses the link
// itself once IN_DONT_FOLLOW keeps the kernel from resolving it.
constexpr quint32 belowTopMask = eventMask | IN_DONT_FOLLOW;

// A read takes what the kernel holds; the notifier fires again while more waits, so a flood is
// read a few buffers per turn of the event loop and the window keeps its turns.
constexpr int readsPerTurn = 16;

QString join(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + u'/' + name;
}

QString watchLimit()
{
    QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (!limit.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(limit.readAll().trimmed());
}

} // namespace

FolderWatcher::FolderWatcher(QString top, QObject *parent) : QObject(parent), m_top(std::move(top))
{}

FolderWatcher::~FolderWatcher()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

QString FolderWatcher::absolute(const QString &path) const
{
    return path.isEmpty() ? m_top : m_top + u'/' + path;
}

bool FolderWatcher::start()
{
    if (m_fd >= 0)
        return true;
    m_error.clear();
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        const int error = errno;
        m_error =
            error == EMFILE
                ? QStringLiteral("No se puede vigilar «%1»: hay demasiadas carpetas vigiladas "
                                 "a la vez en el sistema (fs.inotify.max_user_instances).")
                      .arg(m_top)
                : QStringLiteral("No se puede vigilar «%1»: %2.")
                      .arg(m_top, SystemError::reason(error));
        return false;
    }
    if (!watchTree(QString(), false)) {
        ::close(m_fd);
        m_fd = -1;
        m_folders.clear();
        m_watches.clear();
        return false;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &FolderWatcher::readEvents);
    return true;
}

QString FolderWatcher::errorString() const
{
    return m_error;
}

QStringList FolderWatcher::watchedFolders() const
{
    QStringList folders = m_watches.keys();
    folders.sort();
    return folders;
}

bool FolderWatcher::watchTree(const QString &folder, bool report)
{
    QStringList stack{folder};
    while (!stack.isEmpty()) {
        const QString current = stack.takeLast();
        const QByteArray path = QFile::encodeName(absolute(current));
        const int watch =
            inotify_add_watch(m_fd, path.constData(), current.isEmpty() ? eventMask : belowTopMask);
        if (watch < 0) {
            const int error = errno;
            if (error == ENOSPC) {
                const QString limit = watchLimit();
                m_error =
                    QStringLiteral("No se pueden vigilar todas las carpetas de «%1»: el sistema "
                                   "no permite vigilar más%2 (fs.inotify.max_user_watches).")
                        .arg(m_top, limit.isEmpty() ? QString() : QStringLiteral(" de ") + limit);
                return false;
            }
            if (current.isEmpty()) {
                m_error = QStringLiteral("No se puede vigilar «%1»: %2.")
                              .arg(m_top, SystemError::reason(error));
                return false;
            }
            // Gone again, or a link or a file by now: there is nothing of it to watch.
            continue;
        }
        m_folders.insert(watch, current);
        m_watches.insert(current, watch);

        DIR *dir = opendir(path.constData());
        if (!dir)
            continue;
        while (const dirent *entry = readdir(dir)) {
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info;
                isFolder = fstatat(dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISDIR(info.st_mode);
            }
            const QString child = join(current, QFile::decodeName(name));
            if (report)
                note(child);
            if (isFolder && !(m_skipped && m_skipped(child)))
                stack << child;
        }
        closedir(dir);
    }
    return true;
}

void FolderWatcher::unwatchTree(const QString &folder)
{
    const QString below = folder + u'/';
    for (auto it = m_watches.lowerBound(folder); it != m_watches.end();) {
        if (it.key() != folder && !it.key().startsWith(below))
            break;
        // The kernel may have dropped it already (a removed folder); the answer changes nothing.
        inotify_rm_watch(m_fd, it.value());
        m_folders.remove(it.value());
        it = m_watches.erase(it);
    }
}

void FolderWatcher::readEvents()
{
    alignas(inotify_event) char buffer[64 * 1024];
    bool overflow = false;
    for (int round = 0; round < readsPerTurn; ++round) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (const char *at = buffer; at < buffer + length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            const auto folder = m_folders.constFind(event->wd);
            if (folder == m_folders.cend())
                continue;
            if (event->mask & IN_IGNORED) {
                m_watches.remove(folder.value());
                m_folders.erase(folder);
                continue;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                // Below the top the parent's event tells the same, with the name.
                if (folder->isEmpty())
                    fail(QStringLiteral("La carpeta «%1» ya no está: se ha borrado o movido.")
                             .arg(m_top));
                continue;
            }
            if (event->len == 0)
                continue; // the folder itself: its own mode or times
            const QString path = join(folder.value(), QFile::decodeName(event->name));
            note(path);
            if (!(event->mask & IN_ISDIR))
                continue;
            if (event->mask & (IN_MOVED_FROM | IN_DELETE)) {
                unwatchTree(path);
            } else if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                // Made with what it holds (cp -r, tar x) or moved in whole: what is already
                // there makes no event of its own, so it is named here.
                if (!(m_skipped && m_skipped(path)) && !watchTree(path, true))
                    fail(m_error);
            }
        }
    }
    if (overflow) {
        // Folders made while events were lost have no watch yet: every watch is made anew.
        for (const int watch : std::as_const(m_watches))
            inotify_rm_watch(m_fd, watch);
        m_folders.clear();
        m_watches.clear();
        if (!watchTree(QString(), false))
            fail(m_error);
        emit overflowed();
    }
}

void FolderWatcher::note(const QString &path)
{
    m_pending.insert(path);
    if (std::exchange(m_flushDue, true))
        return;
    QTimer::singleShot(0, this, &FolderWatcher::flush);
}

void FolderWatcher::flush()
{
    m_flushDue = false;
    if (m_pending.isEmpty())
        return;
    QStringList paths(m_pending.cbegin(), m_pending.cend());
    m_pending.clear();
    paths.sort();
    emit changed(paths);
}

void FolderWatcher::fail(const QString &error)
{
    m_error = error;
    emit failed();
}
