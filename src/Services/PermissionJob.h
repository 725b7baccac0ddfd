#pragma once

#include "Models/Outcome.h"
#include "Models/PermissionChange.h"
#include "Models/RemoteItem.h"
#include "SshClient.h"

#include <QList>
#include <functional>

class TransferCancel;

// Changes the permissions of remote entries, and of what their folders hold when asked, on the
// connection's thread. A refusal is noted and the job goes on; a lost connection ends it.
// Links are never changed: the server would change what they point to, which may lie anywhere.
namespace PermissionJob {

// Told how many entries have been seen so far, now and then.
using Progress = std::function<void(quint64 entries)>;

Outcome<PermissionReport> run(SshClient &client, const QList<RemoteItem> &items,
                              const PermissionChange &change, const TransferCancel *cancel,
                              const Progress &progress);

} // namespace PermissionJob
