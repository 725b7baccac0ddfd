/*
 * Checks the recursive scan of a remote folder and the SHA-256 digests of remote files against a
 * server held in memory. init() gives each test a fresh server with a connected client and an open
 * SFTP session; the test then fills the server through m_server and hands the client to
 * RemoteTreeScan::scan or RemoteDigest::sha256. Both answer with an Outcome that holds either a
 * value or an error. The server's log also serves to show what was not asked of it.
 */
#include "Models/SyncExclusions.h"
#include "Services/RemoteDigest.h"
#include "Services/RemoteTreeScan.h"
#include "Services/ServiceError.h"
#include "Services/TransferCancel.h"
#include "Support/MemorySftpServer.h"

#include <QCryptographicHash>
#include <QTest>

// The tree scan and the digests over the client interface's own defaults, as the in-memory
// server gets them: folders read whole when opened, no commands. What real servers answer is
// tst_SyncListing's.
class tst_RemoteTreeScan : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void everyEntryOnceAFolderBeforeItsContents();
    void oddEntriesOfTheListing();
    void cancelStopsTheScan();
    void missingTopFails();
    void digestsAreReadWhereTheServerRunsNothing_data();
    void digestsAreReadWhereTheServerRunsNothing();

private:
    // Declared ahead of the client so that it is destroyed after it: the client is made with a
    // reference to this server.
    std::unique_ptr<MemorySftpServer> m_memory;
    std::unique_ptr<MemorySshClient> m_client;
    MemorySftpServer *m_server = nullptr;
};

void tst_RemoteTreeScan::init()
{
    // The client of the previous test goes first, since the next line destroys the server it
    // refers to.
    m_client.reset();
    m_memory = std::make_unique<MemorySftpServer>();
    m_server = m_memory.get();
    m_client = std::make_unique<MemorySshClient>(*m_server);
    ConnectParameters parameters;
    parameters.username = "ana";
    parameters.password = m_server->password;
    QVERIFY(m_client->connect(parameters).ok());
    QVERIFY(m_client->openSftp().ok());
}

void tst_RemoteTreeScan::everyEntryOnceAFolderBeforeItsContents()
{
    m_server->addFolder("/web");
    m_server->addFolder("/web/css");
    m_server->addFolder("/web/css/vacía");
    m_server->addFolder("/web/img");
    m_server->addFile("/web/index.html", "<html>");
    m_server->addFile("/web/css/site.css", "body{}");
    m_server->addFile("/web/img/logo.png", "png");
    m_server->addFile("/fuera.txt", "no");

    // Paths in the result are relative to the scanned folder, with no leading slash, and
    // /fuera.txt lies outside it.
    const Outcome<SyncTree> scanned = RemoteTreeScan::scan(*m_client, "/web/", SyncExclusions());
    QVERIFY2(scanned.ok(), qPrintable(scanned.ok() ? QString() : scanned.error().description()));
    QStringList paths;
    for (const SyncEntry &entry : scanned.value().entries) {
        // Takes all but the last part: css/site.css gives css, while css gives an empty string,
        // meaning the top, which has no entry of its own. The parent is looked up before the entry
        // is added, so a folder that came after its contents would fail here.
        const QString parent = entry.path.section(u'/', 0, -2);
        QVERIFY2(parent.isEmpty() || paths.contains(parent), qPrintable(entry.path));
        paths << entry.path;
    }
    // The order among siblings is not being tested, so the paths are sorted before they are
    // compared.
    paths.sort();
    QCOMPARE(paths, (QStringList{"css", "css/site.css", "css/vacía", "img", "img/logo.png",
                                 "index.html"}));
    const SyncEntry &css = scanned.value().entries.at(
        std::find_if(scanned.value().entries.cbegin(), scanned.value().entries.cend(),
                     [](const SyncEntry &entry) { return entry.path == "css/site.css"; }) -
        scanned.value().entries.cbegin());
    QCOMPARE(css.kind, SyncEntry::Kind::file);
    QCOMPARE(css.size, std::optional<quint64>(6));
    QCOMPARE(css.modificationTime, std::optional<qint64>(1700000000));
    QCOMPARE(css.permissions, std::optional<quint32>(0644));
}

