#include "SyncSnapshot.h"

#include "JsonInteger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <limits>

// The file is one object {"snapshot":1,"entries":[…]}, the entries sorted by path, each an
// array [shared, rest, localSize, localTime, localNanoseconds, remoteTime - localTime,
// remoteSize]: `shared` characters of the path are those of the entry before (up to one of its
// "/", so a path is never cut inside a character), a folder's `rest` ends in "/", and the
// numbers left out at the end are the usual ones (0, and the remote size the same as the local
// one). A tree of 100,000 files is thus a few MB rather than the tens a list of named objects
// takes, and it is written here rather than through QJsonArray, which takes ten times longer.

namespace {

constexpr qint64 format = 1;

qint64 clamped(quint64 size)
{
    return qint64(std::min<quint64>(size, std::numeric_limits<qint64>::max()));
}

// Times of either side may be anything a server reports: the difference wraps around rather
// than overflow, and comes back exactly.
qint64 difference(qint64 a, qint64 b)
{
    return qint64(quint64(a) - quint64(b));
}

qint64 sum(qint64 a, qint64 b)
{
    return qint64(quint64(a) + quint64(b));
}

// JSON text of a path: UTF-8, with quotes, backslashes and control characters escaped, and
// UTF-16 surrogates (a name of the server's that is not UTF-8 holds lone ones) as \u escapes,
// which UTF-8 cannot carry.
void appendString(QByteArray &text, QStringView string)
{
    static const char digits[] = "0123456789abcdef";
    const auto escaped = [&](char16_t unit) {
        text += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            text += digits[(unit >> shift) & 0xf];
    };
    text += '"';
    for (const QChar c : string) {
        const char16_t unit = c.unicode();
        if (unit == u'"' || unit == u'\\') {
            text += '\\';
            text += char(unit);
        } else if (unit < 0x20 || c.isSurrogate()) {
            escaped(unit);
        } else if (unit < 0x80) {
            text += char(unit);
        } else {
            text += QStringView(&c, 1).toUtf8();
        }
    }
    text += '"';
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
    QByteArray text;
    text.reserve(paths.size() * 64 + 32);
    text += "{\"snapshot\":" + QByteArray::number(format) + ",\"entries\":[";
    QString before;
    for (const QString &path : std::as_const(paths)) {
        const Entry &entry = entries.value(path);
        const QString written = entry.folder ? path + u'/' : path;
        const qsizetype shared = sharedFolders(before, written);
        if (!before.isEmpty())
            text += ',';
        text += '[' + QByteArray::number(shared) + ',';
        appendString(text, QStringView(written).mid(shared));
        const qint64 values[] = {
            clamped(entry.local.size), entry.local.time, entry.local.nanoseconds,
            difference(entry.remote.time, entry.local.time), clamped(entry.remote.size)};
        const qint64 usual[] = {0, 0, 0, 0, clamped(entry.local.size)};
        qsizetype kept = 5;
        while (kept > 0 && values[kept - 1] == usual[kept - 1])
            --kept;
        for (qsizetype i = 0; i < kept; ++i)
            text += ',' + QByteArray::number(values[i]);
        text += ']';
        before = written;
    }
    return text + "]}";
}

std::optional<SyncSnapshot> SyncSnapshot::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    if (jsonInteger(object.value(QStringLiteral("snapshot"))) != format ||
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
        const std::optional<qint64> shared = jsonInteger(row.at(0));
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
            const std::optional<qint64> number = jsonInteger(row.at(i));
            if (!number)
                return std::nullopt;
            values[i - 2] = *number;
        }
        if (row.size() <= 6)
            values[4] = values[0];
        if (values[0] < 0 || values[4] < 0 || values[2] < 0 || values[2] >= 1000000000)
            return std::nullopt;
        entry.local = {quint64(values[0]), values[1], values[2]};
        entry.remote = {quint64(values[4]), sum(values[1], values[3]), 0};
        snapshot.entries.insert(path, entry);
    }
    return snapshot;
}
