/*
 * Runs SFTPService::synchronize() end to end and judges it by what is on disk afterwards, since
 * both sides of the pair live on this machine. A test calls useServer() first, because that
 * connects and fills m_remote and m_wire, then writes files straight to both disks and hands the
 * remote ones to the server's account. row() then takes a picture of an entry on each side, work()
 * bundles the rows, and run() blocks until the job ends. What a test alters between row() and
 * run(), or from the progress callback, plays the part of someone else touching the files. Trees
 * read before and after the run, together with the returned SyncResult, decide the outcome.
 */
#include "Models/PartialFolder.h"
#include "Remote/SFTPService.h"
#include "Services/Libssh/LibsshClient.h"
#include "Services/ServiceError.h"
#include "Support/Await.h"
#include "Support/TestServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = SyncAction::Kind;

// The same size and seed give the same bytes in every run, so a failure can be repeated; different
// seeds keep the contents of two files apart.
QByteArray bytes(qsizetype size, quint32 seed)
{
    // Uninitialized memory is fine here because the loop writes each byte before the array is
    // returned.
    QByteArray made(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i)
        made[i] = char(generator.generate() & 0xff);
    return made;
}

// Creating an entry moves the time of the folder that holds it, so a folder's time has to be set
// after its contents are in place. Links are not followed: the time goes to the link itself.
void setTime(const QString &path, qint64 seconds, long nanoseconds = 0)
{
    // utimensat() takes the access time first and the modification time second; both get the same
    // value.
    const timespec both[2] = {{time_t(seconds), nanoseconds}, {time_t(seconds), nanoseconds}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), both, AT_SYMLINK_NOFOLLOW);
}

// Creates missing parent folders and replaces a file that is already there, so calling it again on
// a path stands for an edit. A file that cannot be opened ends the whole test program.
void writeFile(const QString &path, const QByteArray &contents, qint64 time, long ns = 0)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(contents);
    // Closing writes out what is still buffered. Were the time set before that, the late write
    // would move it to the present.
    file.close();
    setTime(path, time, ns);
}

// An entry on disk as a listing of its side describes it; the server's side in whole seconds.
std::optional<SyncEntry> entryOf(const QString &root, const QString &relative, bool server)
{
    struct stat status
    {};
    // lstat() describes a link itself, so a link to a folder is not taken for a folder, and one
    // whose target is gone still counts as an entry.
    if (::lstat(QFile::encodeName(root + u'/' + relative).constData(), &status) != 0)
        return std::nullopt;
    SyncEntry entry;
    entry.path = relative;
    entry.kind = S_ISDIR(status.st_mode)   ? SyncEntry::Kind::folder
                 : S_ISLNK(status.st_mode) ? SyncEntry::Kind::link
                                           : SyncEntry::Kind::file;
    // Size stays unset for folders and links; callers may read it only for files.
    if (entry.kind == SyncEntry::Kind::file)
        entry.size = quint64(status.st_size);
    entry.modificationTime = qint64(status.st_mtim.tv_sec);
    entry.nanoseconds = server ? 0 : qint64(status.st_mtim.tv_nsec);
    // The whole mode is kept, with the bits for the type of entry as well as those for
    // permissions.
    entry.permissions = quint32(status.st_mode);
    return entry;
}

// Everything below `root` but hidden files: each file's size, time in seconds and digest.
QMap<QString, QString> treeOf(const QString &root, bool withFolders = true)
{
    QMap<QString, QString> found;
    // Hidden entries are listed as well, so a leftover hidden file shows up as a difference
    // between two trees. Links to folders are listed but not entered, as the iterator is not told
    // to follow them.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Cuts the root and the slash after it: with "/t/sitio" (8 characters), "/t/sitio/a/b"
        // becomes "a/b". The root must therefore come without a trailing slash.
        const QString relative = path.mid(root.size() + 1);
        struct stat status
        {};
        ::lstat(QFile::encodeName(path).constData(), &status);
        if (S_ISDIR(status.st_mode)) {
            // Folders get one fixed word instead of size and time, so comparing two trees checks
            // only that a folder exists. The word also lets a caller tell folders from files.
            if (withFolders)
                found.insert(relative, QStringLiteral("carpeta"));
            continue;
        }
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        // "nuevo" written at 1600000000 becomes "5 1600000000" and its digest. Nanoseconds are
        // left out, so a local file with 123456789 of them still equals its copy on the server.
        found.insert(
            relative,
            QStringLiteral("%1 %2 %3")
                .arg(status.st_size)
                .arg(status.st_mtim.tv_sec)
                .arg(QString::fromLatin1(
                    QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex())));
    }
    return found;
}

