/*
 * Exercises the SFTP service end to end against live servers that share the test's file system, so
 * that what goes through the service can be checked directly on disk. Before a test, init() builds
 * a fresh service with its own local directory and known hosts file; cleanup() drops the service
 * first and then the server folders. A test typically connects, makes a folder through the
 * service, prepares files behind its back, runs the call under test and compares bytes, names,
 * inodes or log lines. The calls return futures, which have to be awaited before their outcome is
 * read. Several tests signal the server's process from inside a progress callback or between two
 * calls to break a transfer at a chosen moment.
 */
#include "Models/RemoteName.h"
#include "Services/Libssh/LibsshClient.h"
#include "Remote/SFTPService.h"
#include "Services/ServiceError.h"
#include "Support/Await.h"
#include "Support/LoopbackSocket.h"
#include "Support/TestServer.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// The service and the libssh client against a real OpenSSH server on loopback, and against
// rclone's server (Go's SSH and SFTP), which answers reads of more than 32 KiB short.
class tst_SFTPServiceOpenSSH : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this pair around every test function and around every data row, so rows share
    // neither a connection nor recorded host keys.
    void init();
    void cleanup();

    void folderOperations();
    void serverRefusalsInSpanish();
    void transfersAreByteExact();
    void hostKeyRecordedOnFirstUseThenAccepted();
    void changedHostKeyRefusedBeforePassword_data();
    void changedHostKeyRefusedBeforePassword();
    void passwordWorksWithKeyboardInteractive_data();
    void passwordWorksWithKeyboardInteractive();
    void wrongPasswordRefused();
    void refusedPortReported();
    void killedServerLeavesDestinationIntact();
    void uploadOverAFile_data();
    void uploadOverAFile();
    void cancelStopsALargeTransfer_data();
    void cancelStopsALargeTransfer();
    void disconnectMidUploadLeavesNothingBehind();
    void rcloneServerRoundTrip();
    void folderGoesWithItsTreeButNotWhereLinksPoint();
    void namesAreBytes_data();
    void namesAreBytes();
    void stoppedServerStillDisconnects();
    void disconnectEndsTheSessionInOrder();
    void silentServerDoesNotHoldUpDisconnect();

private:
    Outcome<QString> connect(const TestServer &server, const QString &password = {});
    // A folder of this test on the server, made through the service.
    QString makeRemoteFolder(const TestServer &server);
    static QByteArray randomBytes(qsizetype size);
    // Opening with WriteOnly truncates, so a file that is already there loses its old contents.
    // The data is flushed when the QFile goes out of scope, before the caller goes on.
    static void writeFile(const QString &path, const QByteArray &bytes);
    static QByteArray readFile(const QString &path);

    // Declared before m_service, which is built on it, so it is destroyed after the service.
    LibsshClientFactory m_factory;
    // Replaced in init(), which deletes the directory of the test before.
    std::unique_ptr<QTemporaryDir> m_local;
    // Lies in a subfolder that init() does not create. Checks that list the files of m_local
    // therefore never see it.
    QString m_knownHosts;
    std::unique_ptr<SFTPService> m_service;
    // Paths on disk, not paths as the server names them: cleanup() removes the folders without any
    // connection.
    QStringList m_remoteFolders;
};

void tst_SFTPServiceOpenSSH::init()
{
    m_local = std::make_unique<QTemporaryDir>();
    m_knownHosts = m_local->filePath(QStringLiteral("Quorvel/known_hosts"));
    // The service is given a path where nothing exists yet, so the first connection of a test
    // meets an unknown host unless the test writes the file beforehand.
    m_service = std::make_unique<SFTPService>(m_factory, m_knownHosts);
}

void tst_SFTPServiceOpenSSH::cleanup()
{
    // The service goes before the folders it was working in.
    m_service.reset();
    for (const QString &folder : std::as_const(m_remoteFolders))
        QDir(folder).removeRecursively();
    m_remoteFolders.clear();
}

// Connects with the server's own profile and waits for the outcome. An empty password means the
// server's right one, so a test for a wrong password has to pass a text that is not empty. Tests
// that need another port change a profile or a TestServer copy instead.
Outcome<QString> tst_SFTPServiceOpenSSH::connect(const TestServer &server, const QString &password)
{
    auto connected =
        m_service->connect(server.profile(), password.isEmpty() ? server.password : password);
    // A connection that hangs becomes an ordinary failed outcome after 40 seconds, so callers
    // check ok() and nothing else.
    if (!awaitFinished(connected, 40000))
        return Error(Error::Domain::Ssh, -1, QStringLiteral("connect did not finish"));
    return connected.result();
}

