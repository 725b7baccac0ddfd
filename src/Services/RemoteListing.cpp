#include "RemoteListing.h"

#include "RemotePath.h"

#include <QCollator>
#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <numeric>

namespace RemoteListing {

namespace {

QCollator fileNameCollator()
{
    QLocale locale;
    // Qt's C locale collates byte by byte, without numeric runs; file2 must still sort before
    // file10 when LANG=C, so fall back to a locale ICU knows.
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

} // namespace

bool isLink(const DirEntry &entry)
{
    constexpr quint32 typeMask = 0170000;
    if (entry.permissions && (*entry.permissions & typeMask) != 0)
        return (*entry.permissions & typeMask) == 0120000;
    return entry.longName.startsWith(u'l');
}

bool isDirectory(const DirEntry &entry)
{
    // Some servers send permissions without the file-type bits; the long name still tells.
    if (entry.permissions && (*entry.permissions & 0xF000) == 0x4000)
        return true;
    return entry.longName.startsWith(u'd');
}

QList<RemoteItem> items(const QString &folder, const QList<DirEntry> &entries)
{
    QList<RemoteItem> result;
    result.reserve(entries.size());
    for (const DirEntry &entry : entries) {
        // Names that cannot be joined to the folder, or that a NUL would cut short on the way
        // back to the server (and so pass for another entry), are not entries of this folder.
        if (entry.name == u"." || entry.name == u".." || entry.name.isEmpty() ||
            entry.name.contains(u'/') || entry.name.contains(QChar(0)))
            continue;
        RemoteItem item;
        item.name = entry.name;
        item.path = RemotePath::join(folder, entry.name);
        item.isLink = isLink(entry);
        item.isDirectory = !item.isLink && isDirectory(entry);
        item.size = entry.size;
        if (entry.modificationTime)
            item.modificationDate = QDateTime::fromSecsSinceEpoch(*entry.modificationTime, Qt::UTC);
        result.append(std::move(item));
    }
    return result;
}

void followLinks(SshClient &client, QList<RemoteItem> &items)
{
    // A window of requests at a time, so that a folder of many links neither waits a round
    // trip per link nor floods the server.
    constexpr qsizetype window = 64;
    QList<qsizetype> links;
    for (qsizetype index = 0; index < items.size(); ++index)
        if (items.at(index).isLink)
            links.append(index);
    for (qsizetype start = 0; start < links.size(); start += window) {
        const QList<qsizetype> batch = links.mid(start, window);
        QList<std::pair<Outcome<SshClient::Pending>, Outcome<SshClient::Pending>>> sent;
        for (const qsizetype index : batch)
            sent.append(
                {client.sendStat(items.at(index).path), client.sendReadLink(items.at(index).path)});
        for (qsizetype i = 0; i < batch.size(); ++i) {
            RemoteItem &item = items[batch.at(i)];
            if (sent.at(i).first) {
                const Outcome<DirEntry> target = client.receiveStat(sent.at(i).first.value());
                item.isDirectory = target && isDirectory(target.value());
            }
            if (sent.at(i).second) {
                const Outcome<QString> named = client.receiveLink(sent.at(i).second.value());
                if (named)
                    item.linkTarget = named.value();
            }
        }
    }
}

std::optional<std::pair<QString, QString>> ownerAndGroup(const QString &longName)
{
    // Mode, link count, owner, group, then at least size, date and name.
    const QList<QStringView> fields =
        QStringView(longName).split(u' ', Qt::SkipEmptyParts).mid(0, 5);
    if (fields.size() < 5 || fields.at(0).size() < 10)
        return std::nullopt;
    return std::pair{fields.at(2).toString(), fields.at(3).toString()};
}

void sort(QList<RemoteItem> &items)
{
    const QCollator collator = fileNameCollator();
    // One sort key per name: comparing keys is much cheaper than collating names again for
    // every comparison of a large folder.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(static_cast<size_t>(items.size()));
    for (const RemoteItem &item : items)
        keys.push_back(collator.sortKey(item.name));

    std::vector<qsizetype> order(static_cast<size_t>(items.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const RemoteItem &left = items.at(a);
        const RemoteItem &right = items.at(b);
        if (left.isDirectory != right.isDirectory)
            return left.isDirectory;
        return keys[static_cast<size_t>(a)].compare(keys[static_cast<size_t>(b)]) < 0;
    });

    keys = {};

    // Put in order in place, one cycle of the permutation at a time: a second list would hold
    // the whole listing twice at the moment it is largest.
    for (qsizetype start = 0; start < items.size(); ++start) {
        if (order[size_t(start)] == start)
            continue;
        RemoteItem held = std::move(items[start]);
        qsizetype to = start;
        for (;;) {
            const qsizetype from = order[size_t(to)];
            order[size_t(to)] = to;
            if (from == start) {
                items[to] = std::move(held);
                break;
            }
            items[to] = std::move(items[from]);
            to = from;
        }
    }
}

} // namespace RemoteListing