// Searches at any depth and asks for hidden files explicitly, since without that flag a name
// starting with a dot would be passed over.
QStringList partFiles(const QString &root)
{
    QStringList found;
    QDirIterator it(root, {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

} // namespace

// Runs of a synchronization against real servers (OpenSSH, and rclone's, which offers no
// copy-data), the trees compared on both disks: what the work says goes up, down or away and
// nothing else, a target someone changed after the comparison is left alone and told, a source
// that changes while it goes is not recorded as equal, a cut run goes on from what it kept.
class tst_SyncJob : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void appliedWorkLeavesTreesEqual_data();
    void appliedWorkLeavesTreesEqual();
    void deletesOnlyWhatTheWorkSays();
    void changedTargetIsLeftAlone_data();
    void changedTargetIsLeftAlone();
    void sourceChangedWhileSentIsNotSettled_data();
    void sourceChangedWhileSentIsNotSettled();
    void cancelledRunGoesOnFromWhatItKept();
    void thousandSmallFilesInOneJob_data();
    void thousandSmallFilesInOneJob();

private:
    // The server of a row named "openssh…" or "rclone…": its folder for this test on this
    // machine's disk in m_remote, over SFTP in m_wire.
    bool useServer(const TestServer &openssh);
    SyncAction row(const QString &path, Kind kind) const;
    SyncWork work(const QList<SyncAction> &actions) const;
    Outcome<SyncResult> run(const SyncWork &work, std::function<void(const TreeStatus &)> seen = {},
                            std::shared_ptr<const TransferCancel> cancel = {},
                            std::shared_ptr<PartialFolder> partials = {});
    void giveToServer();

    LibsshClientFactory m_factory;
    std::unique_ptr<QTemporaryDir> m_temporary;
    std::unique_ptr<SFTPService> m_service;
    QString m_local;  // the pair's local folder
    QString m_remote; // the pair's remote folder, on this machine's disk
    QString m_wire;   // the same over SFTP
    // Account that giveToServer() hands the remote files to; set by useServer().
    QString m_user;
};

// Runs before each row of each test. The new temporary folder has no known_hosts file yet, so no
// host key carries over from an earlier row, and replacing the old QTemporaryDir deletes the
// folder it stood for.
void tst_SyncJob::init()
{
    m_temporary = std::make_unique<QTemporaryDir>();
    m_service = std::make_unique<SFTPService>(m_factory,
                                              m_temporary->filePath(QStringLiteral("known_hosts")));
    m_local = m_temporary->filePath(QStringLiteral("sitio"));
    QDir().mkpath(m_local);
}

void tst_SyncJob::cleanup()
{
    m_service.reset();
    // QDir takes an empty path for the working directory, so without this check a test that ended
    // before useServer() set the folder would delete whatever directory it was started from.
    if (!m_remote.isEmpty())
        QDir(m_remote).removeRecursively();
    // Emptied so that a following row that stops early does not find the path of this one.
    m_remote.clear();
}

// Returns false only when the row asks for rclone and its variables are not set, which lets the
// caller skip. A server that is configured but cannot be reached, or refuses the folder, ends the
// program instead.
bool tst_SyncJob::useServer(const TestServer &openssh)
{
    TestServer server = openssh;
    QString root = server.home;
    QString wireRoot = server.home;
    // A test without data rows has no tag; that gives an empty string here, so it stays with
    // OpenSSH, as do rows named plainly "upload" or "download".
    if (QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("rclone"))) {
        // Only the port changes; user, password and the rest of the profile stay those of the
        // OpenSSH server. A variable that is unset or not a number reads as 0 and is caught below.
        server.port = quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_RCLONE_PORT"));
        root = qEnvironmentVariable("QUORVEL_TEST_RCLONE_ROOT");
        // Here disk and wire paths part ways: the folder below the root on disk is seen over SFTP
        // directly below "/".
        wireRoot = QStringLiteral("/");
        if (!server.port || root.isEmpty())
            return false;
    }
    // Eight hexadecimal digits padded with zeros, 42 giving "s-0000002a", so that rows and test
    // programs running at once do not share a folder.
    const QString name =
        QStringLiteral("s-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    m_remote = root + u'/' + name;
    m_wire = SFTPService::join(wireRoot, name);
    m_user = server.user;
    auto connected = m_service->connect(server.profile(), server.password);
    if (!awaitFinished(connected, 40000) || !connected.result())
        qFatal("could not connect to the test server");
    // Made over SFTP rather than on the disk, so that rclone's folder cache knows of it from the
    // start and the server's account can write in it.
    auto made = m_service->createDirectory(name, wireRoot);
    if (!awaitFinished(made) || !made.result())
        qFatal("could not make the test folder");
    return true;
}

// Files the test writes belong to its own account, so this has to follow any writing to m_remote
// that the server must be able to replace or delete. With -h a link changes owner itself and its
// target does not. Changing the owner leaves modification times alone, so rows taken before or
// after agree.
void tst_SyncJob::giveToServer()
{
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-hR"), m_user, m_remote});
}

// Plays the comparison for one path: both sides are read at the moment of the call. Files must be
// written before it, and anything altered afterwards counts as a change the comparison did not
// see.
SyncAction tst_SyncJob::row(const QString &path, Kind kind) const
{
    SyncAction action;
    action.kind = kind;
    action.path = path;
    action.local = entryOf(m_local, path, false);
    action.remote = entryOf(m_remote, path, true);
    // The path has to exist on at least one side, as an empty optional would be dereferenced
    // otherwise. When both sides have it, the local one decides whether the row is a folder.
    action.folder = (action.local ? action.local : action.remote)->kind == SyncEntry::Kind::folder;
    return action;
}

// The remote folder is given as the server names it, not by its path on this disk; with rclone the
// two differ.
SyncWork tst_SyncJob::work(const QList<SyncAction> &actions) const
{
    SyncWork made;
    made.localFolder = m_local;
    made.remoteFolder = m_wire;
    made.actions = actions;
    return made;
}

// Blocks until the job ends or 240 seconds pass, and turns a timeout into an ordinary error, so
// callers need only check the outcome.
Outcome<SyncResult> tst_SyncJob::run(const SyncWork &work,
                                     std::function<void(const TreeStatus &)> seen,
                                     std::shared_ptr<const TransferCancel> cancel,
                                     std::shared_ptr<PartialFolder> partials)
{
    auto done = m_service->synchronize(
        work,
        [seen](const TreeStatus &status) {
            if (seen)
                seen(status);
            return QtFuture::makeReadyFuture();
        },
        std::move(cancel), std::move(partials));
    if (!awaitFinished(done, 240000))
        return Error(Error::Domain::Ssh, -1, QStringLiteral("the run did not finish"));
    return done.result();
}

void tst_SyncJob::appliedWorkLeavesTreesEqual_data()
{
    QTest::addColumn<QStringList>("up");
    QTest::addColumn<QStringList>("down");
    // A trailing slash marks a folder to be read by people and by the checks below; it is cut off
    // before the row is made.
    const QStringList up{"nuevo.txt", "cambiado.txt", "css/", "css/sitio.css", "css/grande.bin",
                         "vacía/",    "a/",           "a/b/", "a/b/hondo.txt"};
    const QStringList down{"del-servidor.txt", "fotos/", "fotos/f.jpg", "fotos/vacía/"};
    for (const char *server : {"openssh", "rclone"}) {
        // rclone's server does not see what is written to its disk behind its back for a while
        // (its folder cache): there the server's side starts empty, made through it.
        if (QByteArray(server) == "rclone") {
            QTest::addRow("%s, subir los cambios", server) << up.mid(2) << QStringList();
            continue;
        }
        QTest::addRow("%s, subir los cambios", server) << up << QStringList();
        QTest::addRow("%s, bajar los cambios", server) << QStringList() << down;
        // mid(2) drops nuevo.txt and cambiado.txt, leaving seven paths to go up. cambiado.txt
        // comes down instead, making five, and nuevo.txt is named by no row, so it must stay on
        // the local side untouched.
        QTest::addRow("%s, en los dos sentidos", server)
            << up.mid(2) << (down + QStringList{"cambiado.txt"});
    }
}

// Every row the work names ends with the same bytes, size and time (to the second) on both
// sides, files and folders made on the side that lacked them; the result records both sides
// as the disks now have them, and nothing hidden is left anywhere.
void tst_SyncJob::appliedWorkLeavesTreesEqual()
{
    QFETCH(QStringList, up);
    QFETCH(QStringList, down);
    REQUIRE_TEST_SERVER(openssh);
    if (!useServer(openssh))
        QSKIP("that server does not run in this run");
    // Local: new files and folders, a changed file, an empty folder; the server: its own.
    writeFile(m_local + QStringLiteral("/nuevo.txt"), "nuevo", 1600000000, 123456789);
    writeFile(m_local + QStringLiteral("/cambiado.txt"), "versión local", 1600000100, 5000);
    // The same on both sides and named in no row, so it has to come through the run unaltered.
    writeFile(m_local + QStringLiteral("/igual.txt"), "igual", 1500000000);
    writeFile(m_local + QStringLiteral("/css/sitio.css"), "body {}", 1600000200);
    // Three full chunks and five bytes more, so the copy has to handle several chunks and a short
    // last one.
    writeFile(m_local + QStringLiteral("/css/grande.bin"), bytes(3 * SFTPService::chunkSize + 5, 1),
              1600000300);
    writeFile(m_local + QStringLiteral("/a/b/hondo.txt"), "hondo", 1600000400);
    QDir().mkpath(m_local + QStringLiteral("/vacía"));
    if (!QByteArray(QTest::currentDataTag()).startsWith("rclone")) {
        writeFile(m_remote + QStringLiteral("/cambiado.txt"), "versión del servidor", 1600000050);
        writeFile(m_remote + QStringLiteral("/igual.txt"), "igual", 1500000000);
        writeFile(m_remote + QStringLiteral("/del-servidor.txt"), "remoto", 1600000500);
        writeFile(m_remote + QStringLiteral("/fotos/f.jpg"), bytes(100000, 2), 1600000600);
        QDir().mkpath(m_remote + QStringLiteral("/fotos/vacía"));
        setTime(m_remote + QStringLiteral("/fotos"), 1600000700);
    }
    // Set only now because writing the two files inside moved the folder's time.
    setTime(m_local + QStringLiteral("/css"), 1600000800);
    giveToServer();

    QList<SyncAction> actions;
    for (const QString &path : up)
        actions << row(path.chopped(path.endsWith(u'/') ? 1 : 0), Kind::upload);
    for (const QString &path : down)
        actions << row(path.chopped(path.endsWith(u'/') ? 1 : 0), Kind::download);
    // A path sorts before the longer ones that begin with it, so "a" comes before "a/b" and
    // "a/b/hondo.txt", and each folder's row stands ahead of its contents.
    std::sort(actions.begin(), actions.end(),
              [](const SyncAction &a, const SyncAction &b) { return a.path < b.path; });
    const QMap<QString, QString> localBefore = treeOf(m_local);
    const QMap<QString, QString> remoteBefore = treeOf(m_remote);

    TreeStatus last;
    const Outcome<SyncResult> result =
        run(work(actions), [&](const TreeStatus &status) { last = status; });
    QVERIFY2(result.ok(), errorText(result));

    const QMap<QString, QString> local = treeOf(m_local);
    const QMap<QString, QString> remote = treeOf(m_remote);
    qsizetype files = 0;
    for (const SyncAction &action : std::as_const(actions)) {
        QVERIFY2(local.contains(action.path) && remote.contains(action.path),
                 qPrintable(action.path));
        QCOMPARE(remote.value(action.path), local.value(action.path));
        // What went was the source as it was.
        const QMap<QString, QString> &source =
            action.kind == Kind::upload ? localBefore : remoteBefore;
        QCOMPARE(local.value(action.path), source.value(action.path));
        // Both sides as the disks have them now, the server's as it reports it.
        QVERIFY2(result.value().settled.contains(action.path), qPrintable(action.path));
        const SyncSnapshot::Entry settled = result.value().settled.value(action.path);
        const std::optional<SyncEntry> here = entryOf(m_local, action.path, false);
        const std::optional<SyncEntry> there = entryOf(m_remote, action.path, true);
        QCOMPARE(settled.folder, action.folder);
        QCOMPARE(settled.local.time, *here->modificationTime);
        // rclone's server answers for a folder the time it was given, not what its disk kept.
        if (!action.folder || !QByteArray(QTest::currentDataTag()).startsWith("rclone"))
            QCOMPARE(settled.remote.time, *there->modificationTime);
        // Size and nanoseconds are compared for files alone: entryOf() gives folders no size, and
        // the server's side is known in whole seconds.
        if (!action.folder) {
            ++files;
            QCOMPARE(settled.local.nanoseconds, here->nanoseconds);
            QCOMPARE(settled.local.size, *here->size);
            QCOMPARE(settled.remote.size, *there->size);
        }
    }
    // The rest is as it was on both sides.
    for (auto entry = localBefore.cbegin(); entry != localBefore.cend(); ++entry)
        if (!up.contains(entry.key()) && !up.contains(entry.key() + u'/') &&
            !down.contains(entry.key()) && entry.value() != u"carpeta")
            QCOMPARE(local.value(entry.key()), entry.value());
    // In the row that only uploads, del-servidor.txt and fotos/f.jpg are such files: the server
    // has them, no row names them, and size, seconds and digest must be unchanged.
    for (auto entry = remoteBefore.cbegin(); entry != remoteBefore.cend(); ++entry)
        if (!up.contains(entry.key()) && !down.contains(entry.key()) &&
            !down.contains(entry.key() + u'/') && entry.value() != u"carpeta")
            QCOMPARE(remote.value(entry.key()), entry.value());
    // Folders count as uploaded or downloaded but not in filesDone. Uploading all nine paths gives
    // 9 here and 5 below, as four of them are folders.
    QCOMPARE(result.value().uploaded + result.value().downloaded, actions.size());
    QCOMPARE(last.filesDone, files);
    QVERIFY(result.value().conflicts.isEmpty());
    QVERIFY(result.value().changedWhileRunning.isEmpty());
    QVERIFY(partFiles(m_local).isEmpty());
    QVERIFY(partFiles(m_remote).isEmpty());
}

// Deletions happen for the rows of the work alone, a folder with all it holds, and a link
// inside a deleted folder goes as a link: what it points to, outside, stays.
void tst_SyncJob::deletesOnlyWhatTheWorkSays()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(useServer(server));
    const QString outsideLocal = m_temporary->filePath(QStringLiteral("fuera"));
    writeFile(outsideLocal + QStringLiteral("/importante.txt"), "no se toca", 1600000000);
    const QString outsideRemote = m_remote + QStringLiteral("-fuera");
    writeFile(outsideRemote + QStringLiteral("/importante.txt"), "no se toca", 1600000000);
    // This folder lies beside m_remote, not in it, so cleanup() would leave it behind. The guard
    // also runs when a failed check returns early.
    const auto removeOutside = qScopeGuard([&] { QDir(outsideRemote).removeRecursively(); });
    writeFile(m_remote + QStringLiteral("/sobra.txt"), "sobra", 1600000000);
    writeFile(m_remote + QStringLiteral("/sobra/a.txt"), "a", 1600000000);
    writeFile(m_remote + QStringLiteral("/sobra/b/c.txt"), "c", 1600000000);
    QFile::link(outsideRemote, m_remote + QStringLiteral("/sobra/b/enlace"));
    writeFile(m_remote + QStringLiteral("/se-queda.txt"), "queda", 1600000000);
    writeFile(m_local + QStringLiteral("/aquí-sobra.txt"), "sobra", 1600000000);
    writeFile(m_local + QStringLiteral("/aquí-sobra/x.txt"), "x", 1600000000);
    QFile::link(outsideLocal, m_local + QStringLiteral("/aquí-sobra/enlace"));
    writeFile(m_local + QStringLiteral("/se-queda-aquí.txt"), "queda", 1600000000);
    giveToServer();
    // giveToServer() does not reach this folder. The server's account must own it, or a deletion
    // that wrongly followed the link could fail for lack of permission and the check would still
    // pass.
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-hR"), m_user, outsideRemote});

    const Outcome<SyncResult> result = run(work({
        row(QStringLiteral("aquí-sobra"), Kind::deleteLocal),
        row(QStringLiteral("aquí-sobra.txt"), Kind::deleteLocal),
        row(QStringLiteral("sobra"), Kind::deleteRemote),
        row(QStringLiteral("sobra.txt"), Kind::deleteRemote),
    }));
    QVERIFY2(result.ok(), errorText(result));
    // treeOf() lists folders and hidden entries too, so a single key means that nothing else is
    // left, not even an empty folder.
    QCOMPARE(treeOf(m_remote).keys(), QStringList{"se-queda.txt"});
    QCOMPARE(treeOf(m_local).keys(), QStringList{"se-queda-aquí.txt"});
    QCOMPARE(treeOf(outsideLocal).keys(), QStringList{"importante.txt"});
    QCOMPARE(treeOf(outsideRemote).keys(), QStringList{"importante.txt"});
    // Counted by row, not by entry: "sobra" with everything inside it is one deletion and
    // "sobra.txt" the other.
    QCOMPARE(result.value().deletedRemote, 2);
    QCOMPARE(result.value().deletedLocal, 2);
    // Sorted so that the order in which the deletions finished does not matter.
    QStringList removed = result.value().removed;
    removed.sort();
    QCOMPARE(removed, (QStringList{"aquí-sobra", "aquí-sobra.txt", "sobra", "sobra.txt"}));
    QVERIFY(result.value().settled.isEmpty());
}

