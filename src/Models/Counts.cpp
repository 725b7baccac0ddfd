/*
 * Joins a count, formatted by the default QLocale, to its noun with a plain space.
 */
#include "Counts.h"

#include <QLocale>

namespace Counts {

QString grouped(quint64 count)
{
    return QLocale().toString(qulonglong(count));
}

QString of(quint64 count, const QString &one, const QString &many)
{
    return grouped(count) + u' ' + (count == 1 ? one : many);
}

} // namespace Counts
