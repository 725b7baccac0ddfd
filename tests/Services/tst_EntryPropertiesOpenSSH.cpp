/*
 * Checks SFTPService against a live server whose files the test can also reach directly. Each test
 * builds a tree with local file calls, hands it to the server's user with chown, and then asks the
 * service to list, describe, measure or change it. Results are compared with what was built, and
 * changed modes are read back with lstat rather than through the service, so an error there cannot
 * hide itself. The order matters: whatever is made after the chown stays root's, and chown can
 * clear special mode bits. Connection and folders are made anew for each test and dropped after
 * it.
 */
#include "Services/Libssh/LibsshClient.h"
#include "Remote/SFTPService.h"
#include "Support/Await.h"
#include "Support/TestServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <sys/stat.h>

// What "Propiedades" asks of a real OpenSSH server: entries described (links, owners' names),
// folders measured, and permissions changed on entries and on what folders hold.
class tst_EntryPropertiesOpenSSH : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test. The new local folder has no known_hosts yet, so the host key is met
    // for the first time every time.
    void init();
    void cleanup();

    void listingShowsLinksAsLinks();
    void entriesDescribedWithOwnersAndTargets();
    void foldersMeasuredWithoutFollowingLinks();
    void permissionsOfOneFile();
    void permissionsOfAFolderAndItsContents_data();
    void permissionsOfAFolderAndItsContents();
    void refusedEntriesAreListedAndTheRestChanged();
    void cancelStopsTheChange();

private:
    // A folder of this test on the server, owned by the server's user.
    QString makeRemoteFolder();
    // Files and folders the test makes as root are handed to the server's user.
    void giveToUser(const QString &path);
    static quint32 modeOf(const QString &path);
    static RemoteItem itemFor(const QString &path, bool folder);

    // Empty when the environment names no server, in which case the test is skipped or failed
    // before anything uses it.
    std::optional<TestServer> m_server;
    // Declared before the service, so it is destroyed after it.
    LibsshClientFactory m_factory;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<SFTPService> m_service;
    QStringList m_remoteFolders;
};

void tst_EntryPropertiesOpenSSH::init()
{
    m_server = TestServer::fromEnvironment();
    if (!m_server) {
        // Under CI a missing server is a failure, since a skipped suite would look like a pass.
        if (qEnvironmentVariableIsSet("CI"))
            QFAIL("QUORVEL_TEST_SSH_* is not set: run the suite with scripts/test");
        QSKIP("no test SSH server: run the suite with scripts/test");
    }
    m_local = std::make_unique<QTemporaryDir>();
    m_service =
        std::make_unique<SFTPService>(m_factory, m_local->filePath(QStringLiteral("known_hosts")));
    auto connected = m_service->connect(m_server->profile(), m_server->password);
    QVERIFY(awaitFinished(connected, 40000));
    QVERIFY2(connected.result().ok(), errorText(connected.result()));
}

void tst_EntryPropertiesOpenSSH::cleanup()
{
    // The connection goes first, so nothing is still at work in the folders when they are removed.
    // The removal is the test's own, not the service's, so folders left without permissions for
    // their owner do not stop it.
    m_service.reset();
    for (const QString &folder : std::as_const(m_remoteFolders))
        QDir(folder).removeRecursively();
    m_remoteFolders.clear();
}

