/*
 * Moves trees and single files through SFTPService and checks the result by reading both sides
 * from this machine's disk, where the servers' files also lie. A typical test connects, makes a
 * remote folder with a random name, plans a transfer, runs the plan and compares snapshots of
 * paths, modes and digests. The helpers connect, planDownload and run wait for the service's
 * futures and turn a wait that runs out into an error. init gives each test a new service and
 * local folder; cleanup removes the remote folders that makeRemoteFolder noted.
 */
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
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Modification times of everything below `root`, by path below it, in seconds.
QMap<QString, qint64> times(const QString &root)
{
    QMap<QString, qint64> found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // lstat reads the link itself, so a link is listed with its own time and not with that of
        // the file it points to.
        struct stat status
        {};
        ::lstat(QFile::encodeName(path).constData(), &status);
        // Cutting off the root lets two trees in different places be compared: "/x/fechas/a.txt"
        // below "/x/fechas" becomes "/a.txt". The root's own time is not in the map, as the
        // iterator gives only what is below it.
        found.insert(path.mid(root.size()), qint64(status.st_mtim.tv_sec));
    }
    return found;
}

// Sets access and modification time alike, with no fraction of a second, so that comparing whole
// seconds later is exact. A failed check in a helper like this one marks the test as failed but
// returns only from the helper; the test itself goes on.
void setTime(const QString &path, qint64 seconds)
{
    const timespec both[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), both, 0), 0);
}

} // namespace

// Folders and several files at once, against the real OpenSSH server (and, over several
// channels, OpenSSH with MaxSessions 1 and rclone's server): the tree goes up and comes back as
// it was, on one channel or spread over several, a channel that dies hands its files to the
// others, a tree that is there in part is completed, a cancel leaves whole files only, and
// links neither loop nor lead outside.
class tst_TreeTransfer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void treeGoesUpAndComesBackAsItWas();
    void treeSpreadsOverChannels_data();
    void treeSpreadsOverChannels();
    void killedChannelHandsItsFilesOn_data();
    void killedChannelHandsItsFilesOn();
    void treeThereInPartIsCompleted();
    void cancelLeavesWholeFilesOnly_data();
    void cancelLeavesWholeFilesOnly();
    void remoteLinksAreNotEntered();
    void localFolderLinksAreNotFollowed();
    void datesGoWithTheFiles_data();
    void datesGoWithTheFiles();

private:
    // What a tree holds: each path below the root with its mode and its bytes' digest
    // ("folder" for a folder).
    using Snapshot = QMap<QString, QString>;
    static Snapshot snapshot(const QString &root);
    static void writeFile(const QString &path, const QByteArray &bytes, int mode = 0644);
    static QByteArray bytes(qsizetype size, quint32 seed);
    static QStringList partFiles(const QString &root);

    // The server of a row named "openssh…", "openssh-maxsessions-1…" or "rclone…"; `root` is
    // where its files are on this machine's disk, `wireRoot` the same folder over SFTP.
    static std::optional<TestServer> serverOf(const TestServer &openssh, QString *root,
                                              QString *wireRoot);
    static void makeTree(const QString &root, int files, quint32 seed);

    Outcome<void> connect(const TestServer &server);
    QString makeRemoteFolder(const TestServer &server);
    // The same on another root: gives the folder on disk, and over SFTP in `wirePath`.
    QString makeRemoteFolder(const QString &root, const QString &wireRoot, QString *wirePath);
    Outcome<TreePlan> planDownload(const QString &remoteFolder, const QString &name,
                                   const QString &into);
    Outcome<void> run(const TreePlan &plan, std::shared_ptr<const TransferCancel> cancel = {},
                      std::function<void(const TreeStatus &)> seen = {},
                      std::shared_ptr<PartialFolder> partials = {});
    void giveToServerUser(const TestServer &server, const QString &path);

    // Declared before m_service, which is built from it, so it is destroyed after it.
    LibsshClientFactory m_factory;
    // Holds the known_hosts file, the trees to upload and the targets of downloads. Everything in
    // it goes when the next init replaces it or the object is destroyed.
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<SFTPService> m_service;
    // Paths on this machine's disk, not over SFTP, because cleanup deletes them without the
    // server.
    QStringList m_remoteFolders;
};

// Qt Test calls this before every test function and again for every data row. As known_hosts lies
// in the new folder, no host key accepted in one test carries over to the next.
void tst_TreeTransfer::init()
{
    m_local = std::make_unique<QTemporaryDir>();
    m_service =
        std::make_unique<SFTPService>(m_factory, m_local->filePath(QStringLiteral("known_hosts")));
}

// Runs after a failed test too. The service goes first, so that it no longer works in the folders
// while they are being removed.
void tst_TreeTransfer::cleanup()
{
    m_service.reset();
    for (const QString &folder : std::as_const(m_remoteFolders))
        QDir(folder).removeRecursively();
    m_remoteFolders.clear();
}

