/*
 * Takes the given paths one after another and renames each into the target folder. run looks at an
 * entry, refuses a folder bound for itself, then passes it to moveOne, which renames it if its
 * name is free and otherwise replaces a file or calls merge. merge calls moveOne for each name it
 * read, so the two recurse as deep as both sides hold folders of the same name. An error at any
 * depth comes back through all the levels as the result of run.
 */
#include "RemoteMove.h"

#include "Models/RemoteName.h"
#include "RemotePath.h"
#include "RemoteTree.h"
#include "ServiceError.h"

namespace {

QString lastName(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

Outcome<void> moveOne(SshClient &client, const QString &from, const QString &into, bool replace);

// Everything `from` holds goes into the folder `to`, namesakes replaced or merged in turn.
Outcome<void> merge(SshClient &client, const QString &from, const QString &to)
{
    // The names are gathered first, so the folder is not being changed by renames while it is
    // still being read.
    QStringList names;
    const Outcome<void> read = client.readFolder(from, [&names](DirEntry &&entry) {
        if (RemotePath::isEntryName(entry.name))
            names << entry.name;
    });
    if (!read)
        return read;
    // Leave to replace the folder covers all that is below it, hence the true.
    for (const QString &name : std::as_const(names))
        if (Outcome<void> moved = moveOne(client, RemotePath::join(from, name), to, true); !moved)
            return moved;
    return client.removeDirectory(from);
}

Outcome<void> moveOne(SshClient &client, const QString &from, const QString &into, bool replace)
{
    // Moving "/a/x" into "/a" gives "/a/x" again: that counts as done, and no request goes out.
    const QString to = RemotePath::join(into, lastName(from));
    if (to == from)
        return {};
    const Outcome<DirEntry> taken = client.linkStat(to);
    if (!taken) {
        // Only "no such entry" means the name is free; after another error, such as a denied
        // permission, that is unknown, so the move stops.
        if (!ServiceError::isNoSuchEntry(taken.error()))
            return taken.error();
        // Free a moment ago; a name taken meanwhile is still refused, never replaced.
        return client.renameUnlessTaken(from, to);
    }
    if (!replace)
        return ServiceError::nameTaken(lastName(to));
    const Outcome<DirEntry> source = client.linkStat(from);
    if (!source)
        return source.error();
    // A link is replaced as a file is: it is the link that moves, never what it points to.
    const bool sourceIsFolder = RemoteTree::kindOf(source.value()) == RemoteTree::Kind::folder;
    const bool targetIsFolder = RemoteTree::kindOf(taken.value()) == RemoteTree::Kind::folder;
    // Checked even when replacing was allowed: that leave covers only a namesake of the same kind.
    if (sourceIsFolder != targetIsFolder)
        return RemoteMove::otherKind(lastName(to), targetIsFolder);
    if (sourceIsFolder)
        return merge(client, from, to);
    return client.replace(from, to);
}

} // namespace

namespace RemoteMove {

Outcome<void> run(SshClient &client, const QStringList &paths, const QString &into,
                  const QSet<QString> &replacing)
{
    for (const QString &path : paths) {
        // Renaming a folder under itself would cut it off from the tree; OpenSSH refuses it,
        // not every server does.
        const Outcome<DirEntry> entry = client.linkStat(path);
        if (!entry)
            return entry.error();
        if (RemoteTree::kindOf(entry.value()) == RemoteTree::Kind::folder)
            if (const std::optional<Error> refused = intoItself(path, into, false))
                return *refused;
        // Leave to replace is looked up by the exact text of the path, entry by entry.
        if (Outcome<void> moved = moveOne(client, path, into, replacing.contains(path)); !moved)
            return moved;
    }
    return {};
}

std::optional<Error> intoItself(const QString &folder, const QString &into, bool copy)
{
    // The closing "/" keeps siblings apart: for "/a/b", the target "/a/b/c" is refused but "/a/bc"
    // is not.
    const QString inside = folder.endsWith(u'/') ? folder : folder + u'/';
    if (into != folder && !into.startsWith(inside))
        return std::nullopt;
    return Error(Error::Domain::File, 0,
                 QStringLiteral("No se puede %1 «%2» dentro de sí misma ni de sus subcarpetas.")
                     .arg(copy ? QStringLiteral("copiar") : QStringLiteral("mover"),
                          RemoteName::displayed(lastName(folder))));
}

Error otherKind(const QString &name, bool targetIsFolder)
{
    return Error(Error::Domain::File, 0,
                 targetIsFolder
                     ? QStringLiteral("«%1» es una carpeta en el destino: un archivo no puede "
                                      "ocupar su lugar.")
                           .arg(RemoteName::displayed(name))
                     : QStringLiteral("«%1» es un archivo en el destino: una carpeta no puede "
                                      "ocupar su lugar.")
                           .arg(RemoteName::displayed(name)));
}

} // namespace RemoteMove
