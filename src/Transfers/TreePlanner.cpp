#include "TreePlanner.h"

#include "Models/RemoteName.h"
#include "Services/LocalFile.h"
#include "Services/RemotePath.h"
#include "Services/RemoteTree.h"
#include "Services/ServiceError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <dirent.h>
#include <sys/stat.h>

namespace TreePlanner {

namespace {

// How a skipped entry is named to the user: its path below the folder chosen.
QString shown(const QString &relative)
{
    return RemoteName::displayed(QString(relative).replace(QChar(0), u'\uFFFD'));
}

// A local folder's place held by a link or by anything but a folder: nothing is written
// through it or into it.
bool takenByOther(const QString &folder)
{
    const QFileInfo existing(folder);
    return existing.isSymLink() || (existing.exists() && !existing.isDir());
}

bool stopped(const TransferCancel *cancel)
{
    return cancel && cancel->isCancelled();
}

class DownloadPlanner
{
public:
    DownloadPlanner(SshClient &client, TreePlan &plan, const TransferCancel *cancel)
        : m_client(client), m_plan(plan), m_cancel(cancel)
    {}

    // One entry named `name` below the local folder `localFolder`; `relative` is its path for
    // the user.
    Outcome<void> add(const QString &remotePath, const DirEntry &entry, RemoteTree::Kind kind,
                      const QString &localFolder, const QString &relative)
    {
        if (!LocalFile::canHoldName(entry.name, localFolder)) {
            m_plan.skipped << shown(relative);
            return {};
        }
        const QString local = localFolder + u'/' + entry.name;
        switch (kind) {
        case RemoteTree::Kind::folder:
            return addFolder(remotePath, local, relative, entry.modificationTime);
        case RemoteTree::Kind::file:
            addFile(remotePath, local, entry);
            return {};
        case RemoteTree::Kind::link:
            return addLink(remotePath, local, relative);
        case RemoteTree::Kind::other:
            m_plan.skipped << shown(relative);
            return {};
        }
        return {};
    }

private:
    Outcome<void> addFolder(const QString &remotePath, const QString &local,
                            const QString &relative, std::optional<qint64> modificationTime)
    {
        // Something that is not a folder in the way (a link above all) takes the whole
        // subtree with it: nothing is written through it.
        if (takenByOther(local)) {
            m_plan.skipped << shown(relative);
            return {};
        }
        m_plan.folders.append({local, modificationTime});
        QHash<QString, QPair<QString, QString>> places{{remotePath, {local, relative}}};
        return RemoteTree::walk(m_client, remotePath,
                                [&](const QString &path, const DirEntry &entry,
                                    RemoteTree::Kind kind, bool joinable) -> Outcome<bool> {
                                    if (stopped(m_cancel))
                                        return ServiceError::cancelled();
                                    const auto [localFolder, parentRelative] = places.value(
                                        joinable ? RemotePath::parentOf(path)
                                                 : path.left(path.size() - entry.name.size() - 1));
                                    const QString relativePath = parentRelative + u'/' + entry.name;
                                    if (!joinable) {
                                        m_plan.skipped << shown(relativePath);
                                        return false;
                                    }
                                    if (kind != RemoteTree::Kind::folder) {
                                        if (const Outcome<void> added =
                                                add(path, entry, kind, localFolder, relativePath);
                                            !added)
                                            return added.error();
                                        return false;
                                    }
                                    if (!LocalFile::canHoldName(entry.name, localFolder)) {
                                        m_plan.skipped << shown(relativePath);
                                        return false;
                                    }
                                    const QString inner = localFolder + u'/' + entry.name;
                                    if (takenByOther(inner)) {
                                        m_plan.skipped << shown(relativePath);
                                        return false;
                                    }
                                    m_plan.folders.append({inner, entry.modificationTime});
                                    places.insert(path, {inner, relativePath});
                                    return true;
                                });
    }

    void addFile(const QString &remotePath, const QString &local, const DirEntry &entry)
    {
        const QFileInfo existing(local);
        if (existing.exists() || existing.isSymLink())
            ++m_plan.replaced;
        m_plan.files.append(
            {remotePath, local, entry.size, entry.permissions, entry.modificationTime});
        m_plan.totalBytes += entry.size.value_or(0);
    }

    // A link is copied as the file it leads to; a folder behind it is not entered.
    Outcome<void> addLink(const QString &remotePath, const QString &local, const QString &relative)
    {
        const Outcome<DirEntry> target = m_client.stat(remotePath);
        if (!target || RemoteTree::kindOf(target.value()) != RemoteTree::Kind::file) {
            // Only the link's own refusal skips it: a lost connection ends the pass.
            if (!target && !m_client.isSftpOpen())
                return target.error();
            m_plan.skipped << shown(relative);
            return {};
        }
        addFile(remotePath, local, target.value());
        return {};
    }

