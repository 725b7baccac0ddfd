/*
 * Checks that ProfileStore keeps the list of server profiles in QSettings, as a JSON array under
 * one key, and copes with damaged values, damaged files and failed writes. The tests build a
 * QSettings on the user's file, wrap a ProfileStore around it, save, and compare what load()
 * returns. Where it matters that the data reached the disk, storedOnDisk() reads the file itself,
 * because QSettings objects in one process share a cache. init() empties the settings first, so
 * the tests do not depend on each other's profiles.
 */
#include "Stores/ProfileStore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <unistd.h>

// Runs with its own XDG_CONFIG_HOME, so the settings file is a fresh one.
class tst_ProfileStore : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this before each test and again before each data row.
    void init();
    void firstStartIsEmpty();
    void roundTripKeepsOrderAndFields();
    void storesCompactArrayUnderTheKey();
    void damagedValueLoadsEmptyAndIsReplaced_data();
    void damagedValueLoadsEmptyAndIsReplaced();
    void junkLineInTheFileDoesNotFailSaves();
    void failedWriteDoesNotFailLaterSaves_data();
    void failedWriteDoesNotFailLaterSaves();

private:
    // Has to name the same file as settings() opens; storesCompactArrayUnderTheKey() compares this
    // path with the one QSettings reports.
    static QString settingsFile()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/Quorvel/Quorvel.conf");
    }
    // What the next start of Quorvel would find: the file on disk, not the cache that the
    // settings objects of this process share.
    static QByteArray storedOnDisk()
    {
        QFile file(settingsFile());
        // A file that cannot be opened reads as empty, so the contains() checks on it fail.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // QSettings cannot be copied; returning it works because the object is built directly in the
    // caller's variable.
    static QSettings settings()
    {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorvel"),
                         QStringLiteral("Quorvel"));
    }
    // Derives the fields from the name, so that profiles can be told apart in the raw file: "dos"
    // gives host "dos.example.org" and path "/home/dos".
    static ServerProfile profile(const QString &name)
    {
        ServerProfile p;
        p.name = name;
        p.host = name + QStringLiteral(".example.org");
        p.port = 2200;
        p.username = QStringLiteral("usuario");
        p.initialPath = QStringLiteral("/home/") + name;
        return p;
    }
};

void tst_ProfileStore::init()
{
    QSettings s = settings();
    s.clear();
}

void tst_ProfileStore::firstStartIsEmpty()
{
    QSettings s = settings();
    QVERIFY(ProfileStore(s).load().isEmpty());
}

void tst_ProfileStore::roundTripKeepsOrderAndFields()
{
    // "beta" comes before "alfa" on purpose: a store that sorted by name would fail the
    // comparison.
    const QList<ServerProfile> two{profile(QStringLiteral("beta")),
                                   profile(QStringLiteral("alfa"))};
    {
        // The inner scope destroys this object, and with it writes out anything still unsaved,
        // before the next one is made.
        QSettings s = settings();
        QVERIFY(ProfileStore(s).save(two).ok());
    }
    // A new settings object reads the file again, as the next start of Quorvel would.
    QSettings s = settings();
    QCOMPARE(ProfileStore(s).load(), two);
}

void tst_ProfileStore::storesCompactArrayUnderTheKey()
{
    QSettings s = settings();
    ProfileStore store(s);
    QVERIFY(store.save({}).ok());
    // An empty list is stored as an empty array, not by removing the key.
    QCOMPARE(s.value(QStringLiteral("Quorvel.serverProfiles.v2")).toByteArray(), "[]");
    QVERIFY(store.load().isEmpty());
    QCOMPARE(s.fileName(), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                               QStringLiteral("/Quorvel/Quorvel.conf"));
}

void tst_ProfileStore::damagedValueLoadsEmptyAndIsReplaced_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("not JSON") << QByteArray("{[ not json");
    QTest::newRow("not an array") << QByteArray(R"({"id":"x"})");
    // The first element is complete and only the second lacks its username, yet the expected
    // result is an empty list: one bad element rejects the whole array.
    QTest::newRow("one element lacks username")
        << QByteArray(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"a","host":"h",)"
                      R"("port":22,"username":"u","initialPath":"/"},)"
                      R"({"id":"7F9619FF-8B86-D011-B42D-00C04FC964FF","name":"b","host":"h",)"
                      R"("port":22,"initialPath":"/"}])");
    QTest::newRow("element not an object") << QByteArray("[1]");
}