QString tst_SFTPServiceOpenSSH::makeRemoteFolder(const TestServer &server)
{
    // Eight hexadecimal digits padded with zeros: 255 gives "t-000000ff". The random part keeps
    // runs that share the server's home apart.
    const QString name =
        QStringLiteral("t-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    auto made = m_service->createDirectory(name, server.home);
    // QVERIFY returns without a value and cannot be used in a function that returns a path. The
    // run is aborted instead, as the callers have nothing to work on without the folder.
    if (!awaitFinished(made) || !made.result().ok())
        qFatal("could not create the test folder");
    // Noted only after the server has made it, so cleanup() touches no folder that this run did
    // not create.
    m_remoteFolders << server.home + u'/' + name;
    return m_remoteFolders.last();
}

// The fixed seed makes the bytes the same in every call and every run. A shorter result is thus
// the beginning of a longer one: two calls with different sizes differ in length, not in their
// common part.
QByteArray tst_SFTPServiceOpenSSH::randomBytes(qsizetype size)
{
    // The loop below writes every byte, so clearing the array first would be wasted work on the
    // tens of megabytes some tests ask for.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(4711);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(generator.generate() & 0xff);
    return bytes;
}

void tst_SFTPServiceOpenSSH::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray tst_SFTPServiceOpenSSH::readFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a missing file apart from an empty one: a comparison with expected contents
    // fails and shows "<missing>" in the output.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void tst_SFTPServiceOpenSSH::folderOperations()
{
    REQUIRE_TEST_SERVER(server);
    QCOMPARE(connect(server).value(), QStringLiteral("/"));
    const QString folder = makeRemoteFolder(server);
    // Made over SFTP, seen on disk: this confirms that server and test look at the same file
    // system, on which the other checks rest.
    QVERIFY(QFileInfo(folder).isDir());

    auto sub = m_service->createDirectory(QStringLiteral("sub"), folder);
    AWAIT(sub);
    QVERIFY(sub.result().ok());
    // Written straight to disk, so the listing below is checked on its own and not against what
    // the service has just done.
    writeFile(folder + QStringLiteral("/sub/inner.txt"), "x");
    writeFile(folder + QStringLiteral("/file2"), "22");
    writeFile(folder + QStringLiteral("/File10"), "1010");
    writeFile(folder + QStringLiteral("/.hidden"), "");

    auto listed = m_service->list(folder);
    AWAIT(listed);
    const QList<RemoteItem> items = listed.result().value();
    QStringList names;
    for (const RemoteItem &item : items)
        names << item.name + (item.isDirectory ? "/" : "");
    // Folders come first, then names without regard to case and with numbers by value: file2
    // precedes File10 because 2 is less than 10, whereas plain byte order would put the capital F
    // first. Hidden entries are listed too.
    QCOMPARE(names, (QStringList{"sub/", ".hidden", "file2", "File10"}));
    // Index 2 is file2 in the order just checked, and its contents "22" are two bytes long.
    QCOMPARE(items.at(2).size(), std::optional<quint64>(2));
    QVERIFY(items.at(2).modificationDate().has_value());

    auto renamed = m_service->rename(folder + QStringLiteral("/file2"), QStringLiteral("dos.txt"));
    AWAIT(renamed);
    QVERIFY(renamed.result().ok());
    QCOMPARE(readFile(folder + QStringLiteral("/dos.txt")), QByteArray("22"));

    auto missing = m_service->list(folder + QStringLiteral("/nope"));
    AWAIT(missing);
    // Only the beginning is compared here, as the path follows in parentheses;
    // serverRefusalsInSpanish() checks whole texts.
    QVERIFY(missing.result().error().description().startsWith(
        QStringLiteral("No existe el archivo o la carpeta.")));

    // A folder goes with what it holds.
    auto removedFolder =
        m_service->deleteItem({"sub", folder + QStringLiteral("/sub"), true, {}, {}});
    AWAIT(removedFolder);
    QVERIFY(removedFolder.result().ok());
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/sub")));

    // A new file is empty, and never takes the place of an entry that is there.
    auto created = m_service->createFile(QStringLiteral("nuevo.txt"), folder);
    AWAIT(created);
    QVERIFY2(created.result().ok(), errorText(created.result()));
    QCOMPARE(QFileInfo(folder + QStringLiteral("/nuevo.txt")).size(), 0);
    for (const QString &taken : {QStringLiteral("dos.txt"), QStringLiteral("File10")}) {
        auto again = m_service->createFile(taken, folder);
        AWAIT(again);
        QVERIFY(!again.result().ok());
    }
    // A refused creation must not have emptied the file either, so its contents are read again.
    QCOMPARE(readFile(folder + QStringLiteral("/dos.txt")), QByteArray("22"));
    QDir(folder).mkdir(QStringLiteral("carpeta"));
    auto overFolder = m_service->createFile(QStringLiteral("carpeta"), folder);
    AWAIT(overFolder);
    QVERIFY(!overFolder.result().ok());
    QVERIFY(QFileInfo(folder + QStringLiteral("/carpeta")).isDir());
}

void tst_SFTPServiceOpenSSH::serverRefusalsInSpanish()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    const QString folder = makeRemoteFolder(server);
    QDir(folder).mkpath("cerrada");
    // No permission bits at all: the folder can be seen in its parent, but the server's user
    // cannot open it to list it.
    QFile::setPermissions(folder + "/cerrada", QFileDevice::Permissions());
    writeFile(folder + "/uno", "1");
    writeFile(folder + "/dos", "2");

    // The calls are started one after another without waiting and awaited below in a different
    // order, so every future has to carry the answer to its own request and not that of a
    // neighbour.
    auto missing = m_service->list(folder + "/no-existe");
    auto closed = m_service->list(folder + "/cerrada");
    // The name belongs to a file, so the server has to refuse the new folder.
    auto full = m_service->createDirectory("dos", folder);
    // Refused before OpenSSH is asked, in the words every server's refusal gets.
    auto taken = m_service->rename(folder + "/uno", "dos");
    AWAIT(full);
    AWAIT(taken);
    AWAIT(missing);
    AWAIT(closed);
    QCOMPARE(missing.result().error().description(),
             "No existe el archivo o la carpeta. (" + folder + "/no-existe)");
    QCOMPARE(closed.result().error().description(), "Permiso denegado. (" + folder + "/cerrada)");
    // OpenSSH adds only "Failure", which the Spanish text already says.
    QCOMPARE(full.result().error().description(),
             "El servidor no pudo completar la operación. (" + folder + "/dos)");
    QCOMPARE(taken.result().error().description(),
             QStringLiteral("Ya existe «dos» en esta carpeta: no se ha cambiado el nombre."));
}

