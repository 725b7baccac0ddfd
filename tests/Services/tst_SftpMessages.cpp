/*
 * Checks the SFTP reply parsers and the request builder from four sides: recorded replies must
 * decode to known values, hand-made bad bodies must be refused, built requests must match exact
 * bytes, and randomly damaged input must be survived. A recorded reply mostly goes through
 * splitReply first, and its body then goes to the parser for that type, while the table-driven
 * tests hand bodies straight to the parsers. The recorded and the mutating tests share the files
 * under QUORVEL_SFTP_CORPUS.
 */
#include "Models/RemoteName.h"
#include "Services/Libssh/SftpMessages.h"
#include "Services/SshClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

// The reply parser against real replies of OpenSSH's sftp-server, against broken ones, and
// against a stream of mutated ones (run under the sanitizers in CI, where a read past a
// buffer stops the test).
class tst_SftpMessages : public QObject
{
    Q_OBJECT

private slots:
    void realRepliesParse();
    void brokenRepliesAreRefused_data();
    void brokenRepliesAreRefused();
    void requestsAreWhatTheServerExpects();
    void ownerNamesParse_data();
    void ownerNamesParse();
    void mutatedRepliesNeverCrash();

private:
    // The macro must expand to a string literal, since it is joined to "/" at compile time. A
    // missing file ends the whole run through qFatal, so it can't pass as an empty reply.
    static QByteArray corpus(const char *name)
    {
        QFile file(QStringLiteral(QUORVEL_SFTP_CORPUS "/") + QString::fromLatin1(name));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("no corpus file %s", name);
        return file.readAll();
    }
    // SFTP integers are big-endian. The explicit length of 4 matters because the bytes may hold
    // zeros and have no terminator.
    static QByteArray u32(quint32 value)
    {
        char bytes[4];
        qToBigEndian(value, bytes);
        return QByteArray(bytes, 4);
    }
};

void tst_SftpMessages::realRepliesParse()
{
    // The version file goes to parseVersion whole, without the splitReply step used for the other
    // replies.
    const auto version = Sftp::parseVersion(corpus("version"));
    QVERIFY(version);
    QCOMPARE(version->version, 3u);
    bool limits = false;
    for (const auto &[name, data] : version->extensions)
        limits = limits || name == "limits@openssh.com";
    QVERIFY(limits);

    const auto extended = Sftp::splitReply(corpus("extended-limits"));
    QCOMPARE(extended->type, quint8(Sftp::ExtendedReply));
    const auto told = Sftp::parseLimits(extended->body);
    QVERIFY(told);
    QCOMPARE(told->maxWrite, quint64(261120));

    const auto listing = Sftp::splitReply(corpus("name-listing"));
    QCOMPARE(listing->type, quint8(Sftp::Name));
    const auto entries = Sftp::parseName(listing->body);
    QVERIFY(entries);
    QStringList names;
    for (const Sftp::NameEntry &entry : *entries) {
        // 0xe9 followed by "." is not valid UTF-8, so the displayed form shows U+FFFD and loses
        // the byte. The undisplayed string must still give the same bytes back, or the file could
        // not be named to the server again.
        names << RemoteName::displayed(RemoteName::fromBytes(entry.name));
        QVERIFY(entry.attributes.permissions);
        if (entry.name == "caf\xe9.txt")
            QCOMPARE(RemoteName::toBytes(RemoteName::fromBytes(entry.name)), entry.name);
    }
    // A server lists a directory in no fixed order, so the names are sorted before comparing.
    names.sort();
    QCOMPARE(names, (QStringList{".", "..", "caf\uFFFD.txt", "carpeta", "datos.bin"}));

    const auto attrs = Sftp::splitReply(corpus("attrs"));
    QCOMPARE(Sftp::parseAttrs(attrs->body)->size, std::optional<quint64>(10240));
    const auto data = Sftp::splitReply(corpus("data"));
    QCOMPARE(Sftp::parseData(data->body)->size(), 4096);
    const auto missing = Sftp::splitReply(corpus("status-no-such-file"));
    QCOMPARE(Sftp::parseStatus(missing->body)->code, quint32(Sftp::NoSuchFile));
    const auto handle = Sftp::splitReply(corpus("handle-file"));
    QCOMPARE(Sftp::parseHandle(handle->body)->size(), 4);
}

