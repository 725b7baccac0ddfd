#pragma once

#include "Models/Outcome.h"
#include "Models/SyncEntry.h"
#include "Models/SyncSnapshot.h"
#include "Services/SshClient.h"

#include <QString>
#include <optional>

// Whether an entry of a synchronized folder still looks as the comparison saw it, on either
// side: what lets a run leave alone what someone changed meanwhile.
namespace SyncTargetCheck {

// The local entry at `path`, links not followed; absent when there is none.
std::optional<SyncEntry> localEntry(const QString &path);
// The same entry as the remote listing describes it (an LSTAT's answer).
SyncEntry remoteEntry(const DirEntry &entry);

// Kind, size and time as `expected` has them; absent must still be absent. The local side
// compares below the second too where the comparison knew it.
bool sameLocal(const std::optional<SyncEntry> &expected, const std::optional<SyncEntry> &found);
// An answer that is neither the entry nor "no such file" (a refusal to look) is no match.
bool sameRemote(const std::optional<SyncEntry> &expected, const Outcome<DirEntry> &found);

// Whether the folder of `relative` inside `root` is still that folder, reached without a link
// that appeared meanwhile: a download never writes outside the pair's folder.
bool parentInside(const QString &root, const QString &relative);

SyncSnapshot::Side sideOf(const SyncEntry &entry);

} // namespace SyncTargetCheck
