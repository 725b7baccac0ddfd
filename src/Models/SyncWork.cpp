/*
 * Turns a compared plan into the actions a run carries out, and folds the run's result back into
 * the snapshot. The plan is walked more than once: folders to be made are gathered first, then
 * those that a carried row needs, and only then are the rows copied. Local targets get a text
 * prefix that is tested and stripped again here.
 */
#include "SyncWork.h"

#include <QSet>

namespace {

const QString localMark = QStringLiteral("local:");

} // namespace

SyncWork SyncWork::fromPlan(const SyncPlan &plan)
{
    SyncWork work;
    work.localFolder = plan.pair.localFolder;
    work.remoteFolder = plan.pair.remoteFolder;
    // Folders that would be made, by path, with the side they are made on.
    QHash<QString, SyncAction::Kind> folders;
    // Folders left out are gathered too, since those are the ones a file inside may bring back.
    for (const SyncAction &action : plan.actions)
        if (action.folder &&
            (action.kind == SyncAction::Kind::upload || action.kind == SyncAction::Kind::download))
            folders.insert(action.path, action.kind);
    QSet<QString> needed;
    for (const SyncAction &action : plan.actions) {
        const std::optional<SyncAction::Kind> kind = action.effective();
        if (kind != SyncAction::Kind::upload && kind != SyncAction::Kind::download)
            continue;
        // Walks up the parents: "a/b/c.txt" gives "a/b", then "a". A parent without a folder row
        // falls back to conflict, which never equals the upload or download in `kind`, so it is
        // not marked.
        for (qsizetype slash = action.path.lastIndexOf(u'/'); slash > 0;
             slash = action.path.lastIndexOf(u'/', slash - 1)) {
            const QString parent = action.path.left(slash);
            if (folders.value(parent, SyncAction::Kind::conflict) == *kind)
                needed.insert(parent);
        }
    }
    for (const SyncAction &action : plan.actions) {
        std::optional<SyncAction::Kind> kind = action.effective();
        // Only a row without an effective kind is brought back, so a folder the user included
        // keeps its own.
        if (!kind && needed.contains(action.path))
            kind = action.kind;
        if (!kind)
            continue;
        SyncAction carried = action;
        carried.kind = *kind;
        carried.included = true;
        carried.resolution.reset();
        work.actions << carried;
    }
    return work;
}

QString SyncWork::localTarget(const QString &path)
{
    return localMark + path;
}

bool SyncWork::isLocalTarget(const QString &target)
{
    return target.startsWith(localMark);
}

QString SyncWork::localPathOf(const QString &target)
{
    return isLocalTarget(target) ? target.mid(localMark.size()) : target;
}

void SyncResult::applyTo(SyncSnapshot &snapshot) const
{
    if (!removed.isEmpty()) {
        const QSet<QString> gone(removed.cbegin(), removed.cend());
        // One pass over the snapshot, each entry's folders looked up: a large tree with many
        // deletions is not walked once per deletion.
        const auto goesWith = [&](const QString &path) {
            if (gone.contains(path))
                return true;
            for (qsizetype slash = path.lastIndexOf(u'/'); slash > 0;
                 slash = path.lastIndexOf(u'/', slash - 1))
                if (gone.contains(path.left(slash)))
                    return true;
            return false;
        };
        snapshot.entries.removeIf([&](const auto &entry) { return goesWith(entry.key()); });
    }
    // Runs after the removals, so a path both removed and settled ends up recorded.
    for (auto entry = settled.cbegin(); entry != settled.cend(); ++entry)
        snapshot.entries.insert(entry.key(), entry.value());
}
