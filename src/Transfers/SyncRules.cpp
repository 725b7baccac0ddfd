/*
 * Decides what happens to one entry of a synchronized pair from its two sides, the pair's settings
 * and what the last run recorded. Each side is first reduced to size and time by sideOf and held
 * against the snapshot, which tells a change from an old difference. The pair's direction then
 * picks the copy, the deletion or the conflict. The functions keep no state and touch no disk or
 * server, so the same arguments give the same verdict.
 */
#include "SyncRules.h"

#include "SyncComparer.h"

#include <cstdlib>

namespace SyncRules {

using Kind = SyncAction::Kind;
using SyncComparer::toleranceSeconds;

// Unknown sizes and times become 0, so two unknown values count as unchanged. Remote nanoseconds
// are forced to 0 whatever the entry holds.
SyncSnapshot::Side sideOf(const SyncEntry &entry, bool local)
{
    return {entry.size.value_or(0), entry.modificationTime.value_or(0),
            local ? entry.nanoseconds : 0};
}

Verdict oneSided(const SyncPair &pair, const SyncEntry &entry, bool here,
                 const SyncSnapshot::Entry *before)
{
    const bool folder = entry.kind == SyncEntry::Kind::folder;
    // A folder has no contents of its own to change: its time moves with what it holds.
    const bool changed =
        !folder && (!before || sideOf(entry, here) != (here ? before->local : before->remote));
    const Kind copy = here ? Kind::upload : Kind::download;
    const Kind remove = here ? Kind::deleteLocal : Kind::deleteRemote;
    const QString changedAndGone =
        here ? QStringLiteral("Cambiado aquí y borrado en el servidor desde la última vez")
             : QStringLiteral("Cambiado en el servidor y borrado aquí desde la última vez");
    const auto row = [](Kind kind, const QString &reason = {}) {
        return Verdict{Verdict::What::row, kind, reason};
    };
    // For one-way pairs: upload with `here` true, or download with `here` false, makes this the
    // giving side.
    const bool copiesFromHere =
        pair.direction == SyncDirection::both || (pair.direction == SyncDirection::upload) == here;
    // In both directions a snapshot entry means the other side had it at the last run, so its
    // absence is a deletion and not a new entry here.
    if (copiesFromHere && (pair.direction != SyncDirection::both || !before))
        return row(copy);
    // The other side lacks it, and this is not the side that gives: "Borrar lo que sobra", or
    // nothing; in both directions also when the other side deleted it after the last run.
    if (!pair.deleteExtra)
        return Verdict{};
    if (before && changed)
        return row(Kind::conflict, changedAndGone);
    return row(remove);
}

Verdict bothFiles(const SyncPair &pair, const SyncEntry &local, const SyncEntry &remote,
                  const SyncSnapshot::Entry *before,
                  const std::pair<QByteArray, QByteArray> *digests)
{
    const bool localChanged = !before || sideOf(local, true) != before->local;
    const bool remoteChanged = !before || sideOf(remote, false) != before->remote;
    // Decided before any comparison: untouched sides are equal even if their times lie far apart,
    // and digests are not consulted.
    if (!localChanged && !remoteChanged)
        return Verdict{Verdict::What::equal, Kind::upload, {}};
    const bool sameSize = local.size && remote.size && *local.size == *remote.size;
    const bool timed = local.modificationTime && remote.modificationTime;
    // Positive when the local file is newer; 0 also stands for an unknown time, so `timed` must be
    // asked first.
    const qint64 ahead = timed ? *local.modificationTime - *remote.modificationTime : 0;
    bool same = false;
    // Without a snapshot both flags are true and therefore alike, which leaves size and tolerance
    // to decide. Missing or empty digests do not count as the same contents.
    if (pair.comparison == SyncComparison::contents) {
        same =
            sameSize && digests && !digests->first.isEmpty() && digests->first == digests->second;
    } else {
        // When one side changed since the last run, it differs: a change within the same
        // second and size is still a change, which the tolerance would hide.
        same = (localChanged == remoteChanged) && sameSize && timed &&
               std::abs(ahead) <= toleranceSeconds;
    }
    if (same)
        return Verdict{Verdict::What::equal, Kind::upload, {}};
    const auto row = [](Kind kind, const QString &reason = {}) {
        return Verdict{Verdict::What::row, kind, reason};
    };
    switch (pair.direction) {
    case SyncDirection::upload:
        // A conflict only when the receiving side alone changed; if both did, the direction wins.
        if (before && remoteChanged && !localChanged)
            return row(Kind::conflict,
                       QStringLiteral("Cambiado en el servidor desde la última vez"));
        return row(Kind::upload);
    case SyncDirection::download:
        if (before && localChanged && !remoteChanged)
            return row(Kind::conflict, QStringLiteral("Cambiado aquí desde la última vez"));
        return row(Kind::download);
    case SyncDirection::both:
        break;
    }
    // At least one side changed, or the first test would have returned; if not both, the changed
    // one is copied over the other.
    if (before) {
        if (localChanged && remoteChanged)
            return row(Kind::conflict,
                       QStringLiteral("Cambiado en los dos lados desde la última vez"));
        return row(localChanged ? Kind::upload : Kind::download);
    }
    if (!timed)
        return row(Kind::conflict, QStringLiteral("No se sabe qué lado es más reciente"));
    // No snapshot: the newer side wins, but only beyond the tolerance. A gap of exactly
    // toleranceSeconds is still the same date and ends as a conflict.
    if (ahead > toleranceSeconds)
        return row(Kind::upload);
    if (-ahead > toleranceSeconds)
        return row(Kind::download);
    return row(Kind::conflict,
               sameSize ? QStringLiteral("La misma fecha en los dos lados y distinto contenido")
                        : QStringLiteral("La misma fecha en los dos lados y distinto tamaño"));
}

} // namespace SyncRules
