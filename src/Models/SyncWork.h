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

    // The rows of `plan` that do something, in the plan's order. A folder the user left out
    // that must be made for a file inside it that goes is made all the same.
    static SyncWork fromPlan(const SyncPlan &plan);

    // A run keeps what it left of its local and remote files by target in one table; local
    // targets are marked ("local:/home/ana/sitio/a.txt"), since the two folders may well have
    // the same absolute path on both machines.
    static QString localTarget(const QString &path);
    static bool isLocalTarget(const QString &target);
    static QString localPathOf(const QString &target);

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
    // Deletions the server or the disk refused, each "ruta: motivo"; the run went on.
    QStringList failures;
    qsizetype uploaded = 0;
    qsizetype downloaded = 0;
    qsizetype deletedRemote = 0;
    qsizetype deletedLocal = 0;

    // The snapshot as it is after the run: what it settled set, what it removed dropped with
    // everything below it.
    void applyTo(SyncSnapshot &snapshot) const;
};