QString tst_EntryPropertiesOpenSSH::makeRemoteFolder()
{
    // A random 32-bit number as eight hex digits, padded with zeros: 0x1a2b gives "p-00001a2b".
    // Tests thus do not meet each other's leftovers.
    const QString folder =
        m_server->home + QStringLiteral("/p-%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                     QLatin1Char('0'));
    if (!QDir().mkpath(folder))
        qFatal("could not create the test folder");
    // Noted before the chown, so that cleanup removes the folder even if handing it over fails.
    m_remoteFolders << folder;
    giveToUser(folder);
    return folder;
}

// With -h a link itself changes hands instead of what it points to, which also lets broken links
// through; -R takes in everything below. Call it once the tree is complete.
void tst_EntryPropertiesOpenSSH::giveToUser(const QString &path)
{
    // The user's own group too ("user:"), as for what the user makes.
    QCOMPARE(QProcess::execute(QStringLiteral("chown"),
                               {QStringLiteral("-hR"), m_server->user + u':', path}),
             0);
}

// Looks at the entry itself, without following a link, and keeps the permission bits along with
// set-user-ID, set-group-ID and sticky: 0100644 becomes 0644. The value for a failed lstat has
// bits outside 07777, so it can equal no expected mode, whereas 0 could be a real one.
quint32 tst_EntryPropertiesOpenSSH::modeOf(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0xFFFFFFFF;
    return info.st_mode & 07777;
}

// The folder flag is only what the caller claims, as a listing would have it; a link to a folder
// is passed as a folder too. The name is the part after the last slash.
RemoteItem tst_EntryPropertiesOpenSSH::itemFor(const QString &path, bool folder)
{
    return RemoteItem{path.section(u'/', -1), path, folder, {}, {}};
}

namespace {

// The mode is set by chmod once the file exists, because the mode given at creation would be cut
// down by the umask.
void writeFile(const QString &path, const QByteArray &bytes, quint32 mode = 0644)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Only the last folder of the path gets the mode; parents that mkpath makes on the way keep what
// the umask leaves them.
void makeFolder(const QString &path, quint32 mode = 0755)
{
    QVERIFY(QDir().mkpath(path));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

} // namespace

void tst_EntryPropertiesOpenSSH::listingShowsLinksAsLinks()
{
    const QString folder = makeRemoteFolder();
    makeFolder(folder + QStringLiteral("/real"));
    writeFile(folder + QStringLiteral("/nota.txt"), "n");
    QVERIFY(QFile::link(QStringLiteral("real"), folder + QStringLiteral("/a carpeta")));
    QVERIFY(QFile::link(QStringLiteral("nota.txt"), folder + QStringLiteral("/a archivo")));
    // Points nowhere, so following it fails; the listing must still show it, as a link that is not
    // a folder.
    QVERIFY(QFile::link(QStringLiteral("/no/existe"), folder + QStringLiteral("/rota")));
    giveToUser(folder);

    auto listed = m_service->list(folder);
    AWAIT(listed);
    QVERIFY2(listed.result().ok(), errorText(listed.result()));
    // Keyed by name, as the order of the listing is not part of this check.
    QMap<QString, std::tuple<bool, bool, QString>> seen; // folder, link, target
    const QList<RemoteItem> items = listed.result().value();
    for (const RemoteItem &item : items)
        seen.insert(item.name, {item.isDirectory, item.isLink, item.linkTarget()});
    QCOMPARE(seen.value("a carpeta"), std::make_tuple(true, true, QStringLiteral("real")));
    QCOMPARE(seen.value("a archivo"), std::make_tuple(false, true, QStringLiteral("nota.txt")));
    QCOMPARE(seen.value("rota"), std::make_tuple(false, true, QStringLiteral("/no/existe")));
    QCOMPARE(seen.value("real"), std::make_tuple(true, false, QString()));
    QCOMPARE(seen.value("nota.txt"), std::make_tuple(false, false, QString()));
    // A link to a folder opens as the folder.
    auto inside = m_service->list(folder + QStringLiteral("/a carpeta"));
    AWAIT(inside);
    QVERIFY2(inside.result().ok(), errorText(inside.result()));
}

void tst_EntryPropertiesOpenSSH::entriesDescribedWithOwnersAndTargets()
{
    const QString folder = makeRemoteFolder();
    writeFile(folder + QStringLiteral("/script.sh"), "#!/bin/sh\n", 0754);
    makeFolder(folder + QStringLiteral("/www"), 0750);
    QVERIFY(QFile::link(QStringLiteral("www"), folder + QStringLiteral("/sitio")));
    giveToUser(folder);

    // The link is passed as a folder, so its kind and target below have to come from the server
    // and not from the item. Answers are expected in the order asked.
    auto described = m_service->describe({itemFor(folder + QStringLiteral("/script.sh"), false),
                                          itemFor(folder + QStringLiteral("/www"), true),
                                          itemFor(folder + QStringLiteral("/sitio"), true)});
    AWAIT(described);
    QVERIFY2(described.result().ok(), errorText(described.result()));
    const QList<EntryProperties> entries = described.result().value();
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0].kind, EntryProperties::Kind::file);
    QCOMPARE(entries[0].permissions, std::optional<quint32>(0754));
    // "#!/bin/sh" and its newline make 10 bytes.
    QCOMPARE(entries[0].size, std::optional<quint64>(10));
    QVERIFY(entries[0].modificationDate.has_value());
    QCOMPARE(entries[1].kind, EntryProperties::Kind::folder);
    QCOMPARE(entries[1].permissions, std::optional<quint32>(0750));
    QCOMPARE(entries[2].kind, EntryProperties::Kind::link);
    QCOMPARE(entries[2].linkTarget, QStringLiteral("www"));
    QVERIFY(entries[2].linksToFolder);
    // OpenSSH 9.1 and later tell the names behind the ids.
    const QString group = QString::fromLocal8Bit([&] {
        // The user's primary group, the same one that chown gives for "user:". The output ends in
        // a newline, hence the trim.
        QProcess id;
        id.start(QStringLiteral("id"), {QStringLiteral("-gn"), m_server->user});
        id.waitForFinished();
        return id.readAllStandardOutput();
    }()
                                                     .trimmed());
    // This holds for the link as well, because chown -h gave the link itself to the user.
    for (const EntryProperties &entry : entries) {
        QCOMPARE(entry.ownerName, m_server->user);
        QCOMPARE(entry.groupName, group);
    }
}

