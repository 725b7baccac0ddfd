/*
 * Checks that sync pairs and their snapshots are kept in two separate places: the pairs as one
 * JSON array in a settings value, the snapshots as one file per pair in a folder. Most tests
 * change a store and read it back, either from the same object or from a second one built over the
 * same settings and folder, which stands for the next start. Both places are shared by the tests,
 * so init() has to empty them first. The count of change signals and of files in the folder shows
 * what an operation did or left alone.
 */
#include "Models/Identifier.h"
#include "Stores/SyncPairStore.h"
#include "Support/ModelFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Runs with its own XDG folders, so the settings file and the snapshot folder are fresh ones.
class tst_SyncPairStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void pairsComeBackAtTheNextStart();
    void savingAgainReplacesInPlace();
    void aPairThatDoesNotReadCostsOnlyItself();
    void snapshotsKeptOnePerPair();
    void removingDropsTheSnapshot();
    void removingAServerDropsItsPairs();
    void deletingASavedServerDropsItsPairs();

private:
    // QSettings can be neither copied nor moved, so this has to return the temporary itself, which
    // C++17 builds directly in the caller's variable.
    static QSettings settings()
    {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorvel"),
                         QStringLiteral("Quorvel"));
    }
    // Each call draws a new id, so two pairs with the same name are still different pairs. The
    // folders are only text and are not created on disk.
    static SyncPair pairOf(const QUuid &profile, const QString &name)
    {
        SyncPair pair;
        pair.id = QUuid::createUuid();
        pair.profileID = profile;
        pair.localFolder = QStringLiteral("/home/ana/") + name;
        pair.remoteFolder = QStringLiteral("/var/www/") + name;
        pair.exclusions = {QStringLiteral("*.tmp")};
        return pair;
    }
    static SyncSnapshot snapshotOf(const QString &path)
    {
        SyncSnapshot snapshot;
        // The two halves of the entry differ, so mixing them up on the way to disk or back would
        // fail the comparison.
        snapshot.entries.insert(path, {false, {3, 100, 5}, {3, 160, 0}});
        return snapshot;
    }
    // The files in the snapshot folder, hidden ones included.
    static QStringList filesIn(const QString &folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden);
    }

    QTemporaryDir m_folder;
};

// QTest calls this before each test. m_folder lives as long as the test object, so files of one
// test would otherwise be counted by the next. The folder itself goes too, so each test starts
// without one.
void tst_SyncPairStore::init()
{
    QSettings s = settings();
    s.clear();
    s.sync();
    QDir(m_folder.path()).removeRecursively();
}

void tst_SyncPairStore::pairsComeBackAtTheNextStart()
{
    const QUuid server = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    SyncPair site = pairOf(server, "sitio");
    // Only this pair gets a last run, so a set time and an unset one both make the round trip.
    site.lastRun = QDateTime::fromSecsSinceEpoch(1798581481, Qt::UTC);
    const SyncPair photos = pairOf(other, "fotos");
    const SyncPair blog = pairOf(server, "blog");
    {
        // The block destroys the store and then its settings, which writes pending values out,
        // before the second store reads them.
        QSettings s = settings();
        SyncPairStore store(s, m_folder.path());
        QSignalSpy changed(&store, &SyncPairStore::pairsChanged);
        store.save(site);
        store.save(photos);
        store.save(blog);
        QCOMPARE(changed.count(), 3);
    }
    QSettings s = settings();
    SyncPairStore store(s, m_folder.path());
    QCOMPARE(store.pairs(), (QList<SyncPair>{site, photos, blog}));
    // The other server's pair was saved between these two, so this checks both the filter and that
    // the saved order is kept.
    QCOMPARE(store.pairsOf(server), (QList<SyncPair>{site, blog}));
    QCOMPARE(store.find(photos.id), std::optional<SyncPair>(photos));
    QVERIFY(!store.find(QUuid::createUuid()));
    QVERIFY(s.value("syncPairs").toByteArray().startsWith("[{"));
}

void tst_SyncPairStore::savingAgainReplacesInPlace()
{
    QSettings s = settings();
    SyncPairStore store(s, m_folder.path());
    const QUuid server = QUuid::createUuid();
    SyncPair first = pairOf(server, "a");
    const SyncPair second = pairOf(server, "b");
    store.save(first);
    store.save(second);
    first.direction = SyncDirection::both;
    first.deleteExtra = true;
    store.save(first);
    // The third save carries the id of `first`, so the list still has two pairs, with the changed
    // one in its old place.
    QCOMPARE(store.pairs(), (QList<SyncPair>{first, second}));
    // QSettings objects on the same file within one process see each other's changes at once, so
    // no sync() is needed here.
    QSettings again = settings();
    QCOMPARE(SyncPairStore(again, m_folder.path()).pairs(), (QList<SyncPair>{first, second}));
}

void tst_SyncPairStore::aPairThatDoesNotReadCostsOnlyItself()
{
    const SyncPair kept = pairOf(QUuid::createUuid(), "sitio");
    QSettings s = settings();
    // Three elements: an object whose id is not a UUID, a good pair, and a bare number. Only the
    // middle one may come back.
    s.setValue("syncPairs", QByteArray("[{\"id\":\"no\"},") +
                                QJsonDocument(kept.toJson()).toJson(QJsonDocument::Compact) +
                                ",7]");
    SyncPairStore store(s, m_folder.path());
    QCOMPARE(store.pairs(), QList<SyncPair>{kept});

    // When the whole value does not parse there is no element to save, and the list is simply
    // empty.
    s.setValue("syncPairs", QByteArray("not json"));
    QVERIFY(SyncPairStore(s, m_folder.path()).pairs().isEmpty());
}

