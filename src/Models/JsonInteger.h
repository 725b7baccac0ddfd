#pragma once

#include <QJsonValue>
#include <optional>

// A whole number of a JSON text, exactly as written. Qt keeps integers of the text exactly;
// toInteger gives up (and so returns its fallback) on fractions and on numbers that only fit a
// double, so two different fallbacks tell those apart.
inline std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const qint64 first = value.toInteger(0);
    if (first != value.toInteger(1))
        return std::nullopt;
    return first;
}
