/*
 * Pins down how ServerProfile reads and writes JSON: which objects are refused, what a new profile
 * holds, and the exact bytes written. The table rows are small variations of validObject, so a
 * failing row points at its variation. decode() and keyProfilesBothWays() are driven by the tables
 * in their _data slots. The written form is compared as bytes, because a parsed QJsonObject does
 * not keep the order of its keys.
 */
#include "Models/ServerProfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

class tst_ServerProfile : public QObject
{
    Q_OBJECT

private slots:
    void newProfileDefaults();
    void equalityCoversEveryField();
    void writesKeysInOrderWithUpperCaseId();
    void keepsLargePortExactly();
    void decode_data();
    void decode();
    void keyProfilesBothWays_data();
    void keyProfilesBothWays();
};

namespace {
// The keys stand in the order and spacing of toJson(), which keyProfilesBothWays() compares byte
// for byte. The text holds a single } and a single 2222, because tests insert keys or another port
// by replacing those.
const QByteArray validObject = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Web",)"
                               R"("host":"example.org","port":2222,"username":"ana",)"
                               R"("initialPath":"/srv"})";

// Builds a fresh object for each call: Undefined removes the key, and any other value, Null
// included, replaces it or adds it.
QJsonObject objectWith(const char *key, const QJsonValue &value)
{
    QJsonObject object = QJsonDocument::fromJson(validObject).object();
    if (value.isUndefined())
        object.remove(QLatin1String(key));
    else
        object.insert(QLatin1String(key), value);
    return object;
}
} // namespace

void tst_ServerProfile::newProfileDefaults()
{
    const ServerProfile a;
    const ServerProfile b;
    QCOMPARE(a.port, 22);
    QCOMPARE(a.initialPath, QStringLiteral("/"));
    QVERIFY(a.name.isEmpty() && a.host.isEmpty() && a.username.isEmpty());
    // The default id is made for each object and is not a shared constant.
    QVERIFY(a.id != b.id);
}

void tst_ServerProfile::equalityCoversEveryField()
{
    ServerProfile a;
    // A copy, since a second default profile would already differ in its id.
    ServerProfile b = a;
    QCOMPARE(qHash(a), qHash(b));
    b.initialPath = QStringLiteral("/srv");
    QVERIFY(a != b);
}

// The id is given in lower case and expected in upper case; quotes in the name are escaped, while
// ñ is written as plain UTF-8. Fields left at their defaults, such as authentication, add no key.
void tst_ServerProfile::writesKeysInOrderWithUpperCaseId()
{
    ServerProfile profile;
    profile.id = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    profile.name = QStringLiteral("Web \"prod\"");
    profile.host = QStringLiteral("example.org");
    profile.port = 2222;
    profile.username = QStringLiteral("ana");
    profile.initialPath = QStringLiteral("/srv/ñ");
    const QByteArray expected = "{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\","
                                "\"name\":\"Web \\\"prod\\\"\",\"host\":\"example.org\","
                                "\"port\":2222,\"username\":\"ana\",\"initialPath\":\"/srv/ñ\"}";
    QCOMPARE(profile.toJson(), expected);
    const auto back = ServerProfile::fromJson(QJsonDocument::fromJson(profile.toJson()).object());
    QVERIFY(back);
    QCOMPARE(*back, profile);
}

