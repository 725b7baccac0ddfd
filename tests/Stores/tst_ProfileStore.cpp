#include "Stores/ProfileStore.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTest>

// Runs with its own XDG_CONFIG_HOME, so the settings file is a fresh one.
class tst_ProfileStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstStartIsEmpty();
    void roundTripKeepsOrderAndFields();
    void storesCompactArrayUnderTheKey();
    void damagedValueLoadsEmptyAndIsReplaced_data();
    void damagedValueLoadsEmptyAndIsReplaced();

private:
    static QSettings settings()
    {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorvel"),
                         QStringLiteral("Quorvel"));
    }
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
    const QList<ServerProfile> two{profile(QStringLiteral("beta")),
                                   profile(QStringLiteral("alfa"))};
    {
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

QTEST_GUILESS_MAIN(tst_ProfileStore)
#include "tst_ProfileStore.moc"
