/*
 * Answers two questions about selected remote entries over an open client: what each one is, and
 * how many files and bytes lie in and below them. describe works in passes: it reads the
 * attributes of the whole selection, follows up on links, then looks up owner and group names in
 * one request for all of them. measure walks folders and adds up as it goes. In both, a failed
 * LSTAT discards the partial result and returns an error.
 */
#include "EntryDetails.h"

#include "ServiceError.h"
#include "Services/RemoteTree.h"
#include "Services/TransferCancel.h"

namespace EntryDetails {

namespace {

EntryProperties::Kind kindOf(const DirEntry &entry)
{
    switch (RemoteTree::kindOf(entry)) {
    case RemoteTree::Kind::folder:
        return EntryProperties::Kind::folder;
    case RemoteTree::Kind::file:
        return EntryProperties::Kind::file;
    case RemoteTree::Kind::link:
        return EntryProperties::Kind::link;
    case RemoteTree::Kind::other:
        break;
    }
    return EntryProperties::Kind::other;
}

EntryProperties propertiesOf(const RemoteItem &item, const DirEntry &entry)
{
    EntryProperties properties;
    properties.name = item.name;
    properties.path = item.path();
    properties.kind = kindOf(entry);
    properties.size = entry.size;
    if (entry.modificationTime)
        properties.modificationDate =
            QDateTime::fromSecsSinceEpoch(*entry.modificationTime, Qt::UTC);
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky: 0100644
    // becomes 0644.
    if (entry.permissions)
        properties.permissions = *entry.permissions & 07777;
    properties.owner = entry.owner;
    properties.group = entry.group;
    return properties;
}

// Keeps each id once, in order of first appearance; an entry without an id adds nothing.
void addUnique(QList<quint32> &ids, std::optional<quint32> id)
{
    if (id && !ids.contains(*id))
        ids.append(*id);
}

} // namespace

Outcome<QList<EntryProperties>> describe(SshClient &client, const QList<RemoteItem> &items)
{
    // Every entry's LSTAT goes out before the first answer is read: a large selection costs
    // one round trip, not one per entry.
    QList<Outcome<SshClient::Pending>> sent;
    sent.reserve(items.size());
    for (const RemoteItem &item : items)
        sent.append(client.sendLinkStat(item.path()));
    QList<EntryProperties> described;
    described.reserve(items.size());
    std::optional<Error> failure;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // A request that was not sent has no answer to read. The loop still goes on after a
        // failure, so that the answers to the other requests are taken off the connection;
        // value_or keeps the first error.
        if (!sent.at(i)) {
            failure = failure.value_or(sent.at(i).error());
            continue;
        }
        const Outcome<DirEntry> entry = client.receiveStat(sent.at(i).value());
        if (!entry) {
            failure = failure.value_or(entry.error());
            continue;
        }
        described.append(propertiesOf(items.at(i), entry.value()));
    }
    if (failure)
        return *failure;

    QList<quint32> owners;
    QList<quint32> groups;
    for (EntryProperties &properties : described) {
        addUnique(owners, properties.owner);
        addUnique(groups, properties.group);
        // Only links need the further requests below, and these run one by one, so each link adds
        // its own round trips.
        if (properties.kind != EntryProperties::Kind::link)
            continue;
        if (const Outcome<QString> target = client.readLink(properties.path); target)
            properties.linkTarget = target.value();
        // A link whose target is gone is still a link: it just leads nowhere.
        if (const Outcome<DirEntry> target = client.stat(properties.path); target)
            properties.linksToFolder =
                RemoteTree::kindOf(target.value()) == RemoteTree::Kind::folder;
    }
    // Asked once with distinct ids: a hundred entries of one owner put a single id in the list.
    const OwnerNames names = client.namesOf(owners, groups);
    for (EntryProperties &properties : described) {
        if (properties.owner)
            if (const auto it = names.users.find(*properties.owner); it != names.users.end())
                properties.ownerName = it->second;
        if (properties.group)
            if (const auto it = names.groups.find(*properties.group); it != names.groups.end())
                properties.groupName = it->second;
    }
    return described;
}

Outcome<FolderSize> measure(SshClient &client, const QList<RemoteItem> &items,
                            const TransferCancel *cancel)
{
    FolderSize size;
    const auto count = [&](const DirEntry &entry, RemoteTree::Kind kind) {
        if (kind != RemoteTree::Kind::file)
            return;
        ++size.files;
        // A file whose size the server left out still counts as a file, with 0 bytes.
        size.bytes += entry.size.value_or(0);
    };
    for (const RemoteItem &item : items) {
        if (cancel && cancel->isCancelled())
            return ServiceError::cancelled();
        // Not followed, so a selected link to a folder is neither walked nor counted.
        const Outcome<DirEntry> top = client.linkStat(item.path());
        if (!top)
            return top.error();
        const RemoteTree::Kind kind = RemoteTree::kindOf(top.value());
        if (kind != RemoteTree::Kind::folder) {
            count(top.value(), kind);
            continue;
        }
        const Outcome<void> walked =
            RemoteTree::walk(client, item.path(),
                             [&](const QString &, const DirEntry &entry, RemoteTree::Kind inner,
                                 bool) -> Outcome<bool> {
                                 // Asked again at each entry, as a single folder may take a long
                                 // walk; the error ends it and comes back through walked.
                                 if (cancel && cancel->isCancelled())
                                     return ServiceError::cancelled();
                                 count(entry, inner);
                                 return true;
                             });
        if (!walked)
            return walked.error();
    }
    return size;
}

} // namespace EntryDetails
