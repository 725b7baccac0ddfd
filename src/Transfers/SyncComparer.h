#pragma once

#include "Models/SyncPlan.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <utility>

// Compares the two trees of a pair with what its snapshot recorded, and says what a run does
// with each entry that differs. No I/O: the listings and digests come from elsewhere.
namespace SyncComparer {

// Times within this many seconds are the same time: servers that keep whole seconds, or
// even ones (a FAT or exFAT disk).
constexpr qint64 toleranceSeconds = 2;

// SHA-256 of a file on each side, by path; an entry absent was not computed.
using Digests = QHash<QString, std::pair<QByteArray, QByteArray>>; // local, remote

// With SyncComparison::contents: the files on both sides whose contents must be compared
// (both files, same size, not settled by the snapshot).
QStringList needsContents(const SyncPair &pair, const SyncTree &local, const SyncTree &remote,
                          const SyncSnapshot &snapshot);

SyncPlan compare(const SyncPair &pair, const SyncTree &local, const SyncTree &remote,
                 const SyncSnapshot &snapshot, const Digests &digests = {});

} // namespace SyncComparer