void tst_RemoteTreeScan::oddEntriesOfTheListing()
{
    // What a listing may hold besides files and folders: a name that would name another
    // entry once joined, a link to a folder (never entered), a device.
    m_server->setListing("/s", {{".", {}, {}, 0040755, {}},
                                {"..", {}, {}, 0040755, {}},
                                {"a/b", {}, 3, 0100644, 1700000000},
                                {QString("nul") + QChar(0) + "x", {}, 3, 0100644, 1700000000},
                                {"enlace", {}, 9, 0120777, 1700000000},
                                {"tty", {}, {}, 0020620, 1700000000},
                                {"ok.txt", {}, 2, 0100600, 1700000001}});
    // Gives the link something to show, so that a scan that followed it would turn up no-se-ve
    // among the entries.
    m_server->setListing("/s/enlace", {{"no-se-ve", {}, 1, 0100644, 1}});

    const Outcome<SyncTree> scanned = RemoteTreeScan::scan(*m_client, "/s", SyncExclusions());
    QVERIFY(scanned.ok());
    // Names with a slash or a zero character are reported, whereas . and .. are left out without a
    // word.
    QCOMPARE(scanned.value().unjoinable, (QStringList{"a/b", QString("nul") + QChar(0) + "x"}));
    QCOMPARE(scanned.value().unreadable, QStringList());
    QList<std::pair<QString, SyncEntry::Kind>> kinds;
    for (const SyncEntry &entry : scanned.value().entries)
        kinds.append({entry.path, entry.kind});
    QCOMPARE(kinds,
             (QList<std::pair<QString, SyncEntry::Kind>>{{"enlace", SyncEntry::Kind::link},
                                                         {"tty", SyncEntry::Kind::other},
                                                         {"ok.txt", SyncEntry::Kind::file}}));
    QVERIFY(!m_server->log().contains("list /s/enlace"));
}

void tst_RemoteTreeScan::cancelStopsTheScan()
{
    m_server->addFolder("/s");
    m_server->addFile("/s/a", "a");
    TransferCancel cancel;
    // Cancelled before the scan begins, which has to give an error and not an empty tree.
    cancel.cancel();
    const Outcome<SyncTree> scanned =
        RemoteTreeScan::scan(*m_client, "/s", SyncExclusions(), &cancel);
    QVERIFY(!scanned.ok());
    QVERIFY(ServiceError::isCancelled(scanned.error()));
}

void tst_RemoteTreeScan::missingTopFails()
{
    const Outcome<SyncTree> scanned = RemoteTreeScan::scan(*m_client, "/no", SyncExclusions());
    QVERIFY(!scanned.ok());
    QVERIFY(ServiceError::isNoSuchEntry(scanned.error()));
}

void tst_RemoteTreeScan::digestsAreReadWhereTheServerRunsNothing_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<quint32>("replyLimit"); // 0: reads answered in full
    QTest::newRow("empty") << qsizetype(0) << 0u;
    QTest::newRow("one read") << qsizetype(1000) << 0u;
    QTest::newRow("exactly one read") << qsizetype(256 * 1024) << 0u;
    QTest::newRow("more than the reads on their way") << qsizetype(5 * 1024 * 1024 + 3) << 0u;
    // 600000 bytes at 32768 an answer take at least 19 answers, so one that is shorter than asked
    // must not be taken for the end of the file.
    QTest::newRow("short answers") << qsizetype(600000) << 32768u;
}

void tst_RemoteTreeScan::digestsAreReadWhereTheServerRunsNothing()
{
    QFETCH(qsizetype, size);
    QFETCH(quint32, replyLimit);
    QByteArray contents(size, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes; adding i / 4096 makes neighbouring reads differ. Byte 0
    // is 0 and byte 262144 is 64, so two neighbouring reads hashed in the wrong order would give
    // another digest.
    for (qsizetype i = 0; i < size; ++i)
        contents[i] = char(i * 7 + i / 4096);
    m_server->addFolder("/d");
    m_server->addFile("/d/f.bin", contents);
    m_server->addFile("/d/otro", "otro");
    if (replyLimit)
        m_server->setReadReplyLimit(replyLimit);

    const auto digests = RemoteDigest::sha256(*m_client, {"/d/f.bin", "/d/otro"});
    QVERIFY(digests.ok());
    QCOMPARE(digests.value().value("/d/f.bin"),
             QCryptographicHash::hash(contents, QCryptographicHash::Sha256));
    QCOMPARE(digests.value().value("/d/otro"),
             QCryptographicHash::hash("otro", QCryptographicHash::Sha256));
    QCOMPARE(digests.value().size(), 2);

    // One missing file fails the whole call, even though /d/otro can be read.
    const auto missing = RemoteDigest::sha256(*m_client, {"/d/otro", "/d/no"});
    QVERIFY(!missing.ok());
    QVERIFY(ServiceError::isNoSuchEntry(missing.error()));
}

QTEST_GUILESS_MAIN(tst_RemoteTreeScan)
#include "tst_RemoteTreeScan.moc"