void tst_EntryPropertiesOpenSSH::foldersMeasuredWithoutFollowingLinks()
{
    const QString folder = makeRemoteFolder();
    makeFolder(folder + QStringLiteral("/datos/2025"));
    writeFile(folder + QStringLiteral("/datos/a.bin"), QByteArray(1000, 'a'));
    writeFile(folder + QStringLiteral("/datos/2025/b.bin"), QByteArray(234, 'b'));
    // Hidden files count towards the total like the others.
    writeFile(folder + QStringLiteral("/datos/2025/.oculto"), QByteArray(6, 'c'));
    makeFolder(folder + QStringLiteral("/fuera"));
    writeFile(folder + QStringLiteral("/fuera/grande.bin"), QByteArray(50000, 'g'));
    QVERIFY(
        QFile::link(folder + QStringLiteral("/fuera"), folder + QStringLiteral("/datos/afuera")));
    giveToUser(folder);

    // One folder and one file measured together give a single total. Four files: a.bin, b.bin,
    // .oculto and grande.bin, 51240 bytes. If the link afuera were followed, grande.bin would be
    // met again, for five files and 101240 bytes.
    auto measured =
        m_service->measure({itemFor(folder + QStringLiteral("/datos"), true),
                            itemFor(folder + QStringLiteral("/fuera/grande.bin"), false)});
    AWAIT(measured);
    QVERIFY2(measured.result().ok(), errorText(measured.result()));
    QCOMPARE(measured.result().value().files, quint64(4));
    QCOMPARE(measured.result().value().bytes, quint64(1000 + 234 + 6 + 50000));
}

void tst_EntryPropertiesOpenSSH::permissionsOfOneFile()
{
    const QString folder = makeRemoteFolder();
    const QString script = folder + QStringLiteral("/index.php");
    writeFile(script, "<?php");
    giveToUser(folder);
    // Set-user-ID stays: the dialog shows and sets read, write and execute only. (After the
    // chown, which clears it.)
    QCOMPARE(::chmod(QFile::encodeName(script).constData(), 04600), 0);

    // The mask says which bits may change and bits gives their new values. From 04600, the part
    // outside 0777 is 04000, and adding 0644 gives the 04644 expected below.
    PermissionChange change;
    change.mask = 0777;
    change.bits = 0644;
    auto applied = m_service->applyPermissions({itemFor(script, false)}, change);
    AWAIT(applied);
    QVERIFY2(applied.result().ok(), errorText(applied.result()));
    QCOMPARE(applied.result().value().changed, quint64(1));
    QVERIFY(applied.result().value().failures.isEmpty());
    QCOMPARE(modeOf(script), quint32(04644));
}

