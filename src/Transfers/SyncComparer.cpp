#include "SyncComparer.h"

namespace SyncComparer {

QStringList needsContents(const SyncPair &pair, const SyncTree &local, const SyncTree &remote,
                          const SyncSnapshot &snapshot)
{
    (void)pair;
    (void)local;
    (void)remote;
    (void)snapshot;
    return {};
}

SyncPlan compare(const SyncPair &pair, const SyncTree &local, const SyncTree &remote,
                 const SyncSnapshot &snapshot, const Digests &digests)
{
    (void)local;
    (void)remote;
    (void)digests;
    SyncPlan plan;
    plan.pair = pair;
    plan.snapshot = snapshot;
    return plan;
}

} // namespace SyncComparer
