#include "Models/SyncPair.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

class tst_SyncPair : public QObject
{
    Q_OBJECT

private slots:
    void keepsEveryFieldThroughJson();
    void decode_data();
    void decode();
    void title_data();
    void title();
};

namespace {

QJsonObject objectWith(const char *key, const QJsonValue &value)
{
    QJsonObject object{{"id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                       {"profileID", "0E984725-C51C-4BF4-9960-E1C80E27ABA0"},
                       {"localFolder", "/home/ana/sitio"},
                       {"remoteFolder", "/var/www/sitio"},
                       {"direction", "both"},
                       {"comparison", "contents"},
                       {"exclusions", QJsonArray{"*.tmp", ".git/"}},
                       {"deleteExtra", true},
                       {"keepUpdated", false},
                       {"lastRun", "2027-01-03T21:58:01.250Z"}};
    if (value.isUndefined())
        object.remove(QLatin1String(key));
    else
        object.insert(QLatin1String(key), value);
    return object;
}

} // namespace

void tst_SyncPair::keepsEveryFieldThroughJson()
{
    SyncPair pair;
    pair.id = QUuid::createUuid();
    pair.profileID = QUuid::createUuid();
    pair.localFolder = QStringLiteral("/home/ana/fotos ñ");
    pair.remoteFolder = QStringLiteral("/srv/fotos \"2026\"");
    pair.direction = SyncDirection::download;
    pair.comparison = SyncComparison::contents;
    pair.exclusions = {QStringLiteral("*.tmp"), QStringLiteral("node_modules/"),
                       QStringLiteral("docs/*.pdf")};
    pair.deleteExtra = true;
    pair.keepUpdated = true;
    pair.lastRun = QDateTime::fromMSecsSinceEpoch(1798581481250, Qt::UTC);
    // Through the bytes the settings keep, as the store writes them.
    const QByteArray text = QJsonDocument(pair.toJson()).toJson(QJsonDocument::Compact);
    const auto back = SyncPair::fromJson(QJsonDocument::fromJson(text).object());
    QVERIFY(back);
    QCOMPARE(*back, pair);
    QCOMPARE(back->lastRun->toMSecsSinceEpoch(), 1798581481250);

    SyncPair never = pair;
    never.lastRun.reset();
    never.exclusions.clear();
    const auto neverBack = SyncPair::fromJson(never.toJson());
    QVERIFY(neverBack);
    QCOMPARE(*neverBack, never);
}

void tst_SyncPair::decode_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<bool>("decodes");

    QTest::newRow("complete") << objectWith("name", QJsonValue::Undefined) << true;
    for (const char *key : {"id", "profileID", "localFolder", "remoteFolder"})
        QTest::addRow("missing %s", key) << objectWith(key, QJsonValue::Undefined) << false;
    for (const char *key :
         {"direction", "comparison", "exclusions", "deleteExtra", "keepUpdated", "lastRun"})
        QTest::addRow("missing %s takes its default", key)
            << objectWith(key, QJsonValue::Undefined) << true;
    QTest::newRow("unknown field ignored") << objectWith("colour", "rojo") << true;
    QTest::newRow("id with braces")
        << objectWith("id", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}") << false;
    QTest::newRow("profileID a number") << objectWith("profileID", 7) << false;
    QTest::newRow("relative local folder") << objectWith("localFolder", "sitio") << false;
    QTest::newRow("empty remote folder") << objectWith("remoteFolder", "") << false;
    QTest::newRow("unknown direction") << objectWith("direction", "sideways") << false;
    QTest::newRow("direction a number") << objectWith("direction", 1) << false;
    QTest::newRow("unknown comparison") << objectWith("comparison", "md5") << false;
    QTest::newRow("exclusions a string") << objectWith("exclusions", "*.tmp") << false;
    QTest::newRow("exclusion a number")
        << objectWith("exclusions", QJsonArray{"*.tmp", 3}) << false;
    QTest::newRow("deleteExtra a string") << objectWith("deleteExtra", "true") << false;
    QTest::newRow("keepUpdated null") << objectWith("keepUpdated", QJsonValue::Null) << false;
    QTest::newRow("lastRun not a date") << objectWith("lastRun", "ayer") << false;
    QTest::newRow("lastRun a number") << objectWith("lastRun", 1798581481) << false;
}

void tst_SyncPair::decode()
{
    QFETCH(QJsonObject, object);
    QFETCH(bool, decodes);
    const auto pair = SyncPair::fromJson(object);
    QCOMPARE(pair.has_value(), decodes);
    if (pair && object.contains(QStringLiteral("direction")))
        QCOMPARE(pair->direction, SyncDirection::both);
}

void tst_SyncPair::title_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<SyncDirection>("direction");
    QTest::addColumn<QString>("title");

    QTest::newRow("upload") << "/home/ana/sitio" << SyncDirection::upload
                            << "sitio → /var/www/sitio";
    QTest::newRow("download") << "/home/ana/sitio" << SyncDirection::download
                              << "sitio ← /var/www/sitio";
    QTest::newRow("both") << "/home/ana/sitio" << SyncDirection::both << "sitio ⇄ /var/www/sitio";
    QTest::newRow("trailing slash")
        << "/home/ana/sitio/" << SyncDirection::upload << "sitio → /var/www/sitio";
    QTest::newRow("the root") << "/" << SyncDirection::upload << "/ → /var/www/sitio";
}

void tst_SyncPair::title()
{
    QFETCH(QString, local);
    QFETCH(SyncDirection, direction);
    QFETCH(QString, title);
    SyncPair pair;
    pair.localFolder = local;
    pair.remoteFolder = QStringLiteral("/var/www/sitio");
    pair.direction = direction;
    QCOMPARE(pair.title(), title);
}

QTEST_GUILESS_MAIN(tst_SyncPair)
#include "tst_SyncPair.moc"