void tst_SyncJob::changedTargetIsLeftAlone_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("kind");
    // What happens to the target after the comparison: a file written on its side, or
    // removed ("-").
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("onServer");
    QTest::newRow("upload over a file changed on the server")
        << "cambiado.txt" << int(Kind::upload) << "otro la cambió" << true;
    QTest::newRow("upload where a file appeared on the server")
        << "nuevo.txt" << int(Kind::upload) << "otro lo creó" << true;
    // The text column is not used by this row or by the one for carpeta-remota; the test writes a
    // fixed file for each of them.
    QTest::newRow("upload of a folder whose name a file took on the server")
        << "carpeta/dentro.txt" << int(Kind::upload) << "" << true;
    QTest::newRow("download over a file changed here")
        << "cambiado.txt" << int(Kind::download) << "lo cambié aquí" << false;
    QTest::newRow("download where a file appeared here")
        << "remoto.txt" << int(Kind::download) << "lo creé aquí" << false;
    QTest::newRow("deletion on the server of a file changed there")
        << "remoto.txt" << int(Kind::deleteRemote) << "cambiado" << true;
    QTest::newRow("deletion here of a file changed here")
        << "nuevo.txt" << int(Kind::deleteLocal) << "cambiado" << false;
    QTest::newRow("deletion on the server of a folder that took a file")
        << "carpeta-remota" << int(Kind::deleteRemote) << "" << true;
}

