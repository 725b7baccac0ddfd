#pragma once

#include "Models/SyncPair.h"
#include "Models/SyncSnapshot.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

class QSettings;

// The saved synchronizations of every server, kept as one JSON array under one settings key,
// and the snapshot of each pair in a file of its own (a tree of 100,000 entries is a few MB)
// in `snapshotFolder`. Confined to the GUI thread.
class SyncPairStore final : public QObject
{
    Q_OBJECT

public:
    SyncPairStore(QSettings &settings, QString snapshotFolder, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SyncPairStore)
    ~SyncPairStore() override;

    // ~/.local/share/Quorvel/sync
    static QString defaultSnapshotFolder();

    const QList<SyncPair> &pairs() const { return m_pairs; }
    QList<SyncPair> pairsOf(const QUuid &profileID) const;
    std::optional<SyncPair> find(const QUuid &id) const;
    // Adds the pair, or replaces the one with its id.
    void save(const SyncPair &pair);
    // The pair and its snapshot go.
    void remove(const QUuid &id);
    // Every pair of a saved server that was deleted.
    void removeProfile(const QUuid &profileID);

    // Empty for a pair never run, or whose file does not read.
    SyncSnapshot snapshot(const QUuid &id) const;
    // Of a pair kept here; written whole or not at all. A pair removed meanwhile (while its
    // run ended) keeps none.
    void saveSnapshot(const QUuid &id, const SyncSnapshot &snapshot);

signals:
    void pairsChanged();

private:
    QString snapshotFile(const QUuid &id) const;
    // Writes the pairs to the settings and tells of the change.
    void store();

    QSettings &m_settings;
    const QString m_snapshotFolder;
    QList<SyncPair> m_pairs;
};