void tst_SFTPServiceOpenSSH::transfersAreByteExact()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    const QString folder = makeRemoteFolder(server);
    // Not a multiple of the chunk nor of the request sizes inside it.
    const QByteArray contents = randomBytes(3 * SFTPService::chunkSize + 65536 + 123);
    const QString source = m_local->filePath(QStringLiteral("datos.bin"));
    writeFile(source, contents);

    QList<quint64> reports;
    // Returns a future that is already finished, so reporting adds no wait to the transfer.
    const TransferProgress progress = [&](quint64 done, std::optional<quint64>) {
        reports << done;
        return QtFuture::makeReadyFuture();
    };
    auto uploaded = m_service->upload(source, folder, progress);
    AWAIT(uploaded);
    QVERIFY2(uploaded.result().ok(), errorText(uploaded.result()));
    QCOMPARE(readFile(folder + QStringLiteral("/datos.bin")), contents);
    // The rest is 65536 + 123 = 65659 bytes, reported as a fourth, shorter piece.
    QCOMPARE(reports.size(), 4); // three whole chunks and the rest

    const QString target = m_local->filePath(QStringLiteral("copia.bin"));
    // The target exists already with other contents, so the download has to replace it and not
    // just create it.
    writeFile(target, "old");
    auto downloaded = m_service->download(folder + QStringLiteral("/datos.bin"),
                                          quint64(contents.size()), target, progress);
    AWAIT(downloaded);
    QVERIFY2(downloaded.result().ok(), errorText(downloaded.result()));
    QCOMPARE(readFile(target), contents);
    QCOMPARE(reports.last(), quint64(contents.size()));

    // A file only its owner may read on the server arrives readable by its owner alone.
    QVERIFY(QFile::setPermissions(folder + QStringLiteral("/datos.bin"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString fresh = m_local->filePath(QStringLiteral("privado.bin"));
    // Neither a size nor a progress callback is passed: the download has to find the end of the
    // file by itself.
    auto privateCopy = m_service->download(folder + QStringLiteral("/datos.bin"), {}, fresh, {});
    AWAIT(privateCopy);
    QVERIFY2(privateCopy.result().ok(), errorText(privateCopy.result()));
    // Qt reports the owner's bits twice when the file belongs to the current user, once as Owner
    // and once as User. Mode 0600 therefore reads as these four flags, and any bit for group or
    // others makes the comparison fail.
    QCOMPARE(QFile::permissions(fresh), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadUser | QFileDevice::WriteUser);
}

void tst_SFTPServiceOpenSSH::hostKeyRecordedOnFirstUseThenAccepted()
{
    REQUIRE_TEST_SERVER(server);
    // Guards the premise: with a record already there, the connection would not be a first use.
    QVERIFY(!QFileInfo::exists(m_knownHosts));
    QVERIFY(connect(server).ok());
    // A public key file holds the type, the key and perhaps a comment, separated by spaces. The
    // second field is trimmed because it carries the line's end when no comment follows.
    const QList<QByteArray> offered = readFile(server.hostKey).split(' ');
    const QByteArray expected = "[" + server.host.toUtf8() +
                                "]:" + QByteArray::number(server.port) + " " + offered.at(0) + " " +
                                offered.at(1).trimmed();
    QCOMPARE(readFile(m_knownHosts).trimmed(), expected);

    auto closed = m_service->disconnect();
    AWAIT(closed);
    QVERIFY(connect(server).ok());
    // The whole file is compared again, so a second connection that appended the same key once
    // more would fail here.
    QCOMPARE(readFile(m_knownHosts).trimmed(), expected);
}

void tst_SFTPServiceOpenSSH::changedHostKeyRefusedBeforePassword_data()
{
    QTest::addColumn<QByteArray>("recorded");
    // Valid keys, but not the server's: one of the same type, one of another type.
    QTest::newRow("changed") << QByteArray(
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl");
    // A search for a record of the offered type finds nothing in this row. That must not be taken
    // for a first use, since the host is known under another key.
    QTest::newRow("other type") << QByteArray(
        "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBB"
        "EmKSENjQEezOmxkZMy7opKgwFB9nkt5YRrYMjNuG5N87uRgg6CLrbo5wAdT/y6v0mKV0U2w0W"
        "Z2YB/++Tpockg=");
}

void tst_SFTPServiceOpenSSH::changedHostKeyRefusedBeforePassword()
{
    QFETCH(QByteArray, recorded);
    REQUIRE_TEST_SERVER(server);
    // writeFile() does not create folders, and the service has not had a connection in which to
    // make this one.
    QDir().mkpath(QFileInfo(m_knownHosts).absolutePath());
    writeFile(m_knownHosts, "[" + server.host.toUtf8() + "]:" + QByteArray::number(server.port) +
                                " " + recorded + "\n");
    // The log goes on from one connection to the next. Its length now marks where the lines of the
    // connection below begin, so passwords mentioned by earlier tests do not count.
    const qsizetype logBefore = server.logContents().size();

    const Outcome<QString> refused = connect(server);
    QVERIFY(!refused.ok());
    const QString text = refused.error().description();
    // The user has to be able to judge the refusal: the text names the key's fingerprint, the file
    // that holds the record and the host.
    QVERIFY2(text.contains(QStringLiteral("SHA256:")), qPrintable(text));
    QVERIFY2(text.contains(m_knownHosts), qPrintable(text));
    QVERIFY2(text.contains(server.host), qPrintable(text));
    // The recorded key is left as it was.
    QVERIFY(readFile(m_knownHosts).contains(recorded));

    // sshd writes its last line for the connection once it has seen it end.
    QByteArray log;
    // sshd marks lines from before authentication with "[preauth]". Waiting for one gives the log
    // time to be written, as the client may know of the refusal earlier than the server logs it.
    const bool seen = QTest::qWaitFor(
        [&] {
            log = server.logContents().mid(logBefore);
            return log.contains("[preauth]");
        },
        5000);
    QVERIFY2(!log.contains("password"), log.constData());
    // Without this the check above could pass on a log that was still empty.
    QVERIFY2(seen, log.constData());

    // A refused key must leave no half-open session behind: the service answers as if it had never
    // connected.
    auto listed = m_service->list(QStringLiteral("/"));
    AWAIT(listed);
    QVERIFY(ServiceError::isNotConnected(listed.result().error()));
}

void tst_SFTPServiceOpenSSH::passwordWorksWithKeyboardInteractive_data()
{
    QTest::addColumn<bool>("rightPassword");
    QTest::newRow("right password") << true;
    QTest::newRow("wrong password") << false;
}

void tst_SFTPServiceOpenSSH::passwordWorksWithKeyboardInteractive()
{
    QFETCH(bool, rightPassword);
    REQUIRE_TEST_SERVER(server);
    // Only the port differs from what the connect() helper uses, so the service is called directly
    // with a changed copy of the profile.
    ServerProfile profile = server.profile();
    profile.port = server.keyboardInteractivePort;
    auto connected = m_service->connect(profile, rightPassword ? server.password
                                                               : QStringLiteral("no-es-la-buena"));
    QVERIFY(awaitFinished(connected, 40000));
    QCOMPARE(connected.result().ok(), rightPassword);
    // Being let in is not enough: the session also has to serve a request.
    if (rightPassword) {
        auto listed = m_service->list(server.home);
        AWAIT(listed);
        QVERIFY(listed.result().ok());
    } else {
        QVERIFY2(connected.result().error().description().contains(QStringLiteral("contraseña")),
                 errorText(connected.result()));
    }
}

void tst_SFTPServiceOpenSSH::wrongPasswordRefused()
{
    REQUIRE_TEST_SERVER(server);
    const Outcome<QString> refused = connect(server, QStringLiteral("no-es-la-buena"));
    QVERIFY(!refused.ok());
    QVERIFY2(refused.error().description().contains(QStringLiteral("contraseña")),
             qPrintable(refused.error().description()));
}

void tst_SFTPServiceOpenSSH::refusedPortReported()
{
    REQUIRE_TEST_SERVER(server);
    ServerProfile profile = server.profile();
    profile.port = 1; // nothing listens there on loopback
    auto refused = m_service->connect(profile, server.password);
    AWAIT(refused);
    QVERIFY2(
        refused.result().error().description().contains(QStringLiteral("rechazado la conexión")),
        qPrintable(refused.result().error().description()));
}

void tst_SFTPServiceOpenSSH::killedServerLeavesDestinationIntact()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    // Asked for once connected, since the process to kill is the one that serves this session.
    const qint64 pid = server.sftpServerPid();
    QVERIFY(pid > 0);
    const QString folder = makeRemoteFolder(server);
    // Has to be longer than one chunk, or the download would be over before the kill could
    // interrupt it.
    writeFile(folder + QStringLiteral("/big.bin"), randomBytes(32 * 1024 * 1024));
    const QString target = m_local->filePath(QStringLiteral("big.bin"));
    writeFile(target, "the user's own file");

    auto done = m_service->download(folder + QStringLiteral("/big.bin"), {}, target,
                                    [pid](quint64 completed, std::optional<quint64>) {
                                        // The report of the first whole chunk is the moment when
                                        // part of the file has arrived and part is still to come.
                                        // Comparing for equality sends the signal at that report
                                        // and not at later ones.
                                        if (completed == quint64(SFTPService::chunkSize))
                                            ::kill(static_cast<pid_t>(pid), SIGKILL);
                                        return QtFuture::makeReadyFuture();
                                    });
    AWAIT(done);
    QVERIFY(!done.result().ok());
    // Not "end of file" nor a stale status of an earlier request: the connection went.
    QCOMPARE(done.result().error().description(),
             QStringLiteral("Se ha perdido la conexión con el servidor."));
    QCOMPARE(readFile(target), QByteArray("the user's own file"));
    // Hidden files are included to catch a temporary file left beside the target. The known hosts
    // file is in a subfolder and does not show up.
    QCOMPARE(QDir(m_local->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("big.bin")});

    // The channel is gone: the service now counts as not connected.
    auto listed = m_service->list(folder);
    AWAIT(listed);
    QVERIFY(ServiceError::isNotConnected(listed.result().error()));
}

namespace {

// What an upload over an existing file may or may not change. The inode tells the two ways apart:
// it stays when the old file is written into and changes when a new file takes its name.
struct FileFacts
{
    ino_t inode = 0;
    uid_t owner = 0;
    mode_t mode = 0;
};

FileFacts factsOf(const QString &path)
{
    struct stat info
    {};
    // A file that cannot be read out gives zeros in all three fields.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky:
    // 0100640 becomes 0640.
    return {info.st_ino, info.st_uid, info.st_mode & 07777};
}

// Files the test writes as root belong to the server's user, as if it had made them.
bool giveTo(const TestServer &server, const QString &path, bool root = false)
{
    const struct passwd *user = ::getpwnam(server.user.toLocal8Bit().constData());
    // An unknown user gives false before chown is tried. Handing a file to another user takes
    // root's rights, so without them the callers' QVERIFY stops the test here.
    return user && ::chown(QFile::encodeName(path).constData(), root ? 0 : user->pw_uid,
                           root ? 0 : user->pw_gid) == 0;
}

// System adds entries such as dangling links, which Files alone leaves out. Subfolders are not
// listed.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

void tst_SFTPServiceOpenSSH::uploadOverAFile_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<bool>("inPlace"); // the old file's inode is written into
    QTest::newRow("replaced whole, mode kept") << QStringLiteral("plain") << true << false;
    QTest::newRow("folder takes no new file") << QStringLiteral("closed folder") << true << true;
    // OpenSSH copies the data into such a file itself: it is never half written.
    QTest::newRow("file of another owner") << QStringLiteral("root's file") << true << true;
    QTest::newRow("file of another owner, shorter now")
        << QStringLiteral("root's file, shorter") << true << true;
    // In the rows that fail, inPlace is not looked at: the inode is compared only after a
    // successful upload.
    QTest::newRow("file of another owner, server killed midway")
        << QStringLiteral("root's file, kill") << false << true;
    QTest::newRow("server killed midway") << QStringLiteral("kill") << false << false;
    QTest::newRow("read-only file is refused") << QStringLiteral("read-only") << false << false;
}

void tst_SFTPServiceOpenSSH::uploadOverAFile()
{
    QFETCH(QString, situation);
    QFETCH(bool, succeeds);
    QFETCH(bool, inPlace);
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    const QString folder = makeRemoteFolder(server);
    const QString remote = folder + QStringLiteral("/datos.bin");
    // The row's text steers the set-up by its beginning and its end: "root's file, kill" sets both
    // flags, "kill" only the second and "plain" neither.
    const bool othersFile = situation.startsWith(u"root's file");
    const bool kill = situation.endsWith(u"kill");
    // The new contents are 8 chunks and 5 bytes. An old file of 9 chunks is longer, so writing
    // into it has to cut off the tail; the old 1000 bytes of the other rows are simply outgrown.
    const QByteArray old =
        randomBytes(situation.endsWith(u"shorter") ? 9 * SFTPService::chunkSize : 1000);
    writeFile(remote, old);
    QVERIFY(giveTo(server, remote, othersFile));
    // 0666 lets the server's user write into a file it does not own, and 0440 denies writing even
    // to the owner. 0640 differs from the 0644 that a usual umask of 022 gives a new file, so a
    // mode that was not carried over shows.
    const mode_t mode = othersFile ? 0666 : situation == u"read-only" ? 0440 : 0640;
    QCOMPARE(::chmod(QFile::encodeName(remote).constData(), mode), 0);
    // Without write permission on the folder no temporary file can be made in it nor renamed over
    // the old one, while the file itself can still be written.
    if (situation == u"closed folder")
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    // Taken after owner and mode are set, as these are the values the upload has to keep.
    const FileFacts before = factsOf(remote);

    const QByteArray contents = randomBytes(8 * SFTPService::chunkSize + 5);
    const QString source = m_local->filePath(QStringLiteral("datos.bin"));
    writeFile(source, contents);
    // Read before the upload starts, so the callback needs no lookup of its own.
    const qint64 pid = server.sftpServerPid();
    auto done = m_service->upload(source, folder, [&](quint64, std::optional<quint64>) {
        if (kill)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        return QtFuture::makeReadyFuture();
    });
    AWAIT(done);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // The checks begin only now that the folder has its write permission back, because a failing
    // one leaves the test at once.
    QCOMPARE(done.result().ok(), succeeds);
    // A failed upload must leave the old bytes complete, whichever way the file would have been
    // replaced.
    QCOMPARE(readFile(remote), succeeds ? contents : old);
    const FileFacts after = factsOf(remote);
    QCOMPARE(after.mode, before.mode);
    QCOMPARE(after.owner, before.owner);
    // A changed inode shows that a new file was put in place under the same name.
    if (succeeds)
        QCOMPARE(after.inode == before.inode, inPlace);
    // The server could not remove what it was writing when it was killed; the next
    // connection does. Otherwise no temporary name is left.
    if (kill) {
        QVERIFY2(done.result().error().description().contains(u"archivo temporal oculto"),
                 errorText(done.result()));
        // The old file and the temporary one that the killed server could not remove.
        QCOMPARE(namesIn(folder).size(), 2);
        // The names are compared right after this returns, so the leftover has to be gone by the
        // time the connection is reported as made.
        QVERIFY(connect(server).ok());
    }
    QCOMPARE(namesIn(folder), QStringList{QStringLiteral("datos.bin")});
}

void tst_SFTPServiceOpenSSH::cancelStopsALargeTransfer_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

void tst_SFTPServiceOpenSSH::cancelStopsALargeTransfer()
{
    QFETCH(bool, upload);
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    const QString folder = makeRemoteFolder(server);
    const QString remote = folder + QStringLiteral("/grande.bin");
    const QString local = m_local->filePath(QStringLiteral("grande.bin"));
    const QByteArray big = randomBytes(64 * 1024 * 1024);
    // The large file goes to the side that is read and the small one to the side that is written:
    // for an upload that is local and remote, for a download the reverse.
    writeFile(upload ? local : remote, big);
    writeFile(upload ? remote : local, "lo que había");
    // The server's user has to own the file to read it in one row and to replace it in the other.
    QVERIFY(giveTo(server, remote));

    // Shared with the transfer, which checks it while the callback sets it.
    auto stop = std::make_shared<TransferCancel>();
    int reports = 0;
    const TransferProgress progress = [&](quint64, std::optional<quint64>) {
        ++reports;
        // Cancelled from within the first report, with most of the 64 MiB still to go.
        stop->cancel();
        return QtFuture::makeReadyFuture();
    };
    auto done = upload ? m_service->upload(local, folder, progress, stop)
                       : m_service->download(remote, quint64(big.size()), local, progress, stop);
    AWAIT(done);
    // Stopping counts as its own kind of error, so that callers can tell it from a failure.
    QVERIFY2(!done.result().ok() && ServiceError::isCancelled(done.result().error()),
             errorText(done.result()));
    // No further chunk may be reported after the cancel, so the count stays at one.
    QCOMPARE(reports, 1);
    QCOMPARE(readFile(upload ? remote : local), QByteArray("lo que había"));
    // Both sides are searched for temporary files. In either direction just one file of this name
    // belongs in each folder.
    QCOMPARE(namesIn(folder), QStringList{QStringLiteral("grande.bin")});
    QCOMPARE(namesIn(m_local->path()), QStringList{QStringLiteral("grande.bin")});

    // The connection goes on: nothing of the stopped transfer is left on it.
    auto listed = m_service->list(folder);
    AWAIT(listed);
    QVERIFY2(listed.result().ok(), errorText(listed.result()));
}

// "Desconectar", a link to another server or quitting while an upload runs: the hidden
// temporary file goes before the connection does.
void tst_SFTPServiceOpenSSH::disconnectMidUploadLeavesNothingBehind()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    const QString folder = makeRemoteFolder(server);
    const QString local = m_local->filePath(QStringLiteral("grande.bin"));
    writeFile(local, randomBytes(64 * 1024 * 1024));
    writeFile(folder + QStringLiteral("/grande.bin"), "lo que había");
    QVERIFY(giveTo(server, folder + QStringLiteral("/grande.bin")));
    // Atomic because the callback counts while the test polls the value below.
    std::atomic<int> reports = 0;
    const TransferProgress progress = [&](quint64, std::optional<quint64>) {
        ++reports;
        return QtFuture::makeReadyFuture();
    };
    auto done = m_service->upload(local, folder, progress);
    // The first report proves that data has reached the server, so there is a temporary file to
    // clean up.
    QVERIFY(QTest::qWaitFor([&] { return reports > 0; }, 20000));
    // If the upload were already over, the disconnection would interrupt nothing and the checks
    // below would say nothing about it.
    QVERIFY(!done.isFinished());
    AWAIT(m_service->disconnect());
    // The interrupted upload must still finish its future, with an error, and not leave its caller
    // waiting.
    AWAIT(done);
    QVERIFY(!done.result().ok());
    QCOMPARE(namesIn(folder), QStringList{QStringLiteral("grande.bin")});
    QCOMPARE(readFile(folder + QStringLiteral("/grande.bin")), QByteArray("lo que había"));
}

void tst_SFTPServiceOpenSSH::rcloneServerRoundTrip()
{
    REQUIRE_TEST_SERVER(openssh);
    // The folder on disk that the server shows as "/": "/r-0000002a" there is root + "/r-0000002a"
    // here. Calls to the service take the first form, checks on disk the second.
    const QString root = qEnvironmentVariable("QUORVEL_TEST_RCLONE_ROOT");
    // Gives 0 when the variable is unset or not a number, which the next check takes as no server.
    const auto port = quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_RCLONE_PORT"));
    if (root.isEmpty() || port == 0)
        QSKIP("no rclone server in this run");
    // The copy keeps host, user and password and changes only the port, so the connect() helper
    // can be used as it is.
    TestServer server = openssh;
    server.port = port;
    QVERIFY(connect(server).ok());
    // Made through the server: rclone does not see at once what appears on its disk.
    const QString name =
        QStringLiteral("r-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    auto made = m_service->createDirectory(name, QStringLiteral("/"));
    AWAIT(made);
    QVERIFY2(made.result().ok(), errorText(made.result()));
    const QString folder = root + u'/' + name;
    m_remoteFolders << folder;
    // Replaces a file there, then comes back byte for byte, past a chunk and past its pieces.
    const QString source = m_local->filePath(QStringLiteral("datos.bin"));
    writeFile(source, "antiguo");
    auto first = m_service->upload(source, u'/' + name, {});
    AWAIT(first);
    QVERIFY2(first.result().ok(), errorText(first.result()));
    // The last piece has 40007 bytes, more than the 32768 this server returns for one read. The
    // client has to ask again for the remaining 7239 and must not take the short answer for the
    // end of the file.
    const QByteArray contents = randomBytes(5 * SFTPService::chunkSize + 40000 + 7);
    writeFile(source, contents);
    auto uploaded = m_service->upload(source, u'/' + name, {});
    AWAIT(uploaded);
    QVERIFY2(uploaded.result().ok(), errorText(uploaded.result()));
    QCOMPARE(readFile(folder + QStringLiteral("/datos.bin")), contents);
    QCOMPARE(namesIn(folder), QStringList{QStringLiteral("datos.bin")});

    const QString target = m_local->filePath(QStringLiteral("copia.bin"));
    auto downloaded =
        m_service->download(u'/' + name + QStringLiteral("/datos.bin"), {}, target, {});
    AWAIT(downloaded);
    QVERIFY2(downloaded.result().ok(), errorText(downloaded.result()));
    QCOMPARE(readFile(target), contents);
}

void tst_SFTPServiceOpenSSH::folderGoesWithItsTreeButNotWhereLinksPoint()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    const QString folder = makeRemoteFolder(server);
    // fotos/ with 3 levels, a hidden file, an empty folder, a link to a folder outside, a
    // link to its own parent (a loop) and a dangling link: 10 entries below fotos.
    const QString tree = folder + QStringLiteral("/fotos");
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/2025/verano/playa")));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/vacía")));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/fuera")));
    writeFile(tree + QStringLiteral("/.oculto"), "o");
    writeFile(tree + QStringLiteral("/2025/a.jpg"), "a");
    writeFile(tree + QStringLiteral("/2025/verano/playa/b.jpg"), "b");
    writeFile(folder + QStringLiteral("/fuera/importante.txt"), "no se toca");
    QVERIFY(QFile::link(folder + QStringLiteral("/fuera"), tree + QStringLiteral("/afuera")));
    QVERIFY(
        QFile::link(tree + QStringLiteral("/2025"), tree + QStringLiteral("/2025/verano/bucle")));
    QVERIFY(QFile::link(QStringLiteral("/no/existe"), tree + QStringLiteral("/rota")));
    // With -h the links themselves change owner and not what they point to. The server's user then
    // owns everything here, fuera included, so a deletion that followed a link would succeed and
    // be noticed.
    QCOMPARE(
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-hR"), server.user, folder}),
        0);

    auto counted = m_service->countContents(tree);
    AWAIT(counted);
    QVERIFY2(counted.result().ok(), errorText(counted.result()));
    // Below fotos: .oculto, 2025, a.jpg, verano, playa, b.jpg, bucle, vacía, afuera and rota. A
    // link counts as one entry and is not entered; following bucle would never end, and following
    // afuera would add importante.txt.
    QCOMPARE(counted.result().value(), quint64(10));
    auto removed = m_service->deleteItem({QStringLiteral("fotos"), tree, true, {}, {}});
    AWAIT(removed);
    QVERIFY2(removed.result().ok(), errorText(removed.result()));
    QVERIFY(!QFileInfo::exists(tree));
    QCOMPARE(readFile(folder + QStringLiteral("/fuera/importante.txt")), QByteArray("no se toca"));

    // A link to a folder that a server's listing calls a folder (servers that follow links
    // there do): the link goes, what it points to stays, and the question counts nothing.
    const QString link = folder + QStringLiteral("/enlace");
    QVERIFY(QFile::link(folder + QStringLiteral("/fuera"), link));
    QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-h"), server.user, link}),
             0);
    auto linkCounted = m_service->countContents(link);
    AWAIT(linkCounted);
    QCOMPARE(linkCounted.result().value(), quint64(0));
    // The item claims to be a folder, so the service has to find out for itself that the path is a
    // link before it empties anything.
    auto linkRemoved = m_service->deleteItem({QStringLiteral("enlace"), link, true, {}, {}});
    AWAIT(linkRemoved);
    QVERIFY2(linkRemoved.result().ok(), errorText(linkRemoved.result()));
    // Asks about the link itself. exists() would follow it and answer for fuera, which is meant to
    // stay.
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(readFile(folder + QStringLiteral("/fuera/importante.txt")), QByteArray("no se toca"));
}