// A target that no longer looks as the comparison saw it (size, time, or there at all) is
// left as it is and told as a conflict; the other rows of the run still go.
void tst_SyncJob::changedTargetIsLeftAlone()
{
    QFETCH(QString, path);
    QFETCH(int, kind);
    QFETCH(QString, written);
    QFETCH(bool, onServer);
    REQUIRE_TEST_SERVER(server);
    QVERIFY(useServer(server));
    writeFile(m_local + QStringLiteral("/cambiado.txt"), "local", 1600000000);
    writeFile(m_remote + QStringLiteral("/cambiado.txt"), "remoto", 1500000000);
    writeFile(m_local + QStringLiteral("/nuevo.txt"), "nuevo", 1600000000);
    writeFile(m_local + QStringLiteral("/carpeta/dentro.txt"), "dentro", 1600000000);
    writeFile(m_remote + QStringLiteral("/remoto.txt"), "remoto", 1600000000);
    writeFile(m_remote + QStringLiteral("/carpeta-remota/r.txt"), "r", 1600000000);
    setTime(m_remote + QStringLiteral("/carpeta-remota"), 1600000000);
    writeFile(m_local + QStringLiteral("/otro.txt"), "sigue", 1600000000);
    giveToServer();
    QList<SyncAction> actions;
    // A file inside a folder gets the folder's own row first: "carpeta/dentro.txt" yields
    // "carpeta", then the file.
    if (path.contains(u'/'))
        actions << row(path.section(u'/', 0, 0), Kind(kind));
    // otro.txt comes last on purpose: it has to be uploaded even though a row before it ends in a
    // conflict.
    actions << row(path, Kind(kind)) << row(QStringLiteral("otro.txt"), Kind::upload);

    // Someone else, after the comparison.
    const QString root = onServer ? m_remote : m_local;
    // The name expected in the conflicts, once. For "carpeta/dentro.txt" it is "carpeta", so the
    // file below it must not be told as a second conflict; a path without a slash is its own name.
    const QString changed = path.section(u'/', 0, 0);
    // Has to be tested first: this path has no slash, and the last branch would try to open the
    // folder as a file and end the program. Adding a file moves the folder's time away from the
    // 1600000000 its row recorded.
    if (path.startsWith(QLatin1String("carpeta-remota")))
        writeFile(root + QStringLiteral("/carpeta-remota/de-otro.txt"), "otro", 1700000000);
    else if (path.contains(u'/'))
        writeFile(root + u'/' + changed, "un archivo", 1700000000);
    else
        writeFile(root + u'/' + path, written.toUtf8(), 1700000000);
    giveToServer();
    // Read after the outside change, so being left alone means keeping what the other party wrote,
    // not what the comparison saw.
    const QMap<QString, QString> localBefore = treeOf(m_local);
    const QMap<QString, QString> remoteBefore = treeOf(m_remote);

    const Outcome<SyncResult> result = run(work(actions));
    QVERIFY2(result.ok(), errorText(result));
    QCOMPARE(result.value().conflicts, QStringList{changed});
    QMap<QString, QString> local = treeOf(m_local);
    QMap<QString, QString> remote = treeOf(m_remote);
    // The other row went; the rest is as it was.
    QCOMPARE(remote.take(QStringLiteral("otro.txt")), local.value(QStringLiteral("otro.txt")));
    // take() removed otro.txt from the remote tree as it was compared, so what remains must match
    // the earlier tree, which did not have it.
    QCOMPARE(local, localBefore);
    QCOMPARE(remote, remoteBefore);
    QVERIFY(!result.value().settled.contains(path));
    QVERIFY(result.value().removed.isEmpty());
    QVERIFY(partFiles(m_local).isEmpty());
    QVERIFY(partFiles(m_remote).isEmpty());
}

