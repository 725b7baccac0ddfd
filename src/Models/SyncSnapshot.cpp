#include "SyncSnapshot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <limits>

// The file is one object {"snapshot":1,"entries":[…]}, the entries sorted by path, each an
// array [shared, rest, localSize, localTime, localNanoseconds, remoteSize, remoteTime]:
// `shared` characters of the path are those of the entry before (up to one of its "/", so a
// path is never cut inside a character), a folder's `rest` ends in "/", and the numbers left
// out at the end are the usual ones (0, and the remote side the same as the local one). A tree
// of 100,000 files is thus a few MB rather than the tens a list of named objects takes.

namespace {

constexpr qint64 format = 1;

qint64 clamped(quint64 size)
{
    return qint64(std::min<quint64>(size, std::numeric_limits<qint64>::max()));
}

// Qt keeps integers of the JSON text exactly; toInteger gives up on fractions and on numbers
// that only fit a double.
std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const qint64 first = value.toInteger(0);
    if (first != value.toInteger(1))
        return std::nullopt;
    return first;
}

// "css/a.css" after "css/site.css": 4 ("css/").
qsizetype sharedFolders(const QString &before, const QString &path)
{
    const qsizetype limit = std::min(before.size(), path.size());
    qsizetype shared = 0;
    for (qsizetype i = 0; i < limit && before.at(i) == path.at(i); ++i)
        if (path.at(i) == u'/')
            shared = i + 1;
    return shared;
}

} // namespace

QByteArray SyncSnapshot::toJson() const
{
    QStringList paths = entries.keys();
    std::sort(paths.begin(), paths.end());
    QJsonArray list;
    QString before;
    for (const QString &path : std::as_const(paths)) {
        const Entry &entry = entries.value(path);
        const QString written = entry.folder ? path + u'/' : path;
        const qsizetype shared = sharedFolders(before, written);
        QJsonArray row{shared, written.mid(shared)};
        const qint64 values[] = {clamped(entry.local.size), entry.local.time,
                                 entry.local.nanoseconds, clamped(entry.remote.size),
                                 entry.remote.time};
        const qint64 usual[] = {0, 0, 0, clamped(entry.local.size), entry.local.time};
        qsizetype kept = 5;
        while (kept > 0 && values[kept - 1] == usual[kept - 1])
            --kept;
        for (qsizetype i = 0; i < kept; ++i)
            row.append(values[i]);
        list.append(row);
        before = written;
    }
    const QJsonObject object{{QStringLiteral("snapshot"), format},
                             {QStringLiteral("entries"), list}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<SyncSnapshot> SyncSnapshot::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    if (integer(object.value(QStringLiteral("snapshot"))) != format ||
        !object.value(QStringLiteral("entries")).isArray())
        return std::nullopt;
    const QJsonArray list = object.value(QStringLiteral("entries")).toArray();
    SyncSnapshot snapshot;
    snapshot.entries.reserve(list.size());
    QString before;
    for (const QJsonValue value : list) {
        if (!value.isArray())
            return std::nullopt;
        const QJsonArray row = value.toArray();
        if (row.size() < 2 || row.size() > 7 || !row.at(1).isString())
            return std::nullopt;
        const std::optional<qint64> shared = integer(row.at(0));
        if (!shared || *shared < 0 || *shared > before.size())
            return std::nullopt;
        QString path = before.left(*shared) + row.at(1).toString();
        before = path;
        Entry entry;
        entry.folder = path.endsWith(u'/');
        if (entry.folder)
            path.chop(1);
        if (path.isEmpty() || path.startsWith(u'/') || path.endsWith(u'/'))
            return std::nullopt;
        qint64 values[5] = {0, 0, 0, 0, 0};
        for (qsizetype i = 2; i < row.size(); ++i) {
            const std::optional<qint64> number = integer(row.at(i));
            if (!number)
                return std::nullopt;
            values[i - 2] = *number;
        }
        if (row.size() <= 5)
            values[3] = values[0];
        if (row.size() <= 6)
            values[4] = values[1];
        if (values[0] < 0 || values[3] < 0 || values[2] < 0 || values[2] >= 1000000000)
            return std::nullopt;
        entry.local = {quint64(values[0]), values[1], values[2]};
        entry.remote = {quint64(values[3]), values[4], 0};
        snapshot.entries.insert(path, entry);
    }
    return snapshot;
}