// Each row expects (mode without mask) plus bits for the entries it covers: with 0020 for both,
// 0755 becomes 0775 and 0644 becomes 0664. Entries it does not cover keep their mode.
void tst_EntryPropertiesOpenSSH::permissionsOfAFolderAndItsContents_data()
{
    QTest::addColumn<quint32>("mask");
    QTest::addColumn<quint32>("bits");
    QTest::addColumn<bool>("contents");
    QTest::addColumn<int>("kinds");
    // Modes afterwards: the folder, its file, its subfolder, the subfolder's file.
    QTest::addColumn<QList<quint32>>("modes");

    // Passed as int and cast back in the test, so the enum need not be known to Qt's meta-type
    // system. The first row leaves contents out, so its kind has no effect.
    const auto all = int(PermissionChange::Contents::all);
    const auto files = int(PermissionChange::Contents::files);
    const auto folders = int(PermissionChange::Contents::folders);
    // Before: folders 755, files 644.
    QTest::newRow("the folder alone")
        << 0020u << 0020u << false << all << QList<quint32>{0775, 0644, 0755, 0644};
    QTest::newRow("files and folders")
        << 0020u << 0020u << true << all << QList<quint32>{0775, 0664, 0775, 0664};
    // The kind applies to the chosen folder as well: it stays at 0755 although it is the very
    // entry the change was asked for.
    QTest::newRow("files only") << 0020u << 0020u << true << files
                                << QList<quint32>{0755, 0664, 0755, 0664};
    QTest::newRow("folders only") << 0020u << 0020u << true << folders
                                  << QList<quint32>{0775, 0644, 0775, 0644};
    // Folders that shut their owner out are shut only once what they hold has changed.
    QTest::newRow("owner shut out last")
        << 0777u << 0600u << true << all << QList<quint32>{0600, 0600, 0600, 0600};
}

void tst_EntryPropertiesOpenSSH::permissionsOfAFolderAndItsContents()
{
    QFETCH(quint32, mask);
    QFETCH(quint32, bits);
    QFETCH(bool, contents);
    QFETCH(int, kinds);
    QFETCH(QList<quint32>, modes);

    const QString folder = makeRemoteFolder();
    const QString top = folder + QStringLiteral("/web");
    // Makes web on the way, whose mode comes from the umask; the rows count on 0755, which is what
    // a umask of 022 leaves.
    makeFolder(top + QStringLiteral("/css"));
    writeFile(top + QStringLiteral("/index.html"), "i");
    writeFile(top + QStringLiteral("/css/site.css"), "c");
    // A link inside is never changed: the server would change what it points to.
    writeFile(folder + QStringLiteral("/ajeno.txt"), "a", 0600);
    QVERIFY(QFile::link(folder + QStringLiteral("/ajeno.txt"), top + QStringLiteral("/ajeno")));
    giveToUser(folder);

    PermissionChange change;
    change.mask = mask;
    change.bits = bits;
    change.includeContents = contents;
    change.contents = PermissionChange::Contents(kinds);
    auto applied = m_service->applyPermissions({itemFor(top, true)}, change);
    AWAIT(applied);
    QVERIFY2(applied.result().ok(), errorText(applied.result()));
    // The link is passed over quietly: it is not changed and not reported as a failure either.
    QVERIFY(applied.result().value().failures.isEmpty());
    // Read as root: a folder shut to its owner is still open to the test.
    QCOMPARE((QList<quint32>{modeOf(top), modeOf(top + QStringLiteral("/index.html")),
                             modeOf(top + QStringLiteral("/css")),
                             modeOf(top + QStringLiteral("/css/site.css"))}),
             modes);
    // With 0020 for mask and bits, a change that went through the link would have turned 0600 into
    // 0620.
    QCOMPARE(modeOf(folder + QStringLiteral("/ajeno.txt")), quint32(0600));
}