void tst_SyncPairStore::snapshotsKeptOnePerPair()
{
    QSettings s = settings();
    SyncPairStore store(s, m_folder.path());
    const SyncPair a = pairOf(QUuid::createUuid(), "a");
    const SyncPair b = pairOf(QUuid::createUuid(), "b");
    store.save(a);
    store.save(b);
    QCOMPARE(store.snapshot(a.id), SyncSnapshot{});
    store.saveSnapshot(a.id, snapshotOf("a.txt"));
    store.saveSnapshot(b.id, snapshotOf("b.txt"));
    // The second snapshot for `a` replaces the first, so three saves leave two files.
    store.saveSnapshot(a.id, snapshotOf("a2.txt"));
    QCOMPARE(store.snapshot(a.id), snapshotOf("a2.txt"));
    QCOMPARE(store.snapshot(b.id), snapshotOf("b.txt"));
    // Nothing half written or set aside is left beside them.
    QCOMPARE(filesIn(m_folder.path()).size(), 2);

    // A snapshot that does not read counts as none, so nothing is taken as in step.
    QFile damaged(m_folder.path() + u'/' + Identifier::toText(a.id) + QStringLiteral(".json"));
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{\"snapshot\":1,\"entries\":[[0,");
    damaged.close();
    QCOMPARE(store.snapshot(a.id), SyncSnapshot{});
    QCOMPARE(store.snapshot(b.id), snapshotOf("b.txt"));

    // A pair removed while its run went on keeps no snapshot.
    const QUuid gone = QUuid::createUuid();
    // This id was never saved as a pair, so its snapshot is dropped. The count stays at 2 because
    // the damaged file of `a` is still there.
    store.saveSnapshot(gone, snapshotOf("x"));
    QCOMPARE(filesIn(m_folder.path()).size(), 2);
}

void tst_SyncPairStore::removingDropsTheSnapshot()
{
    QSettings s = settings();
    SyncPairStore store(s, m_folder.path());
    const SyncPair a = pairOf(QUuid::createUuid(), "a");
    const SyncPair b = pairOf(QUuid::createUuid(), "b");
    store.save(a);
    store.save(b);
    store.saveSnapshot(a.id, snapshotOf("a.txt"));
    store.saveSnapshot(b.id, snapshotOf("b.txt"));
    QSignalSpy changed(&store, &SyncPairStore::pairsChanged);
    store.remove(a.id);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(store.pairs(), QList<SyncPair>{b});
    QCOMPARE(store.snapshot(a.id), SyncSnapshot{});
    QCOMPARE(store.snapshot(b.id), snapshotOf("b.txt"));
    QCOMPARE(filesIn(m_folder.path()).size(), 1);
    // Removing an id that is no longer known changes nothing and so sends no signal.
    store.remove(a.id);
    QCOMPARE(changed.count(), 1);
    QSettings again = settings();
    QCOMPARE(SyncPairStore(again, m_folder.path()).pairs(), QList<SyncPair>{b});
}

void tst_SyncPairStore::removingAServerDropsItsPairs()
{
    QSettings s = settings();
    SyncPairStore store(s, m_folder.path());
    const QUuid server = QUuid::createUuid();
    const SyncPair a = pairOf(server, "a");
    const SyncPair other = pairOf(QUuid::createUuid(), "b");
    const SyncPair c = pairOf(server, "c");
    // The other server's pair sits between the two that go, so the removal has to pick by owner
    // and not by position.
    for (const SyncPair &pair : {a, other, c}) {
        store.save(pair);
        store.saveSnapshot(pair.id, snapshotOf(pair.localFolder.section(u'/', -1)));
    }
    QSignalSpy changed(&store, &SyncPairStore::pairsChanged);
    store.removeProfile(server);
    // Two pairs went, yet listeners are told once for the whole removal.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(store.pairs(), QList<SyncPair>{other});
    QCOMPARE(filesIn(m_folder.path()).size(), 1);
    QCOMPARE(store.snapshot(other.id), snapshotOf(QStringLiteral("b")));
    store.removeProfile(server);
    QCOMPARE(changed.count(), 1);
}

void tst_SyncPairStore::deletingASavedServerDropsItsPairs()
{
    ModelFixture f;
    TabModel &model = f.start();
    ServerProfile server;
    server.name = QStringLiteral("web");
    server.host = QStringLiteral("web.example.org");
    server.username = QStringLiteral("ana");
    model.save(server, QStringLiteral("clave"));
    SyncPairStore &pairs = f.app->syncPairs();
    // This pair belongs to a profile the model never saved. It must survive, so deleting a server
    // may not sweep out pairs just because their server is unknown.
    const SyncPair kept = pairOf(QUuid::createUuid(), "otro");
    pairs.save(pairOf(server.id, "sitio"));
    pairs.save(kept);
    model.deleteProfile(server);
    QCOMPARE(pairs.pairs(), QList<SyncPair>{kept});
}

QTEST_GUILESS_MAIN(tst_SyncPairStore)
#include "tst_SyncPairStore.moc"
