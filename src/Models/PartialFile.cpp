/*
 * Writes the ranges of a segmented download as text and reads them back, refusing text that breaks
 * their order.
 */
#include "PartialFile.h"

#include <QStringList>

QString PartialFile::wholeText() const
{
    QStringList parts;
    for (const Range &range : whole)
        parts << QString::number(range.begin) + u'-' + QString::number(range.end);
    return parts.join(u',');
}

void PartialFile::setWholeText(const QString &text)
{
    // The old ranges go first, whatever the text holds. "0-10,10-20" gives two ranges, since they
    // may touch; "0-10,5-20" overlaps and leaves none, as does the empty range "7-7".
    whole.clear();
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts)) {
        bool beginRead = false;
        bool endRead = false;
        const quint64 begin = part.section(u'-', 0, 0).toULongLong(&beginRead);
        const quint64 end = part.section(u'-', 1, 1).toULongLong(&endRead);
        // A record that does not read keeps nothing: the ranges are fetched again.
        if (!beginRead || !endRead || end <= begin ||
            (!whole.empty() && begin < whole.back().end)) {
            whole.clear();
            return;
        }
        whole.push_back({begin, end});
    }
}