void tst_SyncJob::sourceChangedWhileSentIsNotSettled_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("upload") << true;
    QTest::newRow("download") << false;
}

// A source written to while its bytes go is not recorded as equal: the next run sends it
// again. The other files of the run are.
void tst_SyncJob::sourceChangedWhileSentIsNotSettled()
{
    QFETCH(bool, upload);
    REQUIRE_TEST_SERVER(server);
    QVERIFY(useServer(server));
    const QString sourceRoot = upload ? m_local : m_remote;
    // Four chunks, so that bytes are still to be sent when the callback steps in after the first.
    writeFile(sourceRoot + QStringLiteral("/vivo.log"), bytes(4 * SFTPService::chunkSize, 3),
              1600000000);
    writeFile(sourceRoot + QStringLiteral("/quieto.txt"), "quieto", 1600000000);
    giveToServer();
    const Kind kind = upload ? Kind::upload : Kind::download;
    bool written = false;
    const Outcome<SyncResult> result =
        run(work({row(QStringLiteral("quieto.txt"), kind), row(QStringLiteral("vivo.log"), kind)}),
            [&](const TreeStatus &status) {
                // quieto.txt has only 6 bytes, so the count cannot reach a whole chunk without
                // bytes from vivo.log. The flag limits the change to a single append.
                if (written || status.bytesDone < quint64(SFTPService::chunkSize))
                    return;
                written = true;
                QFile file(sourceRoot + QStringLiteral("/vivo.log"));
                // Appending changes both the size and the time of the source. The file closes when
                // the callback returns, so the new bytes are on disk by then.
                file.open(QIODevice::Append);
                file.write("más líneas\n");
            });
    QVERIFY2(result.ok(), errorText(result));
    // Without this the test could pass with the source never touched, and would prove nothing.
    QVERIFY(written);
    QCOMPARE(result.value().changedWhileRunning, QStringList{"vivo.log"});
    QCOMPARE(result.value().settled.keys(), QStringList{"quieto.txt"});
}