void tst_SFTPServiceOpenSSH::namesAreBytes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("ASCII") << QByteArray("plain.txt");
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xe2\x82\xac.txt");
    // Not valid UTF-8: 0xe9 announces two continuation bytes, and a dot follows. A conversion that
    // puts a replacement character there would lose the byte.
    QTest::newRow("Latin-1") << QByteArray("caf\xe9.txt");
    QTest::newRow("lone 0xff") << QByteArray("\xff");
    // Valid and invalid sequences side by side, so treating the name as a whole as one encoding or
    // the other does not work.
    QTest::newRow("mixed") << QByteArray("a\xc3\xa9\xe9\xff-z");
}

void tst_SFTPServiceOpenSSH::namesAreBytes()
{
    QFETCH(QByteArray, name);
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    const QString folder = makeRemoteFolder(server);
    // Joined as bytes: QFile takes a QString, which would send the name through the very
    // conversion under test.
    const QByteArray onDisk = QFile::encodeName(folder) + '/' + name;
    {
        FILE *file = std::fopen(onDisk.constData(), "wb");
        QVERIFY(file);
        std::fputs("contenido", file);
        std::fclose(file);
    }

    auto listed = m_service->list(folder);
    AWAIT(listed);
    QVERIFY2(listed.result().ok(), errorText(listed.result()));
    QCOMPARE(listed.result().value().size(), 1);
    const RemoteItem item = listed.result().value().constFirst();
    // The name in the listing is a QString, yet it has to lead back to exactly the bytes on disk;
    // the calls below reach the file through it.
    QCOMPARE(RemoteName::toBytes(item.name), name);

    // The local name is plain, so the download tests the remote name alone.
    const QString copy = m_local->filePath(QStringLiteral("copia"));
    auto downloaded = m_service->download(item.path(), item.size(), copy, {});
    AWAIT(downloaded);
    QVERIFY2(downloaded.result().ok(), errorText(downloaded.result()));
    QCOMPARE(readFile(copy), QByteArray("contenido"));

    // Renamed to a name made of the same bytes and a suffix, then deleted.
    auto renamed = m_service->rename(item.path(), item.name + QStringLiteral(".bak"));
    AWAIT(renamed);
    QVERIFY2(renamed.result().ok(), errorText(renamed.result()));
    // QFileInfo goes through a QString and can miss names that are not valid text; access() asks
    // with the raw bytes.
    QVERIFY(QFileInfo::exists(QFile::decodeName(onDisk + ".bak")) ||
            ::access((onDisk + ".bak").constData(), F_OK) == 0);
    RemoteItem moved = item;
    moved.setPath(item.path() + QStringLiteral(".bak"));
    auto removed = m_service->deleteItem(moved);
    AWAIT(removed);
    QVERIFY2(removed.result().ok(), errorText(removed.result()));
    QVERIFY(::access((onDisk + ".bak").constData(), F_OK) != 0);
}

