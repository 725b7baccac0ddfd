/*
 * Keeps the pairs in memory, loaded once from the settings by the constructor, and writes the
 * whole list back after each change. save, remove and removeProfile alter the list and then call
 * store, which writes the settings and emits pairsChanged. Snapshots live outside the settings,
 * one file per pair id, and are read from disk on each request.
 */
#include "SyncPairStore.h"

#include "Models/Identifier.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace {

QString settingsKey()
{
    return QStringLiteral("syncPairs");
}

} // namespace

SyncPairStore::SyncPairStore(QSettings &settings, QString snapshotFolder, QObject *parent)
    : QObject(parent), m_settings(settings), m_snapshotFolder(std::move(snapshotFolder))
{
    // A missing setting gives empty bytes, which parse to a null document with an empty array, so
    // the store starts without pairs.
    const QJsonDocument stored =
        QJsonDocument::fromJson(m_settings.value(settingsKey()).toByteArray());
    // A pair that no longer reads (written by a later version, or damaged) costs only itself.
    for (const QJsonValue value : stored.array())
        if (const auto pair = SyncPair::fromJson(value.toObject()))
            m_pairs << *pair;
}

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
    // Replacing in place keeps the pair's position in the list; a new one goes last.
    const auto same = std::find_if(m_pairs.begin(), m_pairs.end(),
                                   [&](const SyncPair &kept) { return kept.id == pair.id; });
    if (same == m_pairs.end())
        m_pairs << pair;
    else
        *same = pair;
    store();
}

void SyncPairStore::remove(const QUuid &id)
{
    // An unknown id writes nothing and emits nothing.
    if (m_pairs.removeIf([&](const SyncPair &pair) { return pair.id == id; }) == 0)
        return;
    // Deleted before store() emits, so a slot that asks for this snapshot already gets the empty
    // one.
    QFile::remove(snapshotFile(id));
    store();
}

void SyncPairStore::removeProfile(const QUuid &profileID)
{
    // The ids are gathered before the pairs go, because they name the snapshot files to delete.
    QList<QUuid> gone;
    for (const SyncPair &pair : std::as_const(m_pairs))
        if (pair.profileID == profileID)
            gone << pair.id;
    if (gone.isEmpty())
        return;
    m_pairs.removeIf([&](const SyncPair &pair) { return pair.profileID == profileID; });
    for (const QUuid &id : std::as_const(gone))
        QFile::remove(snapshotFile(id));
    store();
}

SyncSnapshot SyncPairStore::snapshot(const QUuid &id) const
{
    QFile file(snapshotFile(id));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A damaged snapshot only means the next comparison is a first one: nothing is deleted
    // or taken as in step on its word.
    return SyncSnapshot::fromJson(file.readAll()).value_or(SyncSnapshot{});
}

void SyncPairStore::saveSnapshot(const QUuid &id, const SyncSnapshot &snapshot)
{
    if (!find(id))
        return;
    QDir().mkpath(m_snapshotFolder);
    // Written beside and renamed over the old one: a crash midway leaves the old snapshot, not
    // half of a new one.
    QSaveFile file(snapshotFile(id));
    // If the file cannot be opened, the old snapshot stays in place.
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(snapshot.toJson());
    // The new contents take the file's name only here; after a failed write, commit discards them
    // and the old file remains.
    file.commit();
}

QString SyncPairStore::snapshotFile(const QUuid &id) const
{
    return m_snapshotFolder + u'/' + Identifier::toText(id) + QStringLiteral(".json");
}

void SyncPairStore::store()
{
    QByteArray text = "[";
    for (const SyncPair &pair : std::as_const(m_pairs)) {
        // Anything longer than the opening bracket means a pair came before, so commas fall only
        // between pairs: none gives "[]", two give "[{...},{...}]".
        if (text.size() > 1)
            text += ',';
        text += QJsonDocument(pair.toJson()).toJson(QJsonDocument::Compact);
    }
    m_settings.setValue(settingsKey(), text + ']');
    // Synced before the signal, so slots run after the settings have been written out.
    m_settings.sync();
    emit pairsChanged();
}
