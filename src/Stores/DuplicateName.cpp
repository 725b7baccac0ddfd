/*
 * Splits a name into stem and extension, takes off a copy suffix the stem already carries, and
 * counts up from there until a candidate is free.
 */
#include "DuplicateName.h"

#include <QRegularExpression>

namespace {

// Where the extension begins, or the name's length when it has none.
qsizetype extensionStart(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // Covers no dot (-1), a leading dot and a trailing one, and keeps `dot - 1` below from going
    // negative.
    if (dot <= 0 || dot == name.size() - 1)
        return name.size();
    // "a.tar.gz": the archive's two suffixes go together.
    const qsizetype before = name.lastIndexOf(u'.', dot - 1);
    if (before > 0 && name.mid(before, dot - before).compare(u".tar", Qt::CaseInsensitive) == 0)
        return before;
    return dot;
}

} // namespace

namespace DuplicateName {

QString next(const QString &name, bool folder, const QSet<QString> &taken)
{
    const qsizetype split = folder ? name.size() : extensionStart(name);
    QString stem = name.left(split);
    const QString extension = name.mid(split);
    int number = 1;
    static const QRegularExpression copied(QStringLiteral("^(.+) \\(copia(?: (\\d+))?\\)$"));
    // "a (copia 2).pdf" gives stem "a" and number 2; that candidate is the name itself, so the
    // loop moves on to "a (copia 3).pdf".
    if (const QRegularExpressionMatch match = copied.match(stem); match.hasMatch()) {
        stem = match.captured(1);
        number = match.captured(2).isEmpty() ? 1 : match.captured(2).toInt();
    }
    for (;; ++number) {
        const QString candidate =
            number == 1
                ? QStringLiteral("%1 (copia)%2").arg(stem, extension)
                : QStringLiteral("%1 (copia %2)%3").arg(stem, QString::number(number), extension);
        // `name` is checked apart from `taken`, which need not contain it.
        if (!taken.contains(candidate) && candidate != name)
            return candidate;
    }
}

} // namespace DuplicateName
