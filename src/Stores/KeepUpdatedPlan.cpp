#include "KeepUpdatedPlan.h"

#include "Models/SyncExclusions.h"

#include <QSet>
#include <algorithm>

namespace KeepUpdatedPlan {

namespace {

// The folders `path` is in, the outermost first: "a", "a/b" for "a/b/c".
QStringList foldersOf(const QString &path)
{
    QStringList folders;
    for (qsizetype slash = path.indexOf(u'/'); slash >= 0; slash = path.indexOf(u'/', slash + 1))
        folders << path.left(slash);
    return folders;
}

SyncEntry remoteEntry(const QString &path, const SyncSnapshot::Entry &known)
{
    SyncEntry entry;
    entry.path = path;
    entry.kind = known.folder ? SyncEntry::Kind::folder : SyncEntry::Kind::file;
    if (!known.folder)
        entry.size = known.remote.size;
    entry.modificationTime = known.remote.time;
    return entry;
}

SyncAction action(SyncAction::Kind kind, const QString &path, bool folder)
{
    SyncAction row;
    row.kind = kind;
    row.path = path;
    row.folder = folder;
    return row;
}

bool isFolder(const std::optional<SyncEntry> &entry)
{
    return entry && entry->kind == SyncEntry::Kind::folder;
}

// Whether the server's file is as the pair last left it.
bool asRecorded(const SyncSnapshot::Entry &known, const std::optional<SyncEntry> &remote)
{
    return remote && !known.folder && remote->kind == SyncEntry::Kind::file &&
           remote->size == known.remote.size && remote->modificationTime == known.remote.time;
}

} // namespace

QStringList withFolders(const QStringList &paths)
{
    QSet<QString> all(paths.cbegin(), paths.cend());
    for (const QString &path : paths)
        for (const QString &folder : foldersOf(path))
            all.insert(folder);
    QStringList sorted(all.cbegin(), all.cend());
    sorted.sort();
    return sorted;
}

SyncPlan ofChanges(const SyncPair &pair, const SyncSnapshot &snapshot, const QStringList &paths,
                   const QHash<QString, std::optional<SyncEntry>> &found)
{
    SyncPlan plan;
    plan.pair = pair;
    plan.snapshot = snapshot;
    const SyncExclusions exclusions(pair.exclusions);
    QSet<QString> rows;
    const auto add = [&](SyncAction row) {
        rows.insert(row.path);
        plan.actions << std::move(row);
    };
    // Each folder of `path` must still be a folder here, kept in the pair, and on the server
    // (made there now when the snapshot does not know it).
    const auto folders = [&](const QString &path) {
        for (const QString &folder : foldersOf(path)) {
            const std::optional<SyncEntry> local = found.value(folder);
            if (!isFolder(local) || exclusions.excludes(folder, true))
                return false;
            const auto known = snapshot.entries.constFind(folder);
            if (known != snapshot.entries.cend()) {
                if (!known->folder)
                    return false;
                continue;
            }
            if (rows.contains(folder))
                continue;
            SyncAction row = action(SyncAction::Kind::upload, folder, true);
            row.local = local;
            add(std::move(row));
        }
        return true;
    };

    QStringList sorted = paths;
    sorted.sort();
    sorted.removeDuplicates();
    for (const QString &path : std::as_const(sorted)) {
        if (rows.contains(path))
            continue;
        const std::optional<SyncEntry> local = found.value(path);
        const auto known = snapshot.entries.constFind(path);
        const bool knownHere = known != snapshot.entries.cend();
        if (!local) {
            // Gone here. Only what the pair put on the server is taken off it again, and only
            // when the pair says so; below a folder that is gone too, the folder's row does it.
            if (!pair.deleteExtra || !knownHere || exclusions.excludes(path, known->folder))
                continue;
            SyncAction row = action(SyncAction::Kind::deleteRemote, path, known->folder);
            row.remote = remoteEntry(path, *known);
            add(std::move(row));
            continue;
        }
        const bool folder = local->kind == SyncEntry::Kind::folder;
        if (exclusions.excludes(path, folder))
            continue;
        if (local->kind == SyncEntry::Kind::link) {
            plan.skipped << path + QStringLiteral(": es un enlace");
            continue;
        }
        if (local->kind == SyncEntry::Kind::other) {
            plan.skipped << path + QStringLiteral(": no es un archivo ni una carpeta");
            continue;
        }
        if (knownHere && known->folder != folder) {
            plan.skipped << path + QStringLiteral(": un archivo y una carpeta con el mismo nombre");
            continue;
        }
        if (!folders(path))
            continue; // its folder went, or became something else: that change tells
        if (folder) {
            if (knownHere)
                continue;
            SyncAction row = action(SyncAction::Kind::upload, path, true);
            row.local = local;
            add(std::move(row));
            continue;
        }
        const SyncSnapshot::Side now{local->size.value_or(0), local->modificationTime.value_or(0),
                                     local->nanoseconds};
        if (knownHere && known->local == now)
            continue; // as it was sent last: a time set back, a file written with what it held
        SyncAction row = action(SyncAction::Kind::upload, path, false);
        row.local = local;
        if (knownHere)
            row.remote = remoteEntry(path, *known);
        add(std::move(row));
    }

    // A folder deleted takes what it holds with it.
    QStringList deletedFolders;
    for (const SyncAction &row : std::as_const(plan.actions))
        if (row.kind == SyncAction::Kind::deleteRemote && row.folder)
            deletedFolders << row.path + u'/';
    plan.actions.removeIf([&](const SyncAction &row) {
        return row.kind == SyncAction::Kind::deleteRemote &&
               std::any_of(deletedFolders.cbegin(), deletedFolders.cend(),
                           [&](const QString &folder) { return row.path.startsWith(folder); });
    });
    std::sort(plan.actions.begin(), plan.actions.end(),
              [](const SyncAction &a, const SyncAction &b) { return a.path < b.path; });
    return plan;
}

SyncPlan unattended(const SyncPlan &compared, QStringList &leftAlone)
{
    SyncPlan plan = compared;
    plan.actions.clear();
    for (const SyncAction &row : compared.actions) {
        const auto known = compared.snapshot.entries.constFind(row.path);
        const bool knownHere = known != compared.snapshot.entries.cend();
        bool goes = false;
        switch (row.kind) {
        case SyncAction::Kind::upload:
            goes = row.folder || !row.remote || (knownHere && asRecorded(*known, row.remote));
            break;
        case SyncAction::Kind::deleteRemote:
            // As the comparison does: what was in step and is gone here. A file only while
            // the server's copy is the one the pair left.
            goes = compared.pair.deleteExtra && knownHere &&
                   (row.folder ? known->folder : asRecorded(*known, row.remote));
            break;
        case SyncAction::Kind::download:
        case SyncAction::Kind::deleteLocal:
            continue; // not a direction "Mantener actualizado" sends in
        case SyncAction::Kind::conflict:
            break;
        }
        if (!goes) {
            leftAlone << row.path;
            continue;
        }
        SyncAction kept = row;
        kept.included = true;
        plan.actions << kept;
    }
    return plan;
}

} // namespace KeepUpdatedPlan
