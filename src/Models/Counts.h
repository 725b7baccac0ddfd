#pragma once

#include <QString>

// Counts as the window writes them: with the thousands grouped as the user's locale groups
// them, and the noun in the singular for exactly one.
namespace Counts {

QString grouped(quint64 count);
// "1 elemento", "0 elementos", "1.204 elementos".
QString of(quint64 count, const QString &one, const QString &many);

} // namespace Counts