    SshClient &m_client;
    TreePlan &m_plan;
    const TransferCancel *m_cancel;
};

// The entries of a local folder whose names are not valid UTF-8, as the user reads them.
QStringList namesWithoutUtf8(const QString &folder)
{
    QStringList found;
    DIR *listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing)
        return found;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (QFile::encodeName(QFile::decodeName(name)) != name)
            found << RemoteName::displayed(RemoteName::fromBytes(name));
    }
    ::closedir(listing);
    return found;
}

struct LocalEntry
{
    QString path;
    QString remote;
    QString relative;
};

} // namespace

Outcome<TreePlan> download(SshClient &client, const QList<RemoteItem> &items, const QString &into,
                           const TransferCancel *cancel)
{
    TreePlan plan;
    plan.direction = Direction::download;
    DownloadPlanner planner(client, plan, cancel);
    for (const RemoteItem &item : items) {
        if (stopped(cancel))
            return ServiceError::cancelled();
        // The listing's item says little of links: the server is asked what it is.
        const Outcome<DirEntry> entry = client.linkStat(item.path());
        if (!entry)
            return entry.error();
        DirEntry named = entry.value();
        named.name = item.name;
        if (const Outcome<void> added =
                planner.add(item.path(), named, RemoteTree::kindOf(named), into, item.name);
            !added)
            return added.error();
    }
    return plan;
}

TreePlan upload(const QStringList &localPaths, const QString &into, const TransferCancel *cancel)
{
    TreePlan plan;
    plan.direction = Direction::upload;
    QList<LocalEntry> pending;
    for (auto it = localPaths.crbegin(); it != localPaths.crend(); ++it) {
        const QString name = QFileInfo(*it).fileName();
        pending.append({*it, RemotePath::join(into, name), name});
    }
    while (!pending.isEmpty() && !stopped(cancel)) {
        const LocalEntry entry = pending.takeLast();
        const QFileInfo info(entry.path);
        if (info.isSymLink() && info.isDir()) {
            plan.skipped << entry.relative;
        } else if (info.isDir()) {
            plan.folders.append({entry.remote, info.lastModified().toSecsSinceEpoch()});
            const QFileInfoList inner = QDir(entry.path)
                                            .entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                               QDir::System | QDir::NoDotAndDotDot,
                                                           QDir::Name | QDir::Reversed);
            // Names that are not UTF-8 do not reach Qt's listing; sent as Qt would spell them,
            // they would name another file on the server.
            for (const QString &name : namesWithoutUtf8(entry.path))
                plan.skipped << entry.relative + u'/' + name;
            for (const QFileInfo &child : inner)
                pending.append({child.filePath(), RemotePath::join(entry.remote, child.fileName()),
                                entry.relative + u'/' + child.fileName()});
        } else if (info.isFile()) {
            // The file's own permission bits go with it, as they would in a copy on this disk.
            struct stat status
            {};
            std::optional<quint32> mode;
            if (::stat(QFile::encodeName(entry.path).constData(), &status) == 0)
                mode = quint32(status.st_mode & 0777);
            plan.files.append({entry.remote, entry.path, quint64(info.size()), mode,
                               info.lastModified().toSecsSinceEpoch()});
            plan.totalBytes += quint64(info.size());
        } else {
            // Broken links, sockets, pipes and devices hold nothing to copy.
            plan.skipped << entry.relative;
        }
    }
    return plan;
}

Outcome<void> countReplaced(SshClient &client, TreePlan &plan, const QString &into,
                            const TransferCancel *cancel)
{
    // The names in each remote folder that exists; a folder the upload creates holds nothing.
    QHash<QString, QSet<QString>> present;
    const auto list = [&](const QString &folder) -> Outcome<void> {
        if (stopped(cancel))
            return ServiceError::cancelled();
        const Outcome<QList<DirEntry>> entries = client.listFolder(folder);
        if (!entries) {
            // SFTP's status 2: no such file. Anything else (a lost connection above all)
            // leaves the count unknown, and the upload must not start on a guess.
            if (entries.error().domain() == Error::Domain::Sftp && entries.error().code() == 2)
                return {};
            return entries.error();
        }
        QSet<QString> names;
        for (const DirEntry &entry : entries.value())
            names.insert(entry.name);
        present.insert(folder, names);
        return {};
    };
    const auto there = [&](const QString &path) {
        const auto folder = present.constFind(RemotePath::parentOf(path));
        return folder != present.constEnd() &&
               folder->contains(path.mid(path.lastIndexOf(u'/') + 1));
    };
    if (const Outcome<void> listed = list(into); !listed)
        return listed;
    // Parents come before their children in the plan.
    for (const TreePlan::Folder &folder : std::as_const(plan.folders))
        if (there(folder.path))
            if (const Outcome<void> listed = list(folder.path); !listed)
                return listed;
    plan.replaced = 0;
    for (const TreePlan::File &file : std::as_const(plan.files))
        if (there(file.remotePath))
            ++plan.replaced;
    return {};
}

} // namespace TreePlanner