void tst_ProfileStore::damagedValueLoadsEmptyAndIsReplaced()
{
    QFETCH(QByteArray, stored);
    QSettings s = settings();
    s.setValue(QStringLiteral("Quorvel.serverProfiles.v2"), stored);
    ProfileStore store(s);
    QVERIFY(store.load().isEmpty());
    // Loading leaves the damaged value alone; the next save replaces it.
    QCOMPARE(s.value(QStringLiteral("Quorvel.serverProfiles.v2")).toByteArray(), stored);
    const QList<ServerProfile> one{profile(QStringLiteral("nuevo"))};
    QVERIFY(store.save(one).ok());
    QCOMPARE(store.load(), one);
}

void tst_ProfileStore::junkLineInTheFileDoesNotFailSaves()
{
    // The file is written by hand here, so its folder has to exist first; QSettings is not there
    // to create it.
    QVERIFY(QDir().mkpath(QFileInfo(settingsFile()).absolutePath()));
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // QSettings reports a format error for a line without "=", and a store that took that status
    // for a failed write would refuse the save.
    file.write("[General]\nthis line is not a setting\n");
    file.close();

    QSettings s = settings();
    ProfileStore store(s);
    const QList<ServerProfile> first{profile(QStringLiteral("uno"))};
    QVERIFY(store.save(first).ok());
    QVERIFY(storedOnDisk().contains("uno.example.org"));
    const QList<ServerProfile> second{profile(QStringLiteral("uno")),
                                      profile(QStringLiteral("dos"))};
    QVERIFY(store.save(second).ok());
    // Only the second list contains "dos", so finding its host proves that the second save reached
    // the disk as well.
    QVERIFY(storedOnDisk().contains("dos.example.org"));
    QCOMPARE(store.load(), second);
}

void tst_ProfileStore::failedWriteDoesNotFailLaterSaves_data()
{
    QTest::addColumn<bool>("folderInTheWay");
    // Root writes read-only files anyway; a folder where the file should be stops everybody.
    QTest::newRow("read-only file") << false;
    QTest::newRow("folder in the way") << true;
}

void tst_ProfileStore::failedWriteDoesNotFailLaterSaves()
{
    QFETCH(bool, folderInTheWay);
    // Skips only the read-only row; the folder row works for any user.
    if (!folderInTheWay && ::geteuid() == 0)
        QSKIP("root writes read-only files");
    QVERIFY(QDir().mkpath(QFileInfo(settingsFile()).absolutePath()));
    // init() may have left a settings file behind, and mkdir() below would fail on a name already
    // taken.
    QFile::remove(settingsFile());
    if (folderInTheWay) {
        QVERIFY(QDir().mkdir(settingsFile()));
    } else {
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner));
    }

    // Made only after the obstacle is in place, so the first save meets it.
    QSettings s = settings();
    ProfileStore store(s);
    const Outcome<void> refused = store.save({profile(QStringLiteral("uno"))});
    QVERIFY(!refused);
    QCOMPARE(
        refused.error().description(),
        QStringLiteral("No se pudo guardar la lista de servidores en %1.").arg(settingsFile()));

    // Clears the obstacle by the same route it was set up, leaving the path writable for the
    // second save and for later tests.
    if (folderInTheWay)
        QVERIFY(QDir().rmdir(settingsFile()));
    else
        QVERIFY(QFile::setPermissions(settingsFile(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QList<ServerProfile> two{profile(QStringLiteral("uno")), profile(QStringLiteral("dos"))};
    // The same store and QSettings object are used again: the error from the refused save must not
    // stick to them.
    QVERIFY(store.save(two).ok());
    QVERIFY(storedOnDisk().contains("dos.example.org"));
    QCOMPARE(store.load(), two);
}

QTEST_GUILESS_MAIN(tst_ProfileStore)
#include "tst_ProfileStore.moc"