void tst_SFTPServiceOpenSSH::stoppedServerStillDisconnects()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    const qint64 pid = server.sftpServerPid();
    const QString folder = makeRemoteFolder(server);
    writeFile(folder + QStringLiteral("/big.bin"), randomBytes(16 * 1024 * 1024));
    const QString target = m_local->filePath(QStringLiteral("big.bin"));

    bool stopped = false;
    auto done = m_service->download(folder + QStringLiteral("/big.bin"), {}, target,
                                    [&](quint64, std::optional<quint64>) {
                                        // A stopped process keeps its connection open and simply
                                        // says nothing, so the client gets no error as it does
                                        // after SIGKILL. The flag limits the signal to the first
                                        // report.
                                        if (!stopped)
                                            ::kill(static_cast<pid_t>(pid), SIGSTOP);
                                        stopped = true;
                                        return QtFuture::makeReadyFuture();
                                    });
    QVERIFY(QTest::qWaitFor([&] { return stopped; }, 10000));
    QTest::qWait(500); // the next chunk is now waiting for a server that does not answer
    // The download has to be stuck at this point; otherwise the disconnection would have nothing
    // to get past.
    QVERIFY(!done.isFinished());

    auto closed = m_service->disconnect();
    // The result is kept and checked only after the signals below, because a failing check returns
    // at once and would leave the stopped process behind.
    const bool closedInTime = awaitFinished(closed, 10000);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ::kill(static_cast<pid_t>(pid), SIGCONT);
    QVERIFY(closedInTime);
    AWAIT(done);
    QVERIFY(!done.result().ok());
    // The target did not exist before, so neither it nor a temporary file may be there now.
    QCOMPARE(QDir(m_local->path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

// sshd's lines about one connection, by the client's port, once it has logged the end.
static QStringList sessionLog(const TestServer &server, quint16 clientPort)
{
    // The word boundary keeps port 4012 from matching the lines of port 40123.
    const QRegularExpression ours(QStringLiteral("port %1\\b").arg(clientPort));
    const QRegularExpression end(QStringLiteral("Disconnected from|Connection closed|reset|"
                                                "Closing connection"));
    QStringList lines;
    (void)QTest::qWaitFor(
        [&] {
            // The whole log is read anew at every poll. If the end never appears, the lines found
            // so far are returned and the caller's checks show them.
            lines = QString::fromUtf8(server.logContents()).split(u'\n').filter(ours);
            return !lines.filter(end).isEmpty();
        },
        5000);
    return lines;
}

// As OpenSSH's own client closes: the channel first, then the disconnect message, and the
// socket only once the server has had its say. Closing it at once made sshd log "Connection
// reset by peer" (or "Connection closed", never having seen the goodbye) for every session.
void tst_SFTPServiceOpenSSH::disconnectEndsTheSessionInOrder()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    // Has to be looked up while the connection is open. The port picks this session's lines out of
    // a log shared with the other tests.
    const quint16 clientPort = localPortOf(loopbackSocketTo(server.port));
    QVERIFY(clientPort != 0);
    auto listed = m_service->list(server.home);
    AWAIT(listed);
    QVERIFY2(listed.result().ok(), errorText(listed.result()));
    auto closed = m_service->disconnect();
    AWAIT(closed);

    const QStringList lines = sessionLog(server, clientPort);
    const QString log = lines.join(u'\n');
    // indexOf gives -1 for a line that was not logged. A missing "Close session" thus still passes
    // the order check below, while a missing goodbye fails on its own.
    const qsizetype channelClosed = log.indexOf(QStringLiteral("Close session"));
    const qsizetype goodbye = log.indexOf(QStringLiteral("Received disconnect"));
    QVERIFY2(goodbye >= 0, qPrintable(log));
    // sshd logs the session's close when it frees the channel, which it may not reach when our
    // close and the goodbye arrive in one read: then the goodbye ends it, still in order.
    QVERIFY2(channelClosed < goodbye, qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("reset")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("Connection closed")), qPrintable(log));
}

