#pragma once

#include "Models/Outcome.h"
#include "Models/SyncEntry.h"

class SyncExclusions;
class TransferCancel;

// Every entry below a local folder, links listed and never followed, with times to the
// nanosecond. Blocking: run it on a worker thread.
namespace LocalTreeScan {

Outcome<SyncTree> scan(const QString &top, const SyncExclusions &exclusions,
                       const TransferCancel *cancel = nullptr);

} // namespace LocalTreeScan