void tst_SftpMessages::brokenRepliesAreRefused_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("body");
    const QByteArray empty;
    QTest::newRow("handle cut short") << int(Sftp::Handle) << u32(8) + "abc";
    // The length and the bytes agree here, so only the 256-byte limit on handles can refuse this
    // row.
    QTest::newRow("handle longer than 256") << int(Sftp::Handle) << u32(300) + QByteArray(300, 'h');
    QTest::newRow("handle with trailing bytes") << int(Sftp::Handle) << u32(1) + "ab";
    // In 32-bit arithmetic 4 + 0xffffffff wraps to 3, so a bounds check that adds offset and
    // length would let this through.
    QTest::newRow("data longer than the packet") << int(Sftp::Data) << u32(0xffffffff) + "x";
    QTest::newRow("status without a code") << int(Sftp::Status) << empty;
    QTest::newRow("status message cut short") << int(Sftp::Status) << u32(4) + u32(20) + "no";
    // The count promises about two billion entries with four bytes behind it, so it can't be
    // trusted for reserving memory.
    QTest::newRow("name count beyond the bytes") << int(Sftp::Name) << u32(0x7fffffff) + u32(0);
    // One entry named "a" with an empty long name; flag 0x1 announces an eight-byte size, but only
    // three bytes follow.
    QTest::newRow("name entry cut inside its attributes")
        << int(Sftp::Name) << u32(1) + u32(1) + "a" + u32(0) + u32(0x1) + "abc";
    QTest::newRow("attrs with a huge extension count")
        << int(Sftp::Attrs) << u32(0x80000000) + u32(0xffffffff);
    // The limits are four 64-bit numbers, 32 bytes in all, so 20 bytes end in the middle of the
    // third.
    QTest::newRow("limits cut short") << int(Sftp::ExtendedReply) << QByteArray(20, '\0');
}

void tst_SftpMessages::brokenRepliesAreRefused()
{
    QFETCH(int, type);
    QFETCH(QByteArray, body);
    // A row with a new type needs its own case here, or no parser sees its body.
    switch (type) {
    case Sftp::Handle:
        QVERIFY(!Sftp::parseHandle(body));
        break;
    case Sftp::Data:
        QVERIFY(!Sftp::parseData(body));
        break;
    case Sftp::Status:
        QVERIFY(!Sftp::parseStatus(body));
        break;
    case Sftp::Name:
        QVERIFY(!Sftp::parseName(body));
        break;
    case Sftp::Attrs:
        QVERIFY(!Sftp::parseAttrs(body));
        break;
    case Sftp::ExtendedReply:
        QVERIFY(!Sftp::parseLimits(body));
        break;
    }
    QVERIFY(!Sftp::splitReply("\x65\x00\x00"));
}

void tst_SftpMessages::ownerNamesParse_data()
{
    // The reply to users-groups-by-id@openssh.com: a string of names for the users asked, then
    // one for the groups, each name a string of its own.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("parses");
    // Used twice over: inside for each name, outside for the list. The users come to (4 + 3) + 4 =
    // 11 bytes behind an outer length of 11.
    const auto string = [](const QByteArray &bytes) { return u32(quint32(bytes.size())) + bytes; };
    const QByteArray users = string(string("ana") + string(""));
    const QByteArray groups = string(string("web"));
    QTest::newRow("two users, one unknown; one group") << users + groups << true;
    QTest::newRow("no names at all") << string({}) + string({}) << true;
    // The name claims 9 bytes and its list has 3 left, yet the groups add 11 more. Only a check
    // against the list's own end catches it.
    QTest::newRow("a name longer than its list")
        << string(u32(9) + QByteArray("ana")) + groups << false;
    QTest::newRow("groups missing") << users << false;
    QTest::newRow("a byte after the groups") << users + groups + QByteArray(1, 'x') << false;
}

void tst_SftpMessages::ownerNamesParse()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, parses);
    const std::optional<Sftp::IdNames> names = Sftp::parseIdNames(body);
    QCOMPARE(names.has_value(), parses);
    // The row with no names parses too but has nothing to compare. For refused rows the first
    // condition keeps names from being dereferenced.
    if (parses && !names->users.isEmpty()) {
        QCOMPARE(names->users, (QList<QByteArray>{"ana", ""}));
        QCOMPARE(names->groups, QList<QByteArray>{"web"});
    }
}

