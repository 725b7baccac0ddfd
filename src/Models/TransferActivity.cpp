/*
 * Hashes a transfer activity; ones that differ only in file counts or `preparing` share a hash.
 */
#include "TransferActivity.h"

#include <QHashFunctions>

size_t qHash(const TransferActivity &activity, size_t seed)
{
    // An unknown total feeds false and 0, a known total of 0 feeds true and 0.
    return qHashMulti(seed, activity.id, activity.name, activity.direction, activity.completedBytes,
                      activity.totalBytes.has_value(), activity.totalBytes.value_or(0));
}
