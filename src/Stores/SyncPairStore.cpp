#include "SyncPairStore.h"

#include <QSettings>
#include <QStandardPaths>

SyncPairStore::SyncPairStore(QSettings &settings, QString snapshotFolder, QObject *parent)
    : QObject(parent), m_settings(settings), m_snapshotFolder(std::move(snapshotFolder))
{}

SyncPairStore::~SyncPairStore() = default;

QString SyncPairStore::defaultSnapshotFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorvel/sync");
}

QList<SyncPair> SyncPairStore::pairsOf(const QUuid &profileID) const
{
    QList<SyncPair> found;
    for (const SyncPair &pair : m_pairs)
        if (pair.profileID == profileID)
            found << pair;
    return found;
}

std::optional<SyncPair> SyncPairStore::find(const QUuid &id) const
{
    for (const SyncPair &pair : m_pairs)
        if (pair.id == id)
            return pair;
    return std::nullopt;
}

void SyncPairStore::save(const SyncPair &pair)
{
    (void)pair;
}

void SyncPairStore::remove(const QUuid &id)
{
    (void)id;
}

void SyncPairStore::removeProfile(const QUuid &profileID)
{
    (void)profileID;
}

SyncSnapshot SyncPairStore::snapshot(const QUuid &id) const
{
    (void)id;
    return {};
}

void SyncPairStore::saveSnapshot(const QUuid &id, const SyncSnapshot &snapshot)
{
    (void)id;
    (void)snapshot;
}