void tst_ServerProfile::decode_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<bool>("decodes");

    for (const char *key : {"id", "name", "host", "port", "username", "initialPath"})
        QTest::addRow("missing %s", key) << objectWith(key, QJsonValue::Undefined) << false;
    QTest::newRow("id is a number") << objectWith("id", 7) << false;
    QTest::newRow("name is null") << objectWith("name", QJsonValue::Null) << false;
    QTest::newRow("host is an array") << objectWith("host", QJsonArray{}) << false;
    QTest::newRow("port is a string") << objectWith("port", QStringLiteral("22")) << false;
    QTest::newRow("port is fractional") << objectWith("port", 22.5) << false;
    // A whole number, but above the largest signed 64-bit value, about 9.22e18.
    QTest::newRow("port beyond 64 bits") << objectWith("port", 1e19) << false;
    QTest::newRow("username is a bool") << objectWith("username", true) << false;
    QTest::newRow("initialPath is an object") << objectWith("initialPath", QJsonObject{}) << false;
    // QUuid itself accepts braces, so the refusal has to come from fromJson().
    QTest::newRow("id with braces")
        << objectWith("id", QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")) << false;
    QTest::newRow("id of 35 characters")
        << objectWith("id", QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964F")) << false;
    // Padded with 0000 to 36 characters, the normal length, so a check of the length alone would
    // let it through.
    QTest::newRow("id without dashes")
        << objectWith("id", QStringLiteral("6F9619FF8B86D011B42D00C04FC964FF0000")) << false;
    QTest::newRow("id not hexadecimal")
        << objectWith("id", QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FG")) << false;

    QTest::newRow("valid") << objectWith("name", QStringLiteral("Web")) << true;
    QTest::newRow("lower-case id")
        << objectWith("id", QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff")) << true;
    QTest::newRow("extra keys ignored") << objectWith("password", QStringLiteral("x")) << true;
    // Decoding checks the type and that the number fits 64 bits, not whether it is a usable port.
    QTest::newRow("negative port") << objectWith("port", -1) << true;
    QTest::newRow("largest 64-bit port") << objectWith("port", qint64(9223372036854775807)) << true;
    QTest::newRow("authentication password")
        << objectWith("authentication", QStringLiteral("password")) << true;
    QTest::newRow("authentication unknown")
        << objectWith("authentication", QStringLiteral("kerberos")) << false;
    QTest::newRow("authentication not a string") << objectWith("authentication", 1) << false;
    QTest::newRow("keyFile not a string") << objectWith("keyFile", QJsonArray{}) << false;
    QTest::newRow("jumpHost") << objectWith("jumpHost", QStringLiteral("ana@bastion")) << true;
    QTest::newRow("jumpHost not a string") << objectWith("jumpHost", 22) << false;
}

void tst_ServerProfile::keyProfilesBothWays_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("key");
    QTest::addColumn<QString>("keyFile");
    // Saved by an earlier version: the six keys, a password profile.
    QTest::newRow("six keys") << validObject << false << "";
    // Replacing the closing brace appends the new keys after initialPath, where toJson() has to
    // write them too.
    QTest::newRow("key with a file")
        << QByteArray(validObject)
               .replace("}", R"(,"authentication":"key","keyFile":"/home/ana/.ssh/id_ed25519"})")
        << true << "/home/ana/.ssh/id_ed25519";
    QTest::newRow("key without a file")
        << QByteArray(validObject).replace("}", R"(,"authentication":"key"})") << true << "";
    QTest::newRow("password with a jump host")
        << QByteArray(validObject).replace("}", R"(,"jumpHost":"ana@bastion:2222"})") << false
        << "";
}

// Reads the stored bytes, checks the fields and expects the same bytes back. Then it flips only
// the authentication of a copy, to show that equality and the hash both take it into account.
void tst_ServerProfile::keyProfilesBothWays()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, key);
    QFETCH(QString, keyFile);
    const auto profile = ServerProfile::fromJson(QJsonDocument::fromJson(stored).object());
    QVERIFY(profile);
    QCOMPARE(profile->authentication == ServerProfile::Authentication::key, key);
    QCOMPARE(profile->keyFile, keyFile);
    // Expected from the stored text rather than a column, so a row with a jump host must use this
    // very value.
    QCOMPARE(profile->jumpHost, QString(stored.contains("jumpHost") ? "ana@bastion:2222" : ""));
    // Written back the same way, byte for byte: a password profile gains no key, so an earlier
    // version (which ignores keys it does not know, see "extra keys ignored") reads both.
    QCOMPARE(profile->toJson(), stored);
    ServerProfile other = *profile;
    other.authentication =
        key ? ServerProfile::Authentication::password : ServerProfile::Authentication::key;
    QVERIFY(other != *profile);
    // Stricter than hashing requires, as unequal values may share a hash.
    QVERIFY(qHash(other) != qHash(*profile));
}

void tst_ServerProfile::keepsLargePortExactly()
{
    // 2^53 + 1: a double cannot hold it.
    const auto big = ServerProfile::fromJson(
        QJsonDocument::fromJson(QByteArray(validObject).replace("2222", "9007199254740993"))
            .object());
    QVERIFY(big);
    // A step through a double would have rounded this to 9007199254740992.
    QCOMPARE(big->port, qint64(9007199254740993));
}

void tst_ServerProfile::decode()
{
    QFETCH(QJsonObject, object);
    QFETCH(bool, decodes);
    const auto profile = ServerProfile::fromJson(object);
    QCOMPARE(profile.has_value(), decodes);
    if (decodes) {
        // No accepted row changes the id, apart from its case, or the initial path, so both must
        // still be those of validObject.
        QCOMPARE(profile->id,
                 QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")));
        QCOMPARE(profile->initialPath, QStringLiteral("/srv"));
    }
}

QTEST_GUILESS_MAIN(tst_ServerProfile)
#include "tst_ServerProfile.moc"
