#pragma once

#include "SyncPlan.h"
#include "SyncSnapshot.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// What a run of a pair carries out: the rows of the preview the user let go, each with its
// settled kind in `kind` (never a conflict) and, in `local` and `remote`, the sides as the
// comparison saw them. A target that no longer looks like that when the run reaches it was
// changed by someone else meanwhile and is left alone.
struct SyncWork final
{
    QString localFolder;
    QString remoteFolder;
    QList<SyncAction> actions;
    bool keepTimes = true;

    friend bool operator==(const SyncWork &, const SyncWork &) = default;
};

// What a run did, for the pair's snapshot and the status line.
struct SyncResult final
{
    // Each path the run copied, with both sides as they are now: the remote as the server
    // reports it after the write.
    QHash<QString, SyncSnapshot::Entry> settled;
    QStringList removed; // paths deleted, on either side: dropped from the snapshot
    // Targets found changed since the comparison: left as they were, shown as conflicts.
    QStringList conflicts;
    // Sources that changed while they were sent: sent again by the next run.
    QStringList changedWhileRunning;
    qsizetype uploaded = 0;
    qsizetype downloaded = 0;
    qsizetype deletedRemote = 0;
    qsizetype deletedLocal = 0;
};
