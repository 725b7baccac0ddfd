/*
 * Hashes the fields that equality compares, keeping an absent size or date distinct from zero;
 * dates count by whole seconds.
 */
#include "RemoteItem.h"

#include <QHashFunctions>

size_t qHash(const RemoteItem &item, size_t seed)
{
    return qHashMulti(seed, item.name, item.path, item.isDirectory, item.size.has_value(),
                      item.size.value_or(0), item.modificationDate.has_value(),
                      item.modificationDate ? item.modificationDate->toSecsSinceEpoch() : 0,
                      item.isLink, item.linkTarget);
}