void tst_SftpMessages::requestsAreWhatTheServerExpects()
{
    // OPEN "a", write|create|truncate, no attributes.
    const QByteArray open =
        Sftp::Request(Sftp::Open, 7)
            .string("a")
            .u32(SshClient::openWrite | SshClient::openCreate | SshClient::openTruncate)
            .noAttributes()
            .packet();
    // The length 0x12 is 18: type 1, id 4, string length 4, "a" 1, open flags 4, attribute flags
    // 4. The flags 0x1a are 0x02, 0x08 and 0x10 together.
    QCOMPARE(open.toHex(), QByteArray("00000012"
                                      "03"
                                      "00000007"
                                      "00000001"
                                      "61"
                                      "0000001a"
                                      "00000000"));
    // INIT carries no request id, so its length is 1 + 4 = 5.
    const QByteArray init = Sftp::Request(Sftp::Init).u32(3).packet();
    QCOMPARE(init.toHex(), QByteArray("00000005"
                                      "01"
                                      "00000003"));
}

void tst_SftpMessages::mutatedRepliesNeverCrash()
{
    QList<QByteArray> seeds;
    const QStringList files = QDir(QStringLiteral(QUORVEL_SFTP_CORPUS)).entryList(QDir::Files);
    for (const QString &file : files)
        seeds << corpus(file.toLatin1().constData());
    QVERIFY(!seeds.isEmpty());
    const int seconds = qEnvironmentVariableIsSet("QUORVEL_FUZZ_SECONDS")
                            ? qEnvironmentVariableIntValue("QUORVEL_FUZZ_SECONDS")
                            : 5;
    const quint32 seed = QRandomGenerator::global()->generate();
    // Every later choice draws from this generator, so the printed seed identifies the run.
    QRandomGenerator random(seed);
    const quint32 interesting[] = {0,     1,          4,          0x7f,       0x80,      0xff,
                                   0x100, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff};
    QElapsedTimer clock;
    clock.start();
    qint64 inputs = 0;
    while (clock.elapsed() < seconds * 1000) {
        QByteArray input = seeds.at(random.bounded(int(seeds.size())));
        const int mutations = 1 + random.bounded(4);
        for (int m = 0; m < mutations; ++m) {
            // Drawn anew for each mutation, because the one before may have changed the size or
            // emptied the input.
            const int at = input.isEmpty() ? 0 : random.bounded(int(input.size()));
            switch (random.bounded(6)) {
            case 0: // flip a bit
                if (!input.isEmpty())
                    input[at] = char(input.at(at) ^ (1 << random.bounded(8)));
                break;
            case 1: // a length or count that lies
                // The write needs four bytes: with ten bytes of input, a position above 6 leaves
                // it unchanged.
                if (input.size() >= at + 4)
                    qToBigEndian(interesting[random.bounded(int(std::size(interesting)))],
                                 input.data() + at);
                break;
            case 2: // cut short
                input.truncate(at);
                break;
            case 3: // bytes that were never there
                input.insert(at, QByteArray(1 + random.bounded(16), char(random.bounded(256))));
                break;
            case 4: // a piece of another reply
                input.append(seeds.at(random.bounded(int(seeds.size()))).left(random.bounded(64)));
                break;
            case 5: // a byte that starts no UTF-8 sequence, or half of one
                if (!input.isEmpty())
                    input[at] = char(0x80 + random.bounded(128));
                break;
            }
        }
        // The result doesn't matter, since most inputs are malformed; the call only has to return.
        Sftp::parseAnything(input);
        const QString name = RemoteName::fromBytes(input);
        // Any byte sequence must survive the trip, not just valid UTF-8. The hex in the failure
        // message is enough to repeat the case without the seed.
        if (RemoteName::toBytes(name) != input)
            QFAIL(qPrintable(QStringLiteral("name bytes changed on the way back (seed %1): %2")
                                 .arg(seed)
                                 .arg(QString::fromLatin1(input.toHex()))));
        ++inputs;
    }
    qInfo("fuzzed %lld inputs in %d s (seed %u)", static_cast<long long>(inputs), seconds, seed);
}

// These tests need no window system. The moc file is included because the Q_OBJECT class is
// declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_SftpMessages)
#include "tst_SftpMessages.moc"