// A run cut midway keeps the files it copied whole and its hidden files; the next run of the
// same work leaves those as they are, goes on from the others, and ends with both trees as
// one run would have left them.
void tst_SyncJob::cancelledRunGoesOnFromWhatItKept()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(useServer(server));
    QList<SyncAction> actions;
    // Even numbers go up and odd ones come down, 60 each: 0 is "sube/f000.bin" and 1 is
    // "baja/f001.bin".
    for (int i = 0; i < 120; ++i) {
        const bool up = i % 2 == 0;
        const QString name =
            QStringLiteral("%1/f%2.bin").arg(up ? "sube" : "baja").arg(i, 3, 10, QChar(u'0'));
        // The twelve multiples of ten span two chunks and, being even, all go up. The others
        // differ in size, number 7 having 20007 bytes, and seed and time differ for each file, so
        // a mix-up would show in the trees.
        writeFile((up ? m_local : m_remote) + u'/' + name,
                  bytes(i % 10 == 0 ? 2 * SFTPService::chunkSize : 20000 + i, quint32(i)),
                  1600000000 + i);
    }
    giveToServer();
    actions << row(QStringLiteral("baja"), Kind::download)
            << row(QStringLiteral("sube"), Kind::upload);
    for (int i = 0; i < 120; ++i) {
        const bool up = i % 2 == 0;
        actions << row(
            QStringLiteral("%1/f%2.bin").arg(up ? "sube" : "baja").arg(i, 3, 10, QChar(u'0')),
            up ? Kind::upload : Kind::download);
    }
    // Shared by both runs: it carries what the first one finished or began over to the second.
    const auto partials = std::make_shared<PartialFolder>();
    const auto cancel = std::make_shared<TransferCancel>();
    const Outcome<SyncResult> cut = run(
        work(actions),
        [&](const TreeStatus &status) {
            if (status.filesDone >= 30)
                cancel->cancel();
        },
        cancel, partials);
    QVERIFY(!cut.ok());
    QVERIFY2(ServiceError::isCancelled(cut.error()), errorText(cut));
    const qsizetype copiedBefore = partials->copiedFiles().size();
    // A range, not exactly 30, as more files may finish between the request to cancel and the
    // actual stop. Below 120 makes sure that something was left for the second run.
    QVERIFY2(copiedBefore >= 30 && copiedBefore < 120, qPrintable(QString::number(copiedBefore)));

    TreeStatus last;
    // The rows still describe the disks before the first run, so files it copied now exist where
    // their rows say there was nothing. They must be recognized through the kept state and not be
    // told as conflicts.
    const Outcome<SyncResult> result = run(
        work(actions), [&](const TreeStatus &status) { last = status; }, {}, partials);
    QVERIFY2(result.ok(), errorText(result));
    QCOMPARE(partials->filesKept(), copiedBefore);
    // Files kept from the first run count as done too, so the total is that of a single run. The
    // 122 below are these 120 files and the two folders.
    QCOMPARE(last.filesDone, 120);
    QCOMPARE(result.value().uploaded + result.value().downloaded, 122);
    QCOMPARE(result.value().settled.size(), 122);
    QVERIFY(result.value().conflicts.isEmpty());
    QCOMPARE(treeOf(m_remote, false), treeOf(m_local, false));
    QCOMPARE(treeOf(m_remote).size(), 122);
    QVERIFY(partFiles(m_local).isEmpty());
    QVERIFY(partFiles(m_remote).isEmpty());
}

