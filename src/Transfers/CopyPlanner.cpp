/*
 * Works out a copy between remote folders in two passes that read from the server and change
 * nothing on it. The source pass asks for the chosen entries, walks the folders among them and
 * fills a CopyPlan with target paths already joined. The target pass takes that plan, lists the
 * folders that exist on the other side and compares names and kinds. They share no state but the
 * plan, so each can run on its own connection, the source pass first. An error or a cancel ends
 * either pass, and the source pass then hands back no plan.
 */
#include "CopyPlanner.h"

#include "Models/RemoteName.h"
#include "Services/RemotePath.h"
#include "Services/RemoteTree.h"
#include "Services/ServiceError.h"

#include <QHash>

namespace CopyPlanner {

namespace {

enum Code { intoItselfCode = 40, kindsDifferCode = 41 };

bool stopped(const TransferCancel *cancel)
{
    return cancel && cancel->isCancelled();
}

// A NUL in a name becomes U+FFFD, the visible replacement character, before the name is prepared
// for display. The replacement is made on a copy; paths sent to the server do not go through here.
QString shown(const QString &relative)
{
    return RemoteName::displayed(QString(relative).replace(QChar(0), u'\uFFFD'));
}

// The slash added before the prefix test keeps siblings apart: "/srv/data2" is not below
// "/srv/data", while "/srv/data/x" is. The root has its own test because "/" with a slash added
// would be "//", which ordinary paths do not start with. The comparison is of plain text, so both
// paths must be written in the same form.
bool isAtOrBelow(const QString &path, const QString &folder)
{
    return path == folder || folder == u'/' || path.startsWith(folder + u'/');
}

void addFile(CopyPlan &plan, const QString &source, const QString &target, const DirEntry &entry)
{
    // The mask drops the file type that a server may send along with the mode: 0100644 becomes
    // 0644. A mode the server did not give stays absent and does not become 0.
    plan.files.append({source, target, entry.size,
                       entry.permissions ? std::optional(*entry.permissions & 07777) : std::nullopt,
                       entry.modificationTime});
    // A file of unknown size is still copied but adds nothing here, so the total can be lower than
    // what will be moved.
    plan.totalBytes += entry.size.value_or(0);
}

std::optional<quint32> modeOf(const DirEntry &entry)
{
    return entry.permissions ? std::optional(*entry.permissions & 07777) : std::nullopt;
}

// Adds the folder itself, then what the walk finds below it. The walk gives source paths, so
// `places` turns the parent of an entry into its target: with "/a/docs" going to "/b/docs
// (copia)", "/a/docs/x.txt" is looked up under "/a/docs" and goes to "/b/docs (copia)/x.txt". The
// relative path kept beside it starts with the source's own name and serves for the list of
// skipped entries.
Outcome<void> addFolder(SshClient &client, CopyPlan &plan, const QString &source,
                        const QString &target, const QString &relative, const DirEntry &top,
                        const TransferCancel *cancel)
{
    plan.folders.append({source, target, modeOf(top), top.modificationTime});
    // Each folder met, by its source path: where it goes and how the user reads it.
    QHash<QString, QPair<QString, QString>> places{{source, {target, relative}}};
    return RemoteTree::walk(
        client, source,
        [&](const QString &path, const DirEntry &entry, RemoteTree::Kind kind,
            bool joinable) -> Outcome<bool> {
            if (stopped(cancel))
                return ServiceError::cancelled();
            // For a name that cannot be joined, the parent is found by cutting off the name's own
            // length and one slash. A slash inside the name would mislead a search for the last
            // one: "/srv/x/a/b" with the name "a/b" gives "/srv/x".
            const auto [targetFolder, parentRelative] =
                places.value(joinable ? RemotePath::parentOf(path)
                                      : path.left(path.size() - entry.name.size() - 1));
            const QString inner = parentRelative + u'/' + entry.name;
            if (!joinable || (kind != RemoteTree::Kind::folder && kind != RemoteTree::Kind::file)) {
                plan.skipped << shown(inner);
                return false;
            }
            const QString innerTarget = RemotePath::join(targetFolder, entry.name);
            if (kind == RemoteTree::Kind::file) {
                addFile(plan, path, innerTarget, entry);
                return false;
            }
            // Added before anything inside it is visited, which keeps parents ahead of children in
            // the plan. Its place must be known by then too, or its children would find no target
            // folder.
            plan.folders.append({path, innerTarget, modeOf(entry), entry.modificationTime});
            places.insert(path, {innerTarget, inner});
            return true;
        });
}

} // namespace

Error intoItself(const QString &name)
{
    return Error(Error::Domain::Service, intoItselfCode,
                 QStringLiteral("No se puede copiar «%1» dentro de sí misma.")
                     .arg(RemoteName::displayed(name)));
}

Error kindsDiffer(const QString &name, bool folderOntoOther)
{
    return Error(Error::Domain::Service, kindsDifferCode,
                 folderOntoOther
                     ? QStringLiteral("No se puede copiar la carpeta «%1»: en el destino hay un "
                                      "archivo con ese nombre.")
                           .arg(RemoteName::displayed(name))
                     : QStringLiteral("No se puede copiar el archivo «%1»: en el destino hay una "
                                      "carpeta con ese nombre.")
                           .arg(RemoteName::displayed(name)));
}

Outcome<CopyPlan> list(SshClient &client, const QList<CopySource> &sources, const QString &into,
                       bool sameServer, const TransferCancel *cancel)
{
    // The listing's items say whether they are folders: refused before anything is asked.
    if (sameServer)
        for (const CopySource &source : sources)
            if (source.item.isDirectory && !source.item.isLink &&
                isAtOrBelow(into, source.item.path()))
                return intoItself(source.item.name);
    CopyPlan plan;
    for (const CopySource &source : sources) {
        if (stopped(cancel))
            return ServiceError::cancelled();
        const QString path = source.item.path();
        // An empty target name means that the entry keeps its own.
        const QString name = source.targetName.isEmpty() ? source.item.name : source.targetName;
        // A link in the listing says what it points to: the server is asked what it is.
        const Outcome<DirEntry> entry = client.linkStat(path);
        // One chosen entry that cannot be looked at fails the whole listing; it is not counted as
        // skipped.
        if (!entry)
            return entry.error();
        const QString target = RemotePath::join(into, name);
        switch (RemoteTree::kindOf(entry.value())) {
        case RemoteTree::Kind::folder:
            // Asked again with what the server says now: an item listed as something else passed
            // the first check, yet may turn out to be a folder. Walking it could then take in the
            // very folder being copied into.
            if (sameServer && isAtOrBelow(into, path))
                return intoItself(source.item.name);
            if (const Outcome<void> added =
                    addFolder(client, plan, path, target, source.item.name, entry.value(), cancel);
                !added)
                return added.error();
            break;
        case RemoteTree::Kind::file:
            addFile(plan, path, target, entry.value());
            break;
        case RemoteTree::Kind::link:
        case RemoteTree::Kind::other:
            plan.skipped << shown(source.item.name);
            break;
        }
    }
    return plan;
}

// Lists `into`, then the planned folders that already exist there, and looks up each planned path
// in those listings. This takes one request per existing folder, not one per file. `into` must
// exist, since a failure to list it is returned. The plan's folders and files are left as they
// are.
Outcome<void> checkTarget(SshClient &client, CopyPlan &plan, const QString &into,
                          const TransferCancel *cancel)
{
    // What each target folder that exists holds, by name.
    QHash<QString, QHash<QString, RemoteTree::Kind>> present;
    const auto list = [&](const QString &folder) -> Outcome<void> {
        if (stopped(cancel))
            return ServiceError::cancelled();
        const Outcome<QList<DirEntry>> entries = client.listFolder(folder);
        if (!entries)
            return entries.error();
        QHash<QString, RemoteTree::Kind> kinds;
        for (const DirEntry &entry : entries.value())
            kinds.insert(entry.name, RemoteTree::kindOf(entry));
        present.insert(folder, kinds);
        return {};
    };
    // Empty when the name is not in its parent's listing, and also when the parent was never
    // listed because it does not exist yet. Everything below a new folder is thus known to be new
    // without a request. Folders are found by the text of their path, so `into` must be written as
    // RemotePath::parentOf gives it.
    const auto there = [&](const QString &path) -> std::optional<RemoteTree::Kind> {
        const auto folder = present.constFind(RemotePath::parentOf(path));
        if (folder == present.constEnd())
            return std::nullopt;
        const auto found = folder->constFind(path.mid(path.lastIndexOf(u'/') + 1));
        return found == folder->constEnd() ? std::nullopt : std::optional(*found);
    };
    const auto nameOf = [](const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); };
    if (const Outcome<void> listed = list(into); !listed)
        return listed;
    // Parents come before their children in the plan: a folder that is there is merged into.
    for (const CopyPlan::Folder &folder : std::as_const(plan.folders)) {
        const std::optional<RemoteTree::Kind> kind = there(folder.targetPath);
        if (!kind)
            continue;
        if (*kind != RemoteTree::Kind::folder)
            return kindsDiffer(nameOf(folder.targetPath), true);
        // Listed now because the folders and files planned inside it come later and are looked up
        // in this listing.
        if (const Outcome<void> listed = list(folder.targetPath); !listed)
            return listed;
    }
    // Counted afresh, so that checking the same plan again does not add to the earlier count.
    plan.replaced = 0;
    for (const CopyPlan::File &file : std::as_const(plan.files)) {
        const std::optional<RemoteTree::Kind> kind = there(file.targetPath);
        if (!kind)
            continue;
        // A folder is what a file cannot replace; a file, a link or another kind under that name
        // counts as replaced.
        if (*kind == RemoteTree::Kind::folder)
            return kindsDiffer(nameOf(file.targetPath), false);
        ++plan.replaced;
    }
    return {};
}

} // namespace CopyPlanner
