#pragma once

#include "Models/Outcome.h"
#include "Models/SyncEntry.h"

class SshClient;
class SyncExclusions;
class TransferCancel;

// Every entry below a remote folder, many folders read at once (opens and reads sent ahead of
// their answers), so that a tree of hundreds of folders costs a few round trips per level, not
// per folder. Links are listed, never followed. Runs on the connection's I/O thread.
namespace RemoteTreeScan {

// How many folders are being read at once.
constexpr int foldersInFlight = 64;

Outcome<SyncTree> scan(SshClient &client, const QString &top, const SyncExclusions &exclusions,
                       const TransferCancel *cancel = nullptr);

} // namespace RemoteTreeScan