void tst_EntryPropertiesOpenSSH::refusedEntriesAreListedAndTheRestChanged()
{
    const QString folder = makeRemoteFolder();
    makeFolder(folder + QStringLiteral("/sub"));
    writeFile(folder + QStringLiteral("/a.txt"), "a");
    writeFile(folder + QStringLiteral("/sub/b.txt"), "b");
    writeFile(folder + QStringLiteral("/z.txt"), "z");
    giveToUser(folder);
    // Another owner's file in the middle: the server refuses it, and only it.
    const QString foreign = folder + QStringLiteral("/sub/root.txt");
    // Written after the chown, so it stays root's. The user owns the folder around it, but only a
    // file's owner or root may change its mode.
    writeFile(foreign, "r");

    PermissionChange change;
    change.mask = 0077;
    change.bits = 0;
    change.includeContents = true;
    change.contents = PermissionChange::Contents::files;
    // The folder with the refused file stands between two plain files, so z.txt shows that the
    // change goes on after a refusal. Clearing 0077 takes 0644 to 0600.
    auto applied = m_service->applyPermissions({itemFor(folder + QStringLiteral("/a.txt"), false),
                                                itemFor(folder + QStringLiteral("/sub"), true),
                                                itemFor(folder + QStringLiteral("/z.txt"), false)},
                                               change);
    AWAIT(applied);
    QVERIFY2(applied.result().ok(), errorText(applied.result()));
    const PermissionReport report = applied.result().value();
    QCOMPARE(report.failures.size(), 1);
    QCOMPARE(report.failures.first().first, foreign);
    // Without its first letter the word matches both "Permiso" and "permiso".
    QVERIFY2(report.failures.first().second.contains(QStringLiteral("ermiso")),
             qPrintable(report.failures.first().second));
    // The files a.txt, b.txt and z.txt; the folder sub is not counted, since only files were asked
    // for.
    QCOMPARE(report.changed, quint64(3));
    for (const char *name : {"/a.txt", "/sub/b.txt", "/z.txt"})
        QCOMPARE(modeOf(folder + QLatin1String(name)), quint32(0600));
    QCOMPARE(modeOf(foreign), quint32(0644));
    QCOMPARE(modeOf(folder + QStringLiteral("/sub")), quint32(0755)); // files only
}

void tst_EntryPropertiesOpenSSH::cancelStopsTheChange()
{
    const QString folder = makeRemoteFolder();
    // Ten folders of 100 files: the change is told after each window of files.
    for (int f = 0; f < 10; ++f) {
        const QString sub = folder + QStringLiteral("/d%1").arg(f);
        makeFolder(sub);
        for (int i = 0; i < 100; ++i)
            writeFile(sub + QStringLiteral("/f%1").arg(i), "x");
    }
    giveToUser(folder);

    auto cancel = std::make_shared<TransferCancel>();
    // Atomic, so the callback may write it from another thread. The callback holds it by
    // reference, so the test must wait for the result before leaving.
    std::atomic<quint64> told = 0;
    PermissionChange change;
    change.mask = 0777;
    change.bits = 0600;
    change.includeContents = true;
    auto applied =
        m_service->applyPermissions({itemFor(folder, true)}, change, cancel, [&](quint64 seen) {
            told = seen;
            // Cancels from the first report on; further reports would merely ask again.
            cancel->cancel();
        });
    AWAIT(applied);
    // A cancelled change is still a successful result: the report says it was cancelled and how
    // much had been done by then.
    QVERIFY2(applied.result().ok(), errorText(applied.result()));
    const PermissionReport report = applied.result().value();
    QVERIFY(report.cancelled);
    QVERIFY(told > 0);
    // Of 1000 files fewer than 200 may have changed, which leaves room for work already under way
    // when the cancel came.
    QVERIFY2(report.changed < 200, QByteArray::number(report.changed));
    int unchanged = 0;
    for (int f = 0; f < 10; ++f)
        for (int i = 0; i < 100; ++i)
            if (modeOf(folder + QStringLiteral("/d%1/f%2").arg(f).arg(i)) == 0644)
                ++unchanged;
    // The same bound seen from the files themselves: with at most 199 changed, at least 801 must
    // still have their 0644.
    QVERIFY2(unchanged > 800, QByteArray::number(unchanged));
    // The top folder lost nothing it needs: its own change came after its contents, which
    // were cut short.
    QVERIFY(modeOf(folder) & 0100);
}

QTEST_GUILESS_MAIN(tst_EntryPropertiesOpenSSH)
#include "tst_EntryPropertiesOpenSSH.moc"