// A server that no longer answers at all (its session process stopped) gets its goodbye, but
// Desconectar does not wait on it beyond a short bound.
void tst_SFTPServiceOpenSSH::silentServerDoesNotHoldUpDisconnect()
{
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    const quint16 clientPort = localPortOf(loopbackSocketTo(server.port));
    const QRegularExpression child(QStringLiteral("User child is on pid (\\d+)"));
    // The session's process logs its pid right after the connection's first line.
    const QString log = QString::fromUtf8(server.logContents());
    // The search starts at this connection's first line, so the pid of an earlier session is not
    // picked up. The space after the port rules out longer numbers that begin with the same
    // digits.
    const qsizetype from =
        log.indexOf(QStringLiteral("Connection from 127.0.0.1 port %1 ").arg(clientPort));
    QVERIFY(from >= 0);
    const QRegularExpressionMatch found = child.match(log, from);
    QVERIFY(found.hasMatch());
    const pid_t pid = static_cast<pid_t>(found.captured(1).toLongLong());
    // Stopped and not killed: the socket stays open, but nobody reads from it or closes the other
    // end.
    QCOMPARE(::kill(pid, SIGSTOP), 0);

    auto closed = m_service->disconnect();
    // Only stored here, so that the process is resumed before a failure can end the test.
    const bool closedInTime = awaitFinished(closed, 5000);
    ::kill(pid, SIGCONT);
    QVERIFY(closedInTime);
}

// No window system is needed, but the futures and the waiting rely on the event loop of a
// QCoreApplication, which this main provides.
QTEST_GUILESS_MAIN(tst_SFTPServiceOpenSSH)
#include "tst_SFTPServiceOpenSSH.moc"
