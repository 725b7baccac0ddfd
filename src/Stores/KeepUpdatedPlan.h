#pragma once

#include "Models/SyncPlan.h"

#include <QHash>
#include <QStringList>
#include <optional>

// What "Mantener actualizado" sends of a pair, as a plan a tab runs without a preview. Nothing
// it sends overwrites or deletes a server's file unlike the one the pair last left there: the
// server's side of each row is the snapshot's, so that the run leaves a file someone else
// changed alone and reports it. No I/O.
namespace KeepUpdatedPlan {

// `paths` and every folder they are in, to look at on the disk before `ofChanges`.
QStringList withFolders(const QStringList &paths);

// The rows for local paths that changed and settled, from what the disk showed of them and of
// their folders (`found`, absent: not there): a file new or changed since the snapshot goes
// up, with the folders the server lacks; a folder new with it; a path gone is deleted on the
// server only with the pair's "Borrar lo que sobra" and only when the snapshot knew it (a
// folder's contents then go with it, not as rows of their own); links are skipped, and so is
// anything below a folder that is gone or became a link. The pair's exclusions apply.
SyncPlan ofChanges(const SyncPair &pair, const SyncSnapshot &snapshot, const QStringList &paths,
                   const QHash<QString, std::optional<SyncEntry>> &found);

// A comparison's plan (upload direction) cut to what may go without the user: uploads of
// files the server lacks or holds as the snapshot recorded, folders, and deletions (with
// "Borrar lo que sobra") of what the snapshot recorded as it still is. Every other file that
// differs is named in `leftAlone`: conflicts, and files changed on the server since.
SyncPlan unattended(const SyncPlan &compared, QStringList &leftAlone);

} // namespace KeepUpdatedPlan
