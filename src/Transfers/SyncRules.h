#pragma once

#include "Models/SyncPlan.h"

#include <QByteArray>
#include <QString>
#include <utility>

// What a pair's direction, its "Borrar lo que sobra" and its snapshot say of one entry that
// neither side skips; SyncComparer walks the trees and settles folders around these answers.
namespace SyncRules {

struct Verdict
{
    enum class What {
        none,  // nothing to do
        equal, // the same on both sides
        row    // `kind`, with `reason` for a conflict
    };
    What what = What::none;
    SyncAction::Kind kind = SyncAction::Kind::upload;
    QString reason;
};

// One side of an entry as the snapshot records it.
SyncSnapshot::Side sideOf(const SyncEntry &entry, bool local);

// An entry (file or folder) on one side only: `here` for the local side. `before` is its
// snapshot entry, absent when it has none or when it lies in a folder new on that side.
Verdict oneSided(const SyncPair &pair, const SyncEntry &entry, bool here,
                 const SyncSnapshot::Entry *before);

// A file on both sides; `digests` (local, remote) where they were computed.
Verdict bothFiles(const SyncPair &pair, const SyncEntry &local, const SyncEntry &remote,
                  const SyncSnapshot::Entry *before,
                  const std::pair<QByteArray, QByteArray> *digests);

} // namespace SyncRules
