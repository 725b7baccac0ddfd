#include "RemoteListing.h"

#include "RemotePath.h"
#include "ServerPrompts.h"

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

// Every item of a listing shares its folder, spelt as RemotePath::join spells the paths.
RemoteItem::Folder folderOf(const QString &path)
{
    return RemoteItem::Folder(RemotePath::join(path, QString()));
}

std::optional<RemoteItem> itemOf(const RemoteItem::Folder &folder, DirEntry entry)
{
    // Names that cannot be joined to the folder, or that a NUL would cut short on the way
    // back to the server (and so pass for another entry), are not entries of this folder.
    if (entry.name.isEmpty() || !RemotePath::isEntryName(entry.name))
        return std::nullopt;
    // A link is a folder by its long name until its target says otherwise (followLinks).
    const bool link = isLink(entry);
    const bool folderEntry = isDirectory(entry);
    RemoteItem item = RemoteItem::inFolder(folder, std::move(entry.name));
    item.isLink = link;
    item.isDirectory = folderEntry;
    item.setSize(entry.size);
    if (entry.modificationTime)
        item.setModificationDate(QDateTime::fromSecsSinceEpoch(*entry.modificationTime, Qt::UTC));
    return item;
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

Outcome<QList<RemoteItem>> read(SshClient &client, const QString &folder)
{
    const RemoteItem::Folder shared = folderOf(folder);
    QList<RemoteItem> result;
    const Outcome<void> listed = client.readFolder(folder, [&](DirEntry &&entry) {
        if (std::optional<RemoteItem> made = itemOf(shared, std::move(entry)))
            result.append(std::move(*made));
    });
    if (!listed)
        return listed.error();
    return result;
}

QList<RemoteItem> items(const QString &folder, const QList<DirEntry> &entries)
{
    const RemoteItem::Folder shared = folderOf(folder);
    QList<RemoteItem> result;
    result.reserve(entries.size());
    for (const DirEntry &entry : entries)
        if (std::optional<RemoteItem> made = itemOf(shared, entry))
            result.append(std::move(*made));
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
        for (const qsizetype index : batch) {
            const QString path = items.at(index).path();
            sent.append({client.sendStat(path), client.sendReadLink(path)});
        }
        for (qsizetype i = 0; i < batch.size(); ++i) {
            RemoteItem &item = items[batch.at(i)];
            // A target that cannot be read leaves what the link's long name said.
            if (sent.at(i).first) {
                const Outcome<DirEntry> target = client.receiveStat(sent.at(i).first.value());
                if (target)
                    item.isDirectory = isDirectory(target.value());
            }
            if (sent.at(i).second) {
                const Outcome<QString> named = client.receiveLink(sent.at(i).second.value());
                if (named)
                    item.setLinkTarget(named.value());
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
    // Shown as the server wrote them, but on one line and without escapes or overrides.
    const auto name = [](QStringView field) {
        return ServerPrompts::shown(field.toString(), 64, ServerPrompts::Lines::joined);
    };
    return std::pair{name(fields.at(2)), name(fields.at(3))};
}

void sort(QList<RemoteItem> &items)
{
    const QCollator collator = fileNameCollator();
    const qsizetype count = items.size();
    std::vector<quint32> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    const auto at = [&order](qsizetype index) { return order.begin() + index; };

    // Runs of a few thousand names are put in order by their sort keys, which compare much
    // faster than collating the names again for every comparison; the runs are then merged by
    // collating names, a few comparisons per entry. Keys for the whole of a large folder at
    // once would be the largest thing held at the sort.
    constexpr qsizetype run = 4096;
    for (qsizetype start = 0; start < count; start += run) {
        const qsizetype end = std::min(count, start + run);
        std::vector<QCollatorSortKey> keys;
        keys.reserve(static_cast<size_t>(end - start));
        for (qsizetype index = start; index < end; ++index)
            keys.push_back(collator.sortKey(items.at(index).name));
        std::stable_sort(at(start), at(end), [&](quint32 a, quint32 b) {
            const RemoteItem &left = items.at(a);
            const RemoteItem &right = items.at(b);
            if (left.isDirectory != right.isDirectory)
                return left.isDirectory;
            return keys[size_t(a - start)].compare(keys[size_t(b - start)]) < 0;
        });
    }
    // Merging keeps the order of names that compare equal, as the runs' sort does.
    const auto before = [&](quint32 a, quint32 b) {
        const RemoteItem &left = items.at(a);
        const RemoteItem &right = items.at(b);
        if (left.isDirectory != right.isDirectory)
            return left.isDirectory;
        return collator.compare(left.name, right.name) < 0;
    };
    for (qsizetype width = run; width < count; width *= 2)
        for (qsizetype start = 0; start + width < count; start += 2 * width)
            std::inplace_merge(at(start), at(start + width), at(std::min(count, start + 2 * width)),
                               before);

    // Put in order in place, one cycle of the permutation at a time: a second list would hold
    // the whole listing twice at the moment it is largest.
    for (qsizetype start = 0; start < count; ++start) {
        if (order[size_t(start)] == start)
            continue;
        RemoteItem held = std::move(items[start]);
        qsizetype to = start;
        for (;;) {
            const qsizetype from = order[size_t(to)];
            order[size_t(to)] = quint32(to);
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
