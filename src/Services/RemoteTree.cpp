#include "RemoteTree.h"

#include "RemoteListing.h"
#include "RemotePath.h"

#include <QList>

namespace RemoteTree {

namespace {

constexpr quint32 fileTypeMask = 0170000;
constexpr quint32 folderType = 0040000;

// Only what the server plainly calls a folder is entered: a link says it is a link in its
// permissions, whatever its long name claims.
bool isFolder(const DirEntry &entry)
{
    if (entry.permissions && (*entry.permissions & fileTypeMask) != 0)
        return (*entry.permissions & fileTypeMask) == folderType;
    return RemoteListing::isDirectory(entry);
}

// Walks the tree from `top`, folders before what they hold; `visit` gets every entry with
// its path and whether it is a folder to enter.
template <typename Visit> Outcome<void> walk(SshClient &client, const QString &top, Visit visit)
{
    QList<QString> folders{top};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        const Outcome<QList<DirEntry>> entries = client.listFolder(folder);
        if (!entries)
            return entries.error();
        for (const DirEntry &entry : entries.value()) {
            // ".", ".." and names that would point elsewhere once joined are not entries here.
            if (entry.name.isEmpty() || !RemotePath::isEntryName(entry.name))
                continue;
            const QString path = RemotePath::join(folder, entry.name);
            const bool enter = isFolder(entry);
            if (const Outcome<void> visited = visit(path, enter); !visited)
                return visited;
            if (enter)
                folders.append(path);
        }
    }
    return {};
}

} // namespace

Outcome<quint64> count(SshClient &client, const QString &folder)
{
    quint64 total = 0;
    const Outcome<void> walked = walk(client, folder, [&](const QString &, bool) {
        ++total;
        return Outcome<void>();
    });
    if (!walked)
        return walked.error();
    return total;
}

Outcome<void> remove(SshClient &client, const QString &folder)
{
    // Files and links go as they are met; folders once they are empty, deepest first.
    QList<QString> folders{folder};
    const Outcome<void> walked = walk(client, folder, [&](const QString &path, bool isFolder) {
        if (isFolder) {
            folders.append(path);
            return Outcome<void>();
        }
        return client.removeFile(path);
    });
    if (!walked)
        return walked;
    // A folder is listed before those inside it: the reverse order removes inner ones first.
    for (auto it = folders.crbegin(); it != folders.crend(); ++it)
        if (const Outcome<void> removed = client.removeDirectory(*it); !removed)
            return removed;
    return {};
}

} // namespace RemoteTree
