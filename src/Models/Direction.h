/*
 * Names the two ways a transfer can go and makes them usable as QHash keys.
 */
#pragma once

#include <QHashFunctions>

enum class Direction { upload, download };

inline size_t qHash(Direction direction, size_t seed = 0)
{
    return qHash(static_cast<int>(direction), seed);
}
