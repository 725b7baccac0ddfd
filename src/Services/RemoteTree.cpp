/*
 * Tells what kind an entry is and walks a remote tree, one folder listing at a time. walk keeps
 * the folders still to be read in a list of its own instead of recursing, and hands each entry to
 * a visitor that decides whether a folder is entered. count and remove are such visitors; remove
 * deletes files during the walk and folders after it.
 */
#include "RemoteTree.h"

#include "Services/RemoteListing.h"
#include "Services/RemotePath.h"

#include <QList>

namespace RemoteTree {

Kind kindOf(const DirEntry &entry)
{
    constexpr quint32 typeMask = 0170000;
    // A link says it is a link in its permissions, whatever its long name claims.
    if (entry.permissions && (*entry.permissions & typeMask) != 0) {
        // The mask keeps the type bits alone: 0040755 leaves 0040000, a folder, and 0100644 leaves
        // 0100000, a file.
        switch (*entry.permissions & typeMask) {
        case 0040000:
            return Kind::folder;
        case 0100000:
            return Kind::file;
        case 0120000:
            return Kind::link;
        default:
            return Kind::other;
        }
    }
    // Without type bits the answer is only ever folder or file, so a link known just by its long
    // name counts as a file.
    return RemoteListing::isDirectory(entry) ? Kind::folder : Kind::file;
}

Outcome<void> walk(SshClient &client, const QString &top, const Visit &visit)
{
    QList<QString> folders{top};
    while (!folders.isEmpty()) {
        // Taken from the end, so the folder found last is read next and its subtree is finished
        // before its earlier siblings.
        const QString folder = folders.takeLast();
        const Outcome<QList<DirEntry>> entries = client.listFolder(folder);
        if (!entries)
            return entries.error();
        for (const DirEntry &entry : entries.value()) {
            if (entry.name.isEmpty() || entry.name == u'.' || entry.name == QStringLiteral(".."))
                continue;
            const bool joinable = RemotePath::isEntryName(entry.name);
            const QString path =
                joinable ? RemotePath::join(folder, entry.name) : folder + u'/' + entry.name;
            const Kind kind = kindOf(entry);
            const Outcome<bool> enter = visit(path, entry, kind, joinable);
            if (!enter)
                return enter.error();
            // A visitor's true opens nothing but a joinable folder, so count can answer true for
            // every entry.
            if (enter.value() && joinable && kind == Kind::folder)
                folders.append(path);
        }
    }
    return {};
}

Outcome<quint64> count(SshClient &client, const QString &folder)
{
    quint64 total = 0;
    const Outcome<void> walked =
        walk(client, folder, [&](const QString &, const DirEntry &, Kind, bool joinable) {
            if (joinable)
                ++total;
            return Outcome<bool>(true);
        });
    if (!walked)
        return walked.error();
    return total;
}

Outcome<void> remove(SshClient &client, const QString &folder)
{
    // Files and links go as they are met; folders once they are empty, deepest first.
    QList<QString> folders{folder};
    // The list starts with the top folder because walk never visits it. With "a" in "/t" and "b"
    // in "a", it grows to "/t", "/t/a", "/t/a/b".
    const Outcome<void> walked =
        walk(client, folder,
             [&](const QString &path, const DirEntry &, Kind kind, bool joinable) -> Outcome<bool> {
                 if (!joinable)
                     return false;
                 if (kind == Kind::folder) {
                     folders.append(path);
                     return true;
                 }
                 if (const Outcome<void> removed = client.removeFile(path); !removed)
                     return removed.error();
                 return false;
             });
    // After a failed walk the files removed so far are gone, but every folder still stands.
    if (!walked)
        return walked;
    // A folder is listed before those inside it: the reverse order removes inner ones first.
    for (auto it = folders.crbegin(); it != folders.crend(); ++it)
        if (const Outcome<void> removed = client.removeDirectory(*it); !removed)
            return removed;
    return {};
}

} // namespace RemoteTree