void tst_SyncJob::thousandSmallFilesInOneJob_data()
{
    QTest::addColumn<int>("channels");
    QTest::newRow("openssh, one channel") << 1;
    QTest::newRow("openssh, four channels") << 4;
}

// 1,000 small files in ten folders go up in one job, over one channel or spread over four.
void tst_SyncJob::thousandSmallFilesInOneJob()
{
    QFETCH(int, channels);
    REQUIRE_TEST_SERVER(server);
    QVERIFY(useServer(server));
    // init() makes a new service for each row, so the number of channels has to be set each time,
    // before the job starts.
    m_service->setChannelsPerJob(channels);
    QList<SyncAction> actions;
    for (int folder = 0; folder < 10; ++folder) {
        // File 7 of folder 3 is "d3/f7.txt" with 107 bytes and seed 307. Seeds run from 0 to 999
        // without repeating, so contents swapped between channels would change a digest.
        for (int i = 0; i < 100; ++i)
            writeFile(m_local + QStringLiteral("/d%1/f%2.txt").arg(folder).arg(i),
                      bytes(100 + i, quint32(folder * 100 + i)), 1600000000 + i);
        actions << row(QStringLiteral("d%1").arg(folder), Kind::upload);
        for (int i = 0; i < 100; ++i)
            actions << row(QStringLiteral("d%1/f%2.txt").arg(folder).arg(i), Kind::upload);
    }
    // No giveToServer() is needed: the remote folder was made by the server, and the test itself
    // writes nothing in it.
    const Outcome<SyncResult> result = run(work(actions));
    QVERIFY2(result.ok(), errorText(result));
    // One thousand files and their ten folders.
    QCOMPARE(result.value().uploaded, 1010);
    QCOMPARE(treeOf(m_remote, false), treeOf(m_local, false));
    // Two empty trees would also be equal, so the number of files is checked as well.
    QCOMPARE(treeOf(m_remote, false).size(), 1000);
}

// Supplies main() with an event loop but no windows. The include after it is needed because the
// class with Q_OBJECT is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(tst_SyncJob)
#include "tst_SyncJob.moc"