// Describes each path below the root as its mode, a space, and then "folder" or a SHA-1 digest,
// for example "755 folder". Tests rely on that space: section(' ', 0, 0) gives the mode and
// section(' ', 1) the rest. The root itself is not listed.
tst_TreeTransfer::Snapshot tst_TreeTransfer::snapshot(const QString &root)
{
    Snapshot found;
    // Hidden and System make the listing as full as Qt allows, with dot files and broken links. A
    // leftover hidden file then shows up as a difference between two snapshots.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status
        {};
        ::lstat(QFile::encodeName(path).constData(), &status);
        // The mask drops the file type and keeps the permissions with the setuid, setgid and
        // sticky bits; in octal, 0100644 becomes "644".
        QString facts = QString::number(status.st_mode & 07777, 8);
        if (S_ISDIR(status.st_mode)) {
            facts += QStringLiteral(" folder");
        } else {
            // Opening follows a link although lstat above did not: for a link, the mode is its own
            // and the digest is that of the file it leads to.
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            facts +=
                u' ' +
                QString::fromLatin1(
                    QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex());
        }
        found.insert(path.mid(root.size()), facts);
    }
    return found;
}

// Sets the mode with chmod after writing, so the umask has no say in it and even a file meant to
// be 0444 can be filled first.
void tst_TreeTransfer::writeFile(const QString &path, const QByteArray &bytes, int mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

// Gives the same bytes for the same seed, one generator step for each byte. Callers give each file
// of a tree its own seed, so that a file arriving with another one's content has the wrong digest.
QByteArray tst_TreeTransfer::bytes(qsizetype size, quint32 seed)
{
    QByteArray made(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i)
        made[i] = char(generator.generate() & 0xff);
    return made;
}

// Lists the hidden files that transfers write to until a file is whole. Without QDir::Hidden the
// iterator would pass over names that begin with a dot, and the checks for an empty list would
// prove nothing.
QStringList tst_TreeTransfer::partFiles(const QString &root)
{
    QStringList found;
    QDirIterator it(root, {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// Logs in and waits for the answer. It may be called again in the same test:
// killedChannelHandsItsFilesOn does so to have the server logged in to once more.
Outcome<void> tst_TreeTransfer::connect(const TestServer &server)
{
    auto connected = m_service->connect(server.profile(), server.password);
    if (!awaitFinished(connected, 40000))
        return Error(Error::Domain::Ssh, -1, QStringLiteral("connect did not finish"));
    if (!connected.result())
        return connected.result().error();
    return {};
}

// On this server the home folder has the same path on disk and over SFTP, so one string serves for
// both and the wire path can be dropped.
QString tst_TreeTransfer::makeRemoteFolder(const TestServer &server)
{
    QString wirePath;
    return makeRemoteFolder(server.home, server.home, &wirePath);
}

// Needs a connected service, since the server itself makes the folder and so owns it. A failure
// ends the whole program with qFatal: the callers take the returned path as usable and have no way
// to see an error.
QString tst_TreeTransfer::makeRemoteFolder(const QString &root, const QString &wireRoot,
                                           QString *wirePath)
{
    // Eight hexadecimal digits, filled up with zeros: 0x1a2b gives "t-00001a2b". The random part
    // keeps runs that share a home folder apart.
    const QString name =
        QStringLiteral("t-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    auto made = m_service->createDirectory(name, wireRoot);
    if (!awaitFinished(made) || !made.result().ok())
        qFatal("could not create the test folder");
    *wirePath = SFTPService::join(wireRoot, name);
    // Noted only once the folder exists, and by its path on disk.
    m_remoteFolders << root + u'/' + name;
    return m_remoteFolders.last();
}

// Chooses the server by the data row's name up to the first comma, so "openssh, four channels"
// means "openssh". A name that matches neither of the two OpenSSH cases is taken as rclone.
// Without the environment variables for the chosen server the result is empty, and the caller
// skips the row.
std::optional<TestServer> tst_TreeTransfer::serverOf(const TestServer &openssh, QString *root,
                                                     QString *wireRoot)
{
    const QString row = QString::fromLatin1(QTest::currentDataTag()).section(u',', 0, 0);
    TestServer server = openssh;
    *root = server.home;
    *wireRoot = server.home;
    if (row == QLatin1String("openssh"))
        return server;
    if (row == QLatin1String("openssh-maxsessions-1")) {
        // An unset variable, or one that is no number, reads as 0, which stands for "not running"
        // here. Only the port changes; user, password and home stay those of the OpenSSH server.
        server.port = quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_ONESESSION_PORT"));
        return server.port ? std::optional(server) : std::nullopt;
    }
    // The folder this server shows as "/" is somewhere else on disk, so here the two roots differ
    // and must not be mixed up: wire paths go to the service, disk paths to the snapshots.
    server.port = quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_RCLONE_PORT"));
    *root = qEnvironmentVariable("QUORVEL_TEST_RCLONE_ROOT");
    *wireRoot = QStringLiteral("/");
    return server.port && !root->isEmpty() ? std::optional(server) : std::nullopt;
}

void tst_TreeTransfer::makeTree(const QString &root, int files, quint32 seed)
{
    // Files of a few bytes up to a few chunks, three folders deep, an empty folder among them.
    QVERIFY(QDir().mkpath(root + QStringLiteral("/uno/dos/vacía")));
    const QString folders[] = {root, root + QStringLiteral("/uno"),
                               root + QStringLiteral("/uno/dos")};
    for (int i = 0; i < files; ++i) {
        // File 0 is empty, file 10 has 530 bytes, and files 7, 57, 107 and so on have three chunks
        // and 11 bytes. Of 300 files, six are of the large kind.
        const qsizetype size = i % 50 == 7 ? 3 * SFTPService::chunkSize + 11 : (i * 53) % 9000;
        // The remainder by 3 deals the files out in turn to the root, "uno" and "uno/dos"; the
        // empty folder below them gets none.
        writeFile(folders[i % 3] + QStringLiteral("/f%1.dat").arg(i),
                  bytes(size, seed + quint32(i)));
    }
}

// Files that a test writes straight into the remote folder belong to the user running the test, so
// the server's user may lack the right to read or replace them. Call this after the last such
// write, from a process that is allowed to change owners.
void tst_TreeTransfer::giveToServerUser(const TestServer &server, const QString &path)
{
    // With -h a link itself changes owner, not what it points to. Without it, links that lead in a
    // circle could not be resolved and chown would report a failure.
    QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-hR"), server.user, path}),
             0);
}

// Makes the entry for the folder by hand, with only its name, path and folder flag. The service
// has to list the tree below it to know the files.
Outcome<TreePlan> tst_TreeTransfer::planDownload(const QString &remoteFolder, const QString &name,
                                                 const QString &into)
{
    auto planned =
        m_service->planDownload({RemoteItem{name, remoteFolder + u'/' + name, true, {}, {}}}, into);
    if (!awaitFinished(planned, 60000))
        return Error(Error::Domain::Ssh, -1, QStringLiteral("the listing did not finish"));
    return planned.result();
}

// Runs a plan to its end and gives its outcome, passing each status to `seen`. As it returns only
// after the job has finished, callers may let their callbacks refer to local variables.
Outcome<void> tst_TreeTransfer::run(const TreePlan &plan,
                                    std::shared_ptr<const TransferCancel> cancel,
                                    std::function<void(const TreeStatus &)> seen,
                                    std::shared_ptr<PartialFolder> partials)
{
    auto done = m_service->transfer(
        plan,
        [seen](const TreeStatus &status) {
            // Calling an empty std::function throws, and most callers pass none.
            if (seen)
                seen(status);
            // The service expects a future back for each status; one that is already finished
            // tells it that there is nothing to wait for.
            return QtFuture::makeReadyFuture();
        },
        std::move(cancel), std::move(partials));
    if (!awaitFinished(done, 120000))
        return Error(Error::Domain::Ssh, -1, QStringLiteral("the transfer did not finish"));
    return done.result();
}

void tst_TreeTransfer::treeGoesUpAndComesBackAsItWas()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    // 1,000 files in 10 levels, 100 a level, of sizes from nothing to several chunks and modes
    // that survive the usual umask; an empty folder on every level.
    const QString source = m_local->filePath(QStringLiteral("arbol"));
    const int modes[] = {0644, 0755, 0600, 0444, 0700};
    QString level = source;
    for (int depth = 0; depth < 10; ++depth) {
        QVERIFY(QDir().mkpath(level + QStringLiteral("/vacía")));
        for (int i = 0; i < 100; ++i) {
            const int n = depth * 100 + i;
            // File 1 has 37 bytes and file 250 has 250, as 9250 wraps round at 9000. Each multiple
            // of 97 gives three chunks and 17 bytes, which is 11 files of the 1,000.
            const qsizetype size = n % 97 == 0 ? 3 * SFTPService::chunkSize + 17 : (n * 37) % 9000;
            writeFile(level + QStringLiteral("/f%1.dat").arg(i), bytes(size, quint32(n)),
                      modes[n % 5]);
        }
        // The next round writes into the folder made here. After the last round "nivel10" stays
        // empty, one more empty folder that has to arrive.
        level += QStringLiteral("/nivel%1").arg(depth + 1);
        QVERIFY(QDir().mkpath(level));
    }
    // Taken before anything is sent, and used for both directions: the upload and then the
    // download of that upload must each match it.
    const Snapshot original = snapshot(source);

    const QString remote = makeRemoteFolder(server);
    auto planned = m_service->planUpload({source}, remote);
    AWAIT(planned);
    QVERIFY(planned.result().ok());
    const TreePlan up = planned.result().value();
    // Only files count here; the tree's 21 folders, with "arbol" itself, are not among them.
    QCOMPARE(up.files.size(), 1000);
    QVERIFY(up.skipped.isEmpty());
    TreeStatus last;
    // Each status overwrites the one before, so after the run `last` is the final one and must
    // show every file and byte as done.
    const Outcome<void> uploaded = run(up, {}, [&](const TreeStatus &status) { last = status; });
    QVERIFY2(uploaded.ok(), errorText(uploaded));
    QCOMPARE(last.filesDone, 1000);
    QCOMPARE(last.bytesDone, up.totalBytes);
    QCOMPARE(snapshot(remote + QStringLiteral("/arbol")), original);

    const QString target = m_local->filePath(QStringLiteral("copia"));
    QVERIFY(QDir().mkpath(target));
    const Outcome<TreePlan> down = planDownload(remote, QStringLiteral("arbol"), target);
    QVERIFY2(down.ok(), errorText(down));
    QCOMPARE(down.value().files.size(), 1000);
    QCOMPARE(down.value().totalBytes, up.totalBytes);
    // The target was just made and is empty, so there is nothing to replace.
    QCOMPARE(down.value().replaced, 0);
    const Outcome<void> downloaded = run(down.value());
    QVERIFY2(downloaded.ok(), errorText(downloaded));
    QCOMPARE(snapshot(target + QStringLiteral("/arbol")), original);
    QVERIFY(partFiles(target).isEmpty());
    QVERIFY(partFiles(remote).isEmpty());
}

void tst_TreeTransfer::treeSpreadsOverChannels_data()
{
    QTest::addColumn<int>("channels");
    // The channels the job's files went over, as the server shows them.
    QTest::addColumn<int>("used");
    QTest::newRow("openssh, one channel") << 1 << 1;
    QTest::newRow("openssh, four channels") << 4 << 4;
    // One session per connection, but further connections.
    QTest::newRow("openssh-maxsessions-1, four channels asked for") << 4 << 4;
    // With 0 the test leaves out the count of channels: that count reads the counters of the
    // OpenSSH server's own processes, which have no part in a transfer with rclone.
    QTest::newRow("rclone, one channel") << 1 << 0;
    QTest::newRow("rclone, four channels") << 4 << 0;
}

// A tree of small files and a few larger ones goes up and comes back byte for byte over the
// channels the server gives; with several, every channel carries its share of the files both
// ways.
void tst_TreeTransfer::treeSpreadsOverChannels()
{
    QFETCH(int, channels);
    QFETCH(int, used);
    REQUIRE_TEST_SERVER(openssh);
    QString root;
    QString wireRoot;
    const std::optional<TestServer> server = serverOf(openssh, &root, &wireRoot);
    if (!server)
        QSKIP("that server does not run in this run");
    // Counted before the login, so that the server processes belonging to this test can be told
    // from those started earlier.
    const qsizetype startsBefore = openssh.sftpStarts().size();
    QVERIFY(connect(*server).ok());
    m_service->setChannelsPerJob(channels);

    const QString source = m_local->filePath(QStringLiteral("arbol"));
    makeTree(source, 300, 11);
    const Snapshot original = snapshot(source);
    QString wireRemote;
    const QString remote = makeRemoteFolder(root, wireRoot, &wireRemote);
    auto planned = m_service->planUpload({source}, wireRemote);
    AWAIT(planned);
    QVERIFY2(planned.result().ok(), errorText(planned.result()));
    const TreePlan up = planned.result().value();
    QCOMPARE(up.files.size(), 300);
    TreeStatus last;
    const Outcome<void> uploaded = run(up, {}, [&](const TreeStatus &status) { last = status; });
    QVERIFY2(uploaded.ok(), errorText(uploaded));
    QCOMPARE(last.filesDone, 300);
    QCOMPARE(last.bytesDone, up.totalBytes);
    // rclone keeps no modes: the bytes are what must match there.
    const auto contents = [](const Snapshot &tree) {
        QMap<QString, QString> digests;
        // Drops the mode and keeps the rest: "644 ab12" becomes "ab12", and a folder stays
        // "folder".
        for (auto entry = tree.cbegin(); entry != tree.cend(); ++entry)
            digests.insert(entry.key(), entry.value().section(u' ', 1));
        return digests;
    };
    QCOMPARE(contents(snapshot(remote + QStringLiteral("/arbol"))), contents(original));
    // True for the OpenSSH rows, where modes must match as well; with rclone the wire root is "/".
    if (wireRoot == server->home)
        QCOMPARE(snapshot(remote + QStringLiteral("/arbol")), original);

    // A channel carries its share when it moved a tenth of what a channel would on average.
    const quint64 share = up.totalBytes / quint64(std::max(used, 1)) / 10;
    // The limit above is low enough to allow an uneven spread: with four channels and 8,000,000
    // bytes, a process counts from 200,000 bytes on. With `used` at 0 the list stays empty and no
    // process is looked at.
    const QList<qint64> serving = used > 0 ? openssh.ownSftpServers(startsBefore) : QList<qint64>();
    // Counts the processes whose counter has grown by at least the share since `before`. Positions
    // in `before` match those in `serving`; where it has no value, 0 is used, so an empty list
    // means counting from the start of the process.
    const auto carried = [&](const QByteArray &counter, const QList<quint64> &before) {
        int count = 0;
        for (qsizetype i = 0; i < serving.size(); ++i)
            if (TestServer::processBytes(serving.at(i), counter) - before.value(i) >= share)
                ++count;
        return count;
    };
    if (used > 0) {
        // Beside them, the tab's first channel, left to browsing when there are several.
        QVERIFY(serving.size() >= qsizetype(used));
        // The server writes what an upload brings, so "wchar" shows the work here. The number must
        // match exactly: one channel too few means an idle one, one too many means that the
        // browsing channel carried files.
        QCOMPARE(carried("wchar", {}), used);
    }
    // The servers have already read the whole upload from their connections, and "rchar" includes
    // that. Without these starting values every channel would seem to have had its share of the
    // download before it began.
    QList<quint64> readBefore;
    for (const qint64 pid : serving)
        readBefore << TestServer::processBytes(pid, "rchar");

    const QString target = m_local->filePath(QStringLiteral("copia"));
    QVERIFY(QDir().mkpath(target));
    const Outcome<TreePlan> down = planDownload(wireRemote, QStringLiteral("arbol"), target);
    QVERIFY2(down.ok(), errorText(down));
    QCOMPARE(down.value().files.size(), 300);
    const Outcome<void> downloaded = run(down.value());
    QVERIFY2(downloaded.ok(), errorText(downloaded));
    QCOMPARE(contents(snapshot(target + QStringLiteral("/arbol"))), contents(original));
    // For a download the server reads the files, so the other counter is the one that tells.
    if (used > 0)
        QCOMPARE(carried("rchar", readBefore), used);
    QVERIFY(partFiles(target).isEmpty());
    QVERIFY(partFiles(remote).isEmpty());

    // The connection still serves the browser afterwards.
    auto listed = m_service->list(wireRemote);
    AWAIT(listed);
    QVERIFY2(listed.result().ok(), errorText(listed.result()));
}

void tst_TreeTransfer::killedChannelHandsItsFilesOn_data()
{
    QTest::addColumn<bool>("upload");
    // A queued job keeps what its files left, so that a file cut midway goes on from it.
    QTest::addColumn<bool>("keeps");
    QTest::newRow("download") << false << false;
    QTest::newRow("upload") << true << false;
    QTest::newRow("download, keeping partial files") << false << true;
    QTest::newRow("upload, keeping partial files") << true << true;
}

// The sftp-server of one of four channels is killed while it carries files: they start again
// on the channels left and the job ends whole, with nothing hidden left on either side once
// the server has been logged in to again.
void tst_TreeTransfer::killedChannelHandsItsFilesOn()
{
    QFETCH(bool, upload);
    QFETCH(bool, keeps);
    REQUIRE_TEST_SERVER(server);
    // Taken before the login, so that the process to be killed below is one of this test's own.
    const qsizetype startsBefore = server.sftpStarts().size();
    QVERIFY(connect(server).ok());
    m_service->setChannelsPerJob(4);
    const QString remote = makeRemoteFolder(server);
    const QString local = m_local->filePath(QStringLiteral("lado-local"));
    QVERIFY(QDir().mkpath(local));
    // More files than the channels take at once, each of a few chunks.
    const QString source = (upload ? local : remote) + QStringLiteral("/muchos");
    QVERIFY(QDir().mkpath(source));
    // Some 28 MiB in all. Each file is one byte longer than the one before and has its own seed,
    // so no two are alike.
    for (int i = 0; i < 96; ++i)
        writeFile(source + QStringLiteral("/m%1.bin").arg(i, 2, 10, QLatin1Char('0')),
                  bytes(300 * 1024 + i, quint32(100 + i)));
    const Snapshot original = snapshot(source);
    // Needed for the download, whose files were just written by the test's own user.
    giveToServerUser(server, remote);

    TreePlan plan;
    if (upload) {
        auto planned = m_service->planUpload({source}, remote);
        AWAIT(planned);
        QVERIFY(planned.result().ok());
        plan = planned.result().value();
    } else {
        const Outcome<TreePlan> planned = planDownload(remote, QStringLiteral("muchos"), local);
        QVERIFY2(planned.ok(), errorText(planned));
        plan = planned.value();
    }
    // Without `keeps` the job gets no partial folder, and a file cut midway has no record to go on
    // from.
    const auto partials = keeps ? std::make_shared<PartialFolder>() : nullptr;
    // Zero means that no process has been killed yet. The callback sets it once and does nothing
    // from then on, so just one channel dies.
    qint64 killed = 0;
    quint64 killedHad = 0;
    const Outcome<void> result = run(
        plan, {},
        [&](const TreeStatus &status) {
            // Eight of 96 files done shows that the job is well under way, with plenty still to
            // hand over.
            if (killed || status.filesDone < 8)
                return;
            const QList<qint64> serving = server.ownSftpServers(startsBefore);
            // The channels may not all be open yet; a later status tries again.
            if (serving.size() < 4)
                return;
            // Once the channel has carried files, so that its going takes work with it.
            const quint64 had =
                TestServer::processBytes(serving.last(), upload ? "wchar" : "rchar");
            // One MiB is more than three of these files, so the process has done more than start
            // up. If it has less, a later status looks again.
            if (had <= 1024 * 1024)
                return;
            killed = serving.last();
            killedHad = had;
            ::kill(pid_t(killed), SIGKILL);
        },
        partials);
    // If the callback never found its moment, no channel died and a good result would prove
    // nothing about handing files on.
    QVERIFY(killed);
    // It was carrying files when it went.
    QVERIFY2(killedHad > 1024 * 1024, qPrintable(QString::number(killedHad)));
    QVERIFY2(result.ok(), errorText(result));
    const QString copy = (upload ? remote : local) + QStringLiteral("/muchos");
    // The hidden files of uploads on a further connection whose only channel died stay until
    // the next login removes them (below).
    Snapshot arrived = snapshot(copy);
    // Only the hidden files are taken out. A file that is missing, incomplete or has the wrong
    // mode still makes the comparison fail.
    arrived.removeIf(
        [](const auto &entry) { return entry.key().endsWith(QStringLiteral(".part")); });
    QCOMPARE(arrived, original);
    QVERIFY(partFiles(local).isEmpty());
    // A finished job must leave no record of a cut file, or a later run would try to go on from a
    // hidden file that is no longer needed.
    if (partials)
        QVERIFY(partials->cutFiles().isEmpty());
    // A hidden file the dead channel could not remove is the next login's to remove.
    QVERIFY(connect(server).ok());
    auto listed = m_service->list(remote);
    AWAIT(listed);
    QVERIFY(partFiles(remote).isEmpty());
}

void tst_TreeTransfer::datesGoWithTheFiles_data()
{
    QTest::addColumn<bool>("keep");
    QTest::newRow("kept") << true;
    QTest::newRow("not kept") << false;
}

// Files and folders take their sources' modification times both ways, a file alone as well as
// a tree, or else the time they were written.
void tst_TreeTransfer::datesGoWithTheFiles()
{
    QFETCH(bool, keep);
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    const QString source = m_local->filePath(QStringLiteral("fechas"));
    QVERIFY(QDir().mkpath(source + QStringLiteral("/dentro/vacía")));
    writeFile(source + QStringLiteral("/a.txt"), "uno");
    writeFile(source + QStringLiteral("/dentro/b.bin"), bytes(2 * SFTPService::chunkSize + 5, 7));
    const QString alone = m_local->filePath(QStringLiteral("solo.txt"));
    writeFile(alone, "solo");
    // 2001-09-09 onwards, a day apart, deepest first so that no write moves them again.
    qint64 when = 1000000000;
    // The first path gets 1000086400 and each next one a day more. `when` ends at 1000518400, the
    // time of the single file, which is also the latest of all; the checks below use it as both.
    for (const QString &path :
         {source + QStringLiteral("/dentro/b.bin"), source + QStringLiteral("/dentro/vacía"),
          source + QStringLiteral("/dentro"), source + QStringLiteral("/a.txt"), source, alone})
        setTime(path, when += 86400);
    const QMap<QString, qint64> original = times(source);

    const QString remote = makeRemoteFolder(server);
    auto planned = m_service->planUpload({source}, remote);
    AWAIT(planned);
    QVERIFY(planned.result().ok());
    TreePlan up = planned.result().value();
    // Keeping dates is set on the plan after planning and before the run; a single file takes the
    // same choice as an argument of upload().
    up.keepTimes = keep;
    QVERIFY(run(up).ok());
    auto sent = m_service->upload(alone, remote, {}, {}, keep);
    AWAIT(sent);
    QVERIFY2(sent.result().ok(), errorText(sent.result()));
    const QMap<QString, qint64> there = times(remote + QStringLiteral("/fechas"));
    // Comparing the paths first tells a missing file from a wrong date.
    QCOMPARE(there.keys(), original.keys());
    const qint64 aloneThere =
        QFileInfo(remote + QStringLiteral("/solo.txt")).lastModified().toSecsSinceEpoch();
    // Whatever is written during the test is dated years after `when`, so any later time shows
    // that the source's date was not taken over. The way back is only tested when dates are kept.
    if (!keep) {
        for (const qint64 time : there)
            QVERIFY(time > when);
        QVERIFY(aloneThere > when);
        return;
    }
    QCOMPARE(there, original);
    QCOMPARE(aloneThere, when);

    const QString target = m_local->filePath(QStringLiteral("copia"));
    QVERIFY(QDir().mkpath(target));
    const Outcome<TreePlan> plannedDown = planDownload(remote, QStringLiteral("fechas"), target);
    QVERIFY(plannedDown.ok());
    TreePlan down = plannedDown.value();
    down.keepTimes = true;
    QVERIFY(run(down).ok());
    QCOMPARE(times(target + QStringLiteral("/fechas")), original);
    // The final `true` asks for the date to be kept, as keepTimes did for the tree.
    auto received = m_service->download(remote + QStringLiteral("/solo.txt"), std::nullopt,
                                        target + QStringLiteral("/solo.txt"), {}, {}, {}, true);
    AWAIT(received);
    QVERIFY2(received.result().ok(), errorText(received.result()));
    QCOMPARE(QFileInfo(target + QStringLiteral("/solo.txt")).lastModified().toSecsSinceEpoch(),
             when);
}

void tst_TreeTransfer::treeThereInPartIsCompleted()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    const QString remote = makeRemoteFolder(server);
    const QString tree = remote + QStringLiteral("/docs");
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/sub")));
    writeFile(tree + QStringLiteral("/a.txt"), "nuevo a");
    writeFile(tree + QStringLiteral("/b.txt"), "nuevo b");
    writeFile(tree + QStringLiteral("/sub/c.txt"), "nuevo c");
    // The files above were written on disk by the test's own user, and the upload further down has
    // to replace one of them.
    giveToServerUser(server, remote);

    // Locally: a.txt older, sub/c.txt older, an extra file the server does not have.
    const QString target = m_local->filePath(QStringLiteral("destino"));
    QVERIFY(QDir().mkpath(target + QStringLiteral("/docs/sub")));
    writeFile(target + QStringLiteral("/docs/a.txt"), "viejo a", 0640);
    writeFile(target + QStringLiteral("/docs/sub/c.txt"), "viejo c");
    writeFile(target + QStringLiteral("/docs/solo-aquí.txt"), "mío");

    const Outcome<TreePlan> down = planDownload(remote, QStringLiteral("docs"), target);
    QVERIFY2(down.ok(), errorText(down));
    // The two are a.txt and sub/c.txt, which exist on both sides. b.txt is new to the local side,
    // and the extra local file is not part of the plan.
    QCOMPARE(down.value().replaced, 2);
    const Outcome<void> downloaded = run(down.value());
    QVERIFY2(downloaded.ok(), errorText(downloaded));
    Snapshot expected = snapshot(tree);
    Snapshot got = snapshot(target + QStringLiteral("/docs"));
    QCOMPARE(got.take(QStringLiteral("/solo-aquí.txt")).section(u' ', 1),
             snapshot(m_local->path())
                 .value(QStringLiteral("/destino/docs/solo-aquí.txt"))
                 .section(u' ', 1));
    // A file replaced keeps the mode the user gave it.
    QCOMPARE(got.value(QStringLiteral("/a.txt")).section(u' ', 0, 0), QStringLiteral("640"));
    // Bytes alone are compared, as the modes differ by now: 640 here and 644 on the server. The
    // two files after it must match in mode too.
    QCOMPARE(got.value(QStringLiteral("/a.txt")).section(u' ', 1),
             expected.value(QStringLiteral("/a.txt")).section(u' ', 1));
    QCOMPARE(got.value(QStringLiteral("/sub/c.txt")), expected.value(QStringLiteral("/sub/c.txt")));
    QCOMPARE(got.value(QStringLiteral("/b.txt")), expected.value(QStringLiteral("/b.txt")));

    // The other way: the server's copy is completed and keeps what only it has.
    writeFile(target + QStringLiteral("/docs/b.txt"), "cambiado b");
    // The same tree goes back with b.txt changed and with the file that only the local side had,
    // which must now turn up on the server.
    auto planned = m_service->planUpload({target + QStringLiteral("/docs")}, remote);
    AWAIT(planned);
    QVERIFY(planned.result().ok());
    const Outcome<void> uploaded = run(planned.result().value());
    QVERIFY2(uploaded.ok(), errorText(uploaded));
    const Snapshot local = snapshot(target + QStringLiteral("/docs"));
    const Snapshot server2 = snapshot(tree);
    QCOMPARE(server2.value(QStringLiteral("/b.txt")).section(u' ', 1),
             local.value(QStringLiteral("/b.txt")).section(u' ', 1));
    QVERIFY(server2.contains(QStringLiteral("/solo-aquí.txt")));
    QVERIFY(partFiles(remote).isEmpty());
}

void tst_TreeTransfer::cancelLeavesWholeFilesOnly_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<int>("channels");
    QTest::newRow("download") << false << 1;
    QTest::newRow("upload") << true << 1;
    QTest::newRow("download, four channels") << false << 4;
    QTest::newRow("upload, four channels") << true << 4;
}

void tst_TreeTransfer::cancelLeavesWholeFilesOnly()
{
    QFETCH(bool, upload);
    QFETCH(int, channels);
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    m_service->setChannelsPerJob(channels);
    const QString remote = makeRemoteFolder(server);
    const QString local = m_local->filePath(QStringLiteral("lado-local"));
    QVERIFY(QDir().mkpath(local));
    // 24 files of 4 MiB: the cancel comes once two are done, with others in flight.
    const QString source = (upload ? local : remote) + QStringLiteral("/grande");
    QVERIFY(QDir().mkpath(source));
    QMap<QString, QByteArray> contents;
    for (int i = 0; i < 24; ++i) {
        const QString name = QStringLiteral("/p%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        // The key begins with a slash, like "/p07.bin", so it can be added to the folder's path as
        // it is. The bytes stay in memory to be compared with whatever arrives.
        contents.insert(name, bytes(4 * 1024 * 1024, quint32(i)));
        writeFile(source + name, contents.value(name));
    }
    giveToServerUser(server, remote);

    TreePlan plan;
    if (upload) {
        auto planned = m_service->planUpload({source}, remote);
        AWAIT(planned);
        QVERIFY(planned.result().ok());
        plan = planned.result().value();
    } else {
        const Outcome<TreePlan> planned = planDownload(remote, QStringLiteral("grande"), local);
        QVERIFY2(planned.ok(), errorText(planned));
        plan = planned.value();
    }
    // Shared between the job, which can only read it, and the callback, which sets it while the
    // job runs.
    auto cancel = std::make_shared<TransferCancel>();
    const Outcome<void> result = run(plan, cancel, [&](const TreeStatus &status) {
        // Statuses that still arrive after the first cancel just ask for it again.
        if (status.filesDone >= 2)
            cancel->cancel();
    });
    // A cancelled job must not end as a success, and its error must be one that callers can tell
    // from a real failure.
    QVERIFY(!result.ok());
    QVERIFY(ServiceError::isCancelled(result.error()));

    const QString copy = (upload ? remote : local) + QStringLiteral("/grande");
    const QStringList arrived = QDir(copy).entryList(QDir::Files);
    // Fewer than two files would mean that finished ones were taken away; all 24 would mean that
    // the cancel came too late to test anything. Hidden files are not in this list, so they are
    // looked for separately at the end.
    QVERIFY2(arrived.size() >= 2 && arrived.size() < 24, qPrintable(arrived.join(u' ')));
    for (const QString &name : arrived) {
        QFile file(copy + u'/' + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared with == so that a failure prints the file's name and not megabytes of content.
        QVERIFY2(file.readAll() == contents.value(u'/' + name), qPrintable(name));
    }
    QVERIFY(partFiles(remote).isEmpty());
    QVERIFY(partFiles(local).isEmpty());
}

void tst_TreeTransfer::remoteLinksAreNotEntered()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    const QString remote = makeRemoteFolder(server);
    const QString tree = remote + QStringLiteral("/raíz");
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/dentro")));
    QVERIFY(QDir().mkpath(remote + QStringLiteral("/fuera")));
    writeFile(tree + QStringLiteral("/dentro/a.txt"), "a");
    writeFile(remote + QStringLiteral("/fuera/secreto.txt"), "de fuera");
    // The first argument is what the link points to, the second the link itself. This one leads to
    // a file and is the only link of the five that may be downloaded.
    QVERIFY(QFile::link(QStringLiteral("a.txt"), tree + QStringLiteral("/dentro/enlace.txt")));
    // Leads from "dentro" back up to "raíz"; a listing that entered it would go round without end.
    QVERIFY(QFile::link(QStringLiteral(".."), tree + QStringLiteral("/dentro/bucle")));
    QVERIFY(QFile::link(remote + QStringLiteral("/fuera"), tree + QStringLiteral("/afuera")));
    // These two point at each other, so neither ever leads to a file or folder.
    QVERIFY(QFile::link(QStringLiteral("ciclo2"), tree + QStringLiteral("/ciclo1")));
    QVERIFY(QFile::link(QStringLiteral("ciclo1"), tree + QStringLiteral("/ciclo2")));
    giveToServerUser(server, remote);

    const QString target = m_local->filePath(QStringLiteral("destino"));
    QVERIFY(QDir().mkpath(target));
    const Outcome<TreePlan> down = planDownload(remote, QStringLiteral("raíz"), target);
    QVERIFY2(down.ok(), errorText(down));
    QStringList skipped = down.value().skipped;
    // Sorted so that the check does not depend on the order in which the server lists a folder.
    skipped.sort();
    // Skipped paths begin with the name of the chosen folder, not with its full remote path. The
    // link to a file is not among them.
    QCOMPARE(skipped,
             (QStringList{QStringLiteral("raíz/afuera"), QStringLiteral("raíz/ciclo1"),
                          QStringLiteral("raíz/ciclo2"), QStringLiteral("raíz/dentro/bucle")}));
    // Skipped links are reported in the plan and do not make the job fail.
    const Outcome<void> downloaded = run(down.value());
    QVERIFY2(downloaded.ok(), errorText(downloaded));
    // QMap keeps its keys sorted, so they can be compared with a list in order. Nothing from
    // "fuera" may appear.
    QStringList got = snapshot(target).keys();
    QCOMPARE(got, (QStringList{QStringLiteral("/raíz"), QStringLiteral("/raíz/dentro"),
                               QStringLiteral("/raíz/dentro/a.txt"),
                               QStringLiteral("/raíz/dentro/enlace.txt")}));
    // The link to a file arrives as the file it points to.
    QVERIFY(!QFileInfo(target + QStringLiteral("/raíz/dentro/enlace.txt")).isSymLink());
}

void tst_TreeTransfer::localFolderLinksAreNotFollowed()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    const QString source = m_local->filePath(QStringLiteral("subir"));
    QVERIFY(QDir().mkpath(source + QStringLiteral("/dentro")));
    writeFile(source + QStringLiteral("/dentro/a.txt"), "a");
    QVERIFY(QFile::link(QStringLiteral("a.txt"), source + QStringLiteral("/dentro/enlace.txt")));
    // Like the remote loop above, this leads from "dentro" up to its own parent. The next two lead
    // to a system folder and to nothing at all.
    QVERIFY(QFile::link(QStringLiteral(".."), source + QStringLiteral("/dentro/bucle")));
    QVERIFY(QFile::link(QStringLiteral("/etc"), source + QStringLiteral("/sistema")));
    QVERIFY(QFile::link(QStringLiteral("/no/existe"), source + QStringLiteral("/rota")));
    // A name in Latin-1: no UTF-8 to send it by.
    const QByteArray latin1 = QFile::encodeName(source) + "/caf\xe9.txt";
    // Made with the system call, since the bytes of this name are not valid UTF-8 and would not
    // survive as a QString. If open fails, close gets -1 and fails as well, so this one check
    // covers both calls.
    QCOMPARE(::close(::open(latin1.constData(), O_CREAT | O_WRONLY, 0644)), 0);

    const QString remote = makeRemoteFolder(server);
    auto planned = m_service->planUpload({source}, remote);
    AWAIT(planned);
    QVERIFY(planned.result().ok());
    QStringList skipped = planned.result().value().skipped;
    skipped.sort();
    // The byte that could not be decoded is reported as U+FFFD, so the user still gets a readable
    // name for the file left out.
    QCOMPARE(skipped, (QStringList{QStringLiteral("subir/caf\uFFFD.txt"),
                                   QStringLiteral("subir/dentro/bucle"),
                                   QStringLiteral("subir/rota"), QStringLiteral("subir/sistema")}));
    QVERIFY(planned.result().ok());
    const Outcome<void> uploaded = run(planned.result().value());
    QVERIFY2(uploaded.ok(), errorText(uploaded));
    // The link to a file has become an entry of its own on the server, while the four skipped
    // names are absent.
    QCOMPARE(snapshot(remote).keys(),
             (QStringList{QStringLiteral("/subir"), QStringLiteral("/subir/dentro"),
                          QStringLiteral("/subir/dentro/a.txt"),
                          QStringLiteral("/subir/dentro/enlace.txt")}));
    // Qt's listing never shows it, so the temporary folder could not remove it.
    ::unlink(latin1.constData());
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_TreeTransfer)
#include "tst_TreeTransfer.moc"
