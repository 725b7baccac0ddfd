#include "Models/RemoteName.h"
#include "Services/Libssh/LibsshClient.h"
#include "Remote/SFTPService.h"
#include "Services/ServiceError.h"
#include "Support/Await.h"
#include "Support/LoopbackSocket.h"
#include "Support/TestServer.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

namespace {

// Whether the kernel acknowledges at once what arrives on `fd` (it is out of its mode of
// delayed acknowledgements).
bool acknowledgesAtOnce(int fd)
{
    int on = 0;
    socklen_t length = sizeof on;
    return getsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, &length) == 0 && on == 1;
}

} // namespace

// The libssh client against a scripted SFTP server that does what OpenSSH's will not: answer
// reads short or long, send names that cannot be joined, or stop answering.
class tst_LibsshClientScripted : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void shortRepliesAreCompleted();
    void theEndIsAskedForOnce_data();
    void theEndIsAskedForOnce();
    void longerRepliesAreRejected();
    void unjoinableNamesAreDropped();
    void foldersByPermissionsOrLongName_data();
    void foldersByPermissionsOrLongName();
    void silentServerStillDisconnects();
    void connectToMuteServerCanBeAbandoned_data();
    void connectToMuteServerCanBeAbandoned();
    void eachRequestHasItsOwnOutcome();
    void brokenRepliesCloseTheConnection_data();
    void brokenRepliesCloseTheConnection();
    void silenceMeetsTheDeadline();
    void namesArriveAsBytes();
    void hostileNamesAreSkippedAndListed();
    void uploadReplacesWithoutPosixRename_data();
    void uploadReplacesWithoutPosixRename();
    void cutReplaceIsPutRightAtTheNextConnection();
    void renameNeverReplaces_data();
    void renameNeverReplaces();
    void acknowledgementsStayImmediateWhileWaiting_data();
    void acknowledgementsStayImmediateWhileWaiting();
    void tinyLimitsAreRaisedToWhatEveryServerTakes();
    void theServerHearsTheGoodbye();

private:
    void startServer(const QString &mode);
    Outcome<QString> connect();
    // For a LibsshClient of the test's own.
    ConnectParameters scriptedServer() const;
    static QByteArray expectedContents();
    QStringList localFiles() const
    {
        return QDir(m_local->path()).entryList(QDir::Files | QDir::Hidden);
    }

    // Members are destroyed in reverse order: the service before the factory it was built on, and
    // this folder last, after the process that works inside it.
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<QProcess> m_server;
    quint16 m_port = 0;
    LibsshClientFactory m_factory;
    std::unique_ptr<SFTPService> m_service;
};

// The bytes the tests expect in the server's /data.bin: 600000, that is two chunks of 262144 and a
// rest of 75712.
QByteArray tst_LibsshClientScripted::expectedContents()
{
    QByteArray bytes(600000, Qt::Uninitialized);
    // The i / 251 term keeps chunks from looking alike. With i * 7 alone the pattern would repeat
    // after 256 bytes and a chunk written at the wrong place would compare equal; with it byte 0
    // is 0 and byte 262144 is 1044 & 0xff = 20.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

void tst_LibsshClientScripted::init()
{
    m_local = std::make_unique<QTemporaryDir>();
    // The known hosts file lies in the new folder, so the key that startServer makes for this test
    // is not compared with one kept from an earlier test.
    m_service = std::make_unique<SFTPService>(m_factory, m_local->filePath("known_hosts"));
}

void tst_LibsshClientScripted::cleanup()
{
    // The service goes while the server process still runs, so its connection is not cut from
    // under it by the kill below.
    m_service.reset();
    // Null in the tests that use a QTcpServer in place of the script.
    if (m_server) {
        m_server->kill();
        // kill returns at once; waiting lets the process end before its QProcess is destroyed,
        // which would otherwise warn about a running process.
        m_server->waitForFinished();
        m_server.reset();
    }
}

void tst_LibsshClientScripted::startServer(const QString &mode)
{
    const QString key = m_local->filePath("host_key");
    QCOMPARE(QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key}), 0);
    m_server = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SCRIPTED_SFTP_HOST_KEY", key);
    QVERIFY(QDir(m_local->path()).mkpath("root"));
    environment.insert("SCRIPTED_SFTP_ROOT", m_local->filePath("root"));
    environment.insert("SCRIPTED_SFTP_READ_LOG", m_local->filePath("reads.log"));
    // Beside the files the tests look at, not among them.
    QVERIFY(QDir(m_local->path()).mkpath("logs"));
    environment.insert("SCRIPTED_SFTP_TRANSPORT_LOG", m_local->filePath("logs/transport.log"));
    m_server->setProcessEnvironment(environment);
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server->start("/usr/bin/python3", {QStringLiteral(QUORVEL_SCRIPTED_SERVER), mode});
    QVERIFY(m_server->waitForReadyRead(20000));
    m_port = static_cast<quint16>(m_server->readLine().trimmed().toUInt());
    QVERIFY(m_port > 0);
}

Outcome<QString> tst_LibsshClientScripted::connect()
{
    ServerProfile profile;
    profile.host = "127.0.0.1";
    profile.port = m_port;
    profile.username = "ana";
    auto connected = m_service->connect(profile, "secreto");
    // result() on an unfinished future would block without a limit, so it is reached only once the
    // wait has succeeded.
    if (!awaitFinished(connected))
        return Error(Error::Domain::Ssh, -1, "connect did not finish");
    return connected.result();
}

ConnectParameters tst_LibsshClientScripted::scriptedServer() const
{
    ConnectParameters parameters;
    parameters.host = "127.0.0.1";
    parameters.port = m_port;
    parameters.username = "ana";
    parameters.password = "secreto";
    parameters.knownHostsFile = m_local->filePath("known_hosts");
    return parameters;
}

void tst_LibsshClientScripted::shortRepliesAreCompleted()
{
    startServer("short");
    QVERIFY(connect().ok());
    QList<quint64> reports;
    // No size is given, so the end of the file has to be found from the server's answers.
    auto done = m_service->download("/data.bin", {}, m_local->filePath("data.bin"),
                                    [&](quint64 completed, std::optional<quint64>) {
                                        reports << completed;
                                        // The transfer waits for the future the callback returns;
                                        // one that is already finished lets it go on at once.
                                        return QtFuture::makeReadyFuture();
                                    });
    QVERIFY(awaitFinished(done, 60000));
    QVERIFY2(done.result().ok(), errorText(done.result()));
    QFile file(m_local->filePath("data.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expectedContents());
    // Whole chunks despite the short answers, then the rest.
    QCOMPARE(reports, (QList<quint64>{262144, 524288, 600000}));
}

// Sizes around the places where the end is found differently: no data, less than a chunk, exactly
// 262144 bytes, where the last chunk is full and does not show the end by itself, and 262145,
// where the second chunk holds a single byte.
void tst_LibsshClientScripted::theEndIsAskedForOnce_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("empty") << qsizetype(0);
    QTest::newRow("small") << qsizetype(4096);
    QTest::newRow("one chunk") << qsizetype(SFTPService::chunkSize);
    QTest::newRow("a byte more") << qsizetype(SFTPService::chunkSize + 1);
}

// Where the server said a file ends, nothing is asked again: each read more would be a round
// trip more for every file, which is what a folder of small files is made of.
void tst_LibsshClientScripted::theEndIsAskedForOnce()
{
    QFETCH(qsizetype, size);
    startServer("files");
    QByteArray contents(size, Qt::Uninitialized);
    // 253 does not divide the chunk size: byte 262144 is 36, not 0 as at the start, so swapped
    // chunks would show.
    for (qsizetype i = 0; i < size; ++i)
        contents[i] = char(i % 253);
    // Written straight into the folder the server serves, where the client sees it as /datos.bin.
    QFile remote(m_local->filePath("root/datos.bin"));
    QVERIFY(remote.open(QIODevice::WriteOnly));
    remote.write(contents);
    remote.close();
    QVERIFY(connect().ok());

    // The size as the listing told it, as the application always has it.
    const QString target = m_local->filePath("datos.bin");
    auto done = m_service->download("/datos.bin", quint64(size), target, {});
    QVERIFY(awaitFinished(done, 30000));
    QVERIFY2(done.result().ok(), errorText(done.result()));
    QFile copy(target);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), contents);

    // Each line of the log begins with the offset of a read. Offsets 0 and 4096 pass; 0, 4096 and
    // 4096 again would differ from the list without duplicates and fail.
    QFile log(m_local->filePath("reads.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QStringList offsets;
    // The newline at the end of the log leaves an empty last piece, which is no read.
    for (const QByteArray &line : log.readAll().split('\n'))
        if (!line.isEmpty())
            offsets << QString::fromLatin1(line.split(' ').first());
    QStringList once = offsets;
    once.removeDuplicates();
    QCOMPARE(offsets, once);
}

// An answer with more bytes than were asked for breaks the protocol, so the download must fail as
// a whole instead of keeping the part that fits.
void tst_LibsshClientScripted::longerRepliesAreRejected()
{
    startServer("long");
    QVERIFY(connect().ok());
    const QString target = m_local->filePath("data.bin");
    auto done = m_service->download("/data.bin", {}, target, {});
    QVERIFY(awaitFinished(done));
    QCOMPARE(done.result().error().description(),
             QStringLiteral("El servidor ha enviado una respuesta no válida. Se ha cerrado la "
                            "conexión."));
    QVERIFY(!QFileInfo::exists(target));
    // The exact list shows that no hidden temporary file is left. known_hosts is there because
    // connecting stored the server's key.
    QCOMPARE(localFiles(), (QStringList{"host_key", "host_key.pub", "known_hosts"}));
}

void tst_LibsshClientScripted::unjoinableNamesAreDropped()
{
    startServer("names");
    QVERIFY(connect().ok());
    auto listed = m_service->list("/");
    QVERIFY(awaitFinished(listed));
    QVERIFY2(listed.result().ok(), errorText(listed.result()));
    const QList<RemoteItem> items = listed.result().value();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().path(), QStringLiteral("/ok.txt"));
}

void tst_LibsshClientScripted::foldersByPermissionsOrLongName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("link");
    QTest::newRow("permissions of a file, long name of a folder")
        << "file-typed, long name d" << true << false;
    QTest::newRow("permissions without a type") << "untyped, long name d" << true << false;
    QTest::newRow("a file") << "plain file" << false << false;
    QTest::newRow("a link to a folder") << "link to a folder" << true << true;
    QTest::newRow("a link to a file, whatever its long name") << "link to a file" << false << true;
    QTest::newRow("a dead link whose long name says folder")
        << "dead link, long name d" << true << true;
    QTest::newRow("a dead link") << "dead link, long name l" << false << true;
}

// A folder is one by its permissions' type, else by a long name that begins with "d"; a link
// is what its target is, else what its long name says.
void tst_LibsshClientScripted::foldersByPermissionsOrLongName()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(bool, link);
    startServer("types");
    QVERIFY(connect().ok());
    auto listed = m_service->list("/");
    QVERIFY(awaitFinished(listed));
    QVERIFY2(listed.result().ok(), errorText(listed.result()));
    const QList<RemoteItem> items = listed.result().value();
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](const RemoteItem &item) { return item.name == name; });
    QVERIFY(found != items.end());
    QCOMPARE(found->isDirectory, folder);
    QCOMPARE(found->isLink, link);
}

// A transfer stuck on an answer must not hold up disconnect. Both futures have to finish: the one
// for closing, and the download's with an error and no file left behind.
void tst_LibsshClientScripted::silentServerStillDisconnects()
{
    startServer("silent");
    QVERIFY(connect().ok());
    auto done = m_service->download("/data.bin", {}, m_local->filePath("data.bin"), {});
    QTest::qWait(1000); // the first chunk now waits for answers that never come
    QVERIFY(!done.isFinished());
    auto closed = m_service->disconnect();
    QVERIFY(awaitFinished(closed, 10000));
    QVERIFY(awaitFinished(done, 10000));
    QVERIFY(!done.result().ok());
    QVERIFY(!localFiles().contains("data.bin"));
    QCOMPARE(localFiles().filter(".part").size(), 0);
}

// The two ways to give up a pending attempt: closing the service, or asking it for another
// connection.
void tst_LibsshClientScripted::connectToMuteServerCanBeAbandoned_data()
{
    QTest::addColumn<bool>("byDisconnect");
    QTest::newRow("disconnect") << true;
    QTest::newRow("another connect") << false;
}

void tst_LibsshClientScripted::connectToMuteServerCanBeAbandoned()
{
    QFETCH(bool, byDisconnect);
    // Accepts the TCP connection and never says a word: the SSH handshake waits for its
    // 30-second time-out unless someone gives up on it.
    QTcpServer mute;
    // No port is given, so the system picks a free one and serverPort tells which.
    QVERIFY(mute.listen(QHostAddress::LocalHost));
    ServerProfile profile;
    profile.host = "127.0.0.1";
    profile.port = mute.serverPort();
    auto attempt = m_service->connect(profile, "x");
    // The TCP connection now stands, so what the attempt waits for from here on is the handshake.
    QVERIFY(mute.waitForNewConnection(5000));
    QTest::qWait(300);
    QVERIFY(!attempt.isFinished());

    // Each wait is far shorter than the handshake's own time-out.
    if (byDisconnect) {
        auto closed = m_service->disconnect();
        QVERIFY(awaitFinished(closed, 5000));
    } else {
        profile.port = 1; // refused at once
        auto next = m_service->connect(profile, "x");
        QVERIFY(awaitFinished(next, 5000));
        QVERIFY(!next.result().ok());
    }
    // The first attempt has to end too, not just what replaced it. The mute server still has its
    // socket open here, so the end comes from giving up and not from the other side closing.
    QVERIFY(awaitFinished(attempt, 5000));
    QVERIFY(!attempt.result().ok());
}

// Two requests fail for different reasons on one connection. The first is refused with a status
// and names its path; the second finds the channel closed.
void tst_LibsshClientScripted::eachRequestHasItsOwnOutcome()
{
    startServer("raw-status-then-close");
    QVERIFY(connect().ok());
    auto missing = m_service->list("/nope");
    QVERIFY(awaitFinished(missing));
    QCOMPARE(missing.result().error().description(),
             QStringLiteral("No existe el archivo o la carpeta. (/nope)"));
    // The server then closes the channel: that is what the next request says, not the status
    // of the one before.
    auto lost = m_service->list("/");
    QVERIFY(awaitFinished(lost));
    QCOMPARE(lost.result().error().description(),
             QStringLiteral("Se ha perdido la conexión con el servidor."));
}

// Each mode breaks the framing of the replies in a different way, and the user is to read the same
// text for all three.
void tst_LibsshClientScripted::brokenRepliesCloseTheConnection_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("reply to a request never made") << "raw-wrong-id";
    QTest::newRow("handle longer than its packet") << "raw-truncated";
    QTest::newRow("a reply of 2 GiB announced") << "raw-oversized";
}

void tst_LibsshClientScripted::brokenRepliesCloseTheConnection()
{
    QFETCH(QString, mode);
    startServer(mode);
    QVERIFY(connect().ok());
    auto listed = m_service->list("/");
    QVERIFY(awaitFinished(listed));
    QCOMPARE(listed.result().error().description(),
             QStringLiteral("El servidor ha enviado una respuesta no válida. Se ha cerrado la "
                            "conexión."));
    // The stream can no longer be trusted: nothing more is sent on it.
    auto again = m_service->list("/");
    QVERIFY(awaitFinished(again));
    // The second request must fail as not connected. The same protocol error again would mean that
    // the broken connection was still in use.
    QVERIFY(ServiceError::isNotConnected(again.result().error()));
}

void tst_LibsshClientScripted::silenceMeetsTheDeadline()
{
    startServer("raw-mute");
    // The last argument is the deadline for an answer, 1.5 seconds here, so that the test ends
    // well within the 15 seconds it waits.
    LibsshClientFactory impatient(LibsshClient::connectTimeout, TcpConnection::systemResolve,
                                  std::chrono::milliseconds(1500));
    // Replaces the service that init built, before anything has connected through it. It keeps the
    // same known hosts path.
    m_service = std::make_unique<SFTPService>(impatient, m_local->filePath("known_hosts"));
    QVERIFY(connect().ok());
    auto listed = m_service->list("/");
    QVERIFY(awaitFinished(listed, 15000));
    QCOMPARE(listed.result().error().description(), QStringLiteral("El servidor no responde."));
    auto again = m_service->list("/");
    QVERIFY(awaitFinished(again));
    QVERIFY(ServiceError::isNotConnected(again.result().error()));
    // The factory is a local of this function and is gone before cleanup runs, so the service
    // built on it is destroyed here.
    m_service.reset();
}

// File names on a server are bytes and need not be UTF-8: a lone 0xe9 and 0xff are not. Turning
// the names back into bytes shows that nothing was lost on the way through QString.
void tst_LibsshClientScripted::namesArriveAsBytes()
{
    startServer("raw-names");
    QVERIFY(connect().ok());
    auto listed = m_service->list("/");
    QVERIFY(awaitFinished(listed));
    QVERIFY2(listed.result().ok(), errorText(listed.result()));
    QList<QByteArray> names;
    const QList<RemoteItem> items = listed.result().value();
    for (const RemoteItem &item : items)
        names << RemoteName::toBytes(item.name);
    // Sorted by byte value, so that the check does not depend on the order the listing uses: 'c'
    // is 0x63, 'o' is 0x6f, and 0xff comes last.
    std::sort(names.begin(), names.end());
    // The name with a NUL inside would pass for "nul": it is not listed at all.
    QCOMPARE(names, (QList<QByteArray>{"caf\xe9.txt", "ok.txt", "\xff"}));
}

// A QCoreApplication is enough: it brings the event loop and needs no display. The tests defined
// after this line run as well, since their slots are declared in the class.
QTEST_GUILESS_MAIN(tst_LibsshClientScripted)
void tst_LibsshClientScripted::hostileNamesAreSkippedAndListed()
{
    startServer("names");
    QVERIFY(connect().ok());
    // The folder itself lists ok.txt, "", "../../etc/passwd" and "a/b".
    const QString target = m_local->filePath("destino/aquí");
    QVERIFY(QDir().mkpath(target));
    // The name and the path differ on purpose: the server's root is what gets read, and carpeta is
    // the folder it becomes under the target.
    auto planned = m_service->planDownload({RemoteItem{"carpeta", "/", true, {}, {}}}, target);
    QVERIFY(awaitFinished(planned));
    QVERIFY2(planned.result().ok(), errorText(planned.result()));
    const TreePlan plan = planned.result().value();
    QStringList skipped = plan.skipped;
    skipped.sort();
    // Of the four names one is planned and two are reported as skipped. The empty one is left out
    // of both, as it gives nothing to show. The paths keep the server's text, so the user can tell
    // which entries were meant.
    QCOMPARE(skipped, (QStringList{"carpeta/../../etc/passwd", "carpeta/a/b"}));
    auto done = m_service->transfer(plan, {});
    QVERIFY(awaitFinished(done));
    QVERIFY2(done.result().ok(), errorText(done.result()));
    // Looks from destino, the parent of the target, so a file written one level too high would be
    // found as well. QDirIterator promises no order, hence the sort below.
    QDirIterator it(m_local->filePath("destino"), QDir::AllEntries | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList written;
    while (it.hasNext())
        written << it.next().mid(m_local->path().size());
    written.sort();
    QCOMPARE(written, (QStringList{"/destino/aquí", "/destino/aquí/carpeta",
                                   "/destino/aquí/carpeta/ok.txt"}));
    QFile copy(target + "/carpeta/ok.txt");
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), expectedContents());
}

// The server in these modes replaces a file without the rename that overwrites in one step. A
// failure half way must leave the old contents in place, whether the server still answers or not.
void tst_LibsshClientScripted::uploadReplacesWithoutPosixRename_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("replaced") << "files" << true;
    QTest::newRow("a write fails") << "files-fail" << false;
    QTest::newRow("the server dies") << "files-die" << false;
}

void tst_LibsshClientScripted::uploadReplacesWithoutPosixRename()
{
    QFETCH(QString, mode);
    QFETCH(bool, replaced);
    startServer(mode);
    const QString root = m_local->filePath("root");
    const QString remote = root + "/datos.bin";
    QFile old(remote);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("lo de antes");
    old.close();
    QVERIFY(QFile::setPermissions(remote, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup));
    // Read back from the file rather than built from the flags above, because QFile also reports
    // the rights of the current user, which those flags do not contain.
    const QFileDevice::Permissions mode640 = QFile::permissions(remote);
    QVERIFY(connect().ok());

    // 1572963 bytes, so there are several writes and a failure can fall between the first and the
    // last.
    QByteArray contents(6 * SFTPService::chunkSize + 99, Qt::Uninitialized);
    for (qsizetype i = 0; i < contents.size(); ++i)
        contents[i] = char(i % 251);
    QFile local(m_local->filePath("datos.bin"));
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write(contents);
    local.close();
    auto done = m_service->upload(local.fileName(), "/", {});
    QVERIFY(awaitFinished(done, 30000));
    QCOMPARE(done.result().ok(), replaced);

    QFile after(remote);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), replaced ? contents : QByteArray("lo de antes"));
    // Holds in all three rows: the new file takes over the mode of the one it replaces.
    QCOMPARE(QFile::permissions(remote), mode640);
    // A server that could still answer was told to remove the temporary file; a dead one
    // leaves it, hidden.
    const QStringList names = QDir(root).entryList(QDir::Files | QDir::Hidden);
    if (mode == "files-die") {
        // The old file and the temporary one. The dot sorts before 'd', so the hidden name comes
        // first.
        QCOMPARE(names.size(), 2);
        QVERIFY(names.first().startsWith('.') && names.first().endsWith(".part"));
    } else {
        QCOMPARE(names, QStringList{"datos.bin"});
    }
}

// The connection drops between the two renames of a replace: the user's file exists only under
// a hidden name. The error says which; the next connection puts it back and removes the rest.
void tst_LibsshClientScripted::cutReplaceIsPutRightAtTheNextConnection()
{
    startServer("files-cut");
    const QString root = m_local->filePath("root");
    QFile old(root + "/datos.bin");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("lo de antes");
    old.close();
    QVERIFY(connect().ok());
    QFile local(m_local->filePath("datos.bin"));
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write(QByteArray(3 * SFTPService::chunkSize, 'n'));
    local.close();
    auto done = m_service->upload(local.fileName(), "/", {});
    QVERIFY(awaitFinished(done, 30000));
    QVERIFY(!done.result().ok());
    QStringList names = QDir(root).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(names.size() == 2,
             qPrintable(names.join(u',') +
                        done.result().error().description())); // ".{ID}.part" and ".{ID}.part.old"
    QVERIFY(!names.contains("datos.bin"));
    const QString aside = names.filter(".part.old").value(0);
    QVERIFY2(done.result().error().description().contains(
                 QStringLiteral("está guardado como «%1»").arg(aside)),
             qPrintable(done.result().error().description()));

    QVERIFY(connect().ok());
    names = QDir(root).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(names, QStringList{"datos.bin"});
    QFile back(root + "/datos.bin");
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.readAll(), QByteArray("lo de antes"));
}

void tst_LibsshClientScripted::renameNeverReplaces_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("target"); // what holds the new name: "file", "folder", "link", ""
    for (const char *mode : {"files-replacing", "files"}) {
        for (const char *target : {"file", "folder", "link", ""}) {
            QTest::addRow("%s, onto %s", mode, *target ? target : "a free name")
                << QString::fromLatin1(mode) << QString::fromLatin1(target);
        }
    }
}

// Some servers rename onto an existing name as rename(2) does, others refuse: either way the
// user's entry under the new name stays, and the refusal reads the same.
void tst_LibsshClientScripted::renameNeverReplaces()
{
    QFETCH(QString, mode);
    QFETCH(QString, target);
    startServer(mode);
    const QString root = m_local->filePath("root");
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(write(root + "/c.txt", "lo de c"));
    if (target == "file")
        QVERIFY(write(root + "/d.txt", "lo de d"));
    else if (target == "folder")
        QVERIFY(QDir(root).mkdir("d.txt"));
    else if (target == "link")
        QVERIFY(QFile::link("c.txt", root + "/d.txt"));
    QVERIFY(connect().ok());

    auto renamed = m_service->rename("/c.txt", "d.txt");
    QVERIFY(awaitFinished(renamed));
    QCOMPARE(renamed.result().ok(), target.isEmpty());
    QFile moved(root + "/d.txt");
    if (target.isEmpty()) {
        QVERIFY(!QFileInfo::exists(root + "/c.txt"));
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), QByteArray("lo de c"));
        return;
    }
    QCOMPARE(renamed.result().error().description(),
             QStringLiteral("Ya existe «d.txt» en esta carpeta: no se ha cambiado el nombre."));
    QFile kept(root + "/c.txt");
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("lo de c"));
    const QFileInfo there(root + "/d.txt");
    QCOMPARE(there.isSymLink(), target == "link");
    QCOMPARE(there.isDir(), target == "folder");
    if (target == "file") {
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), QByteArray("lo de d"));
    }
}

void tst_LibsshClientScripted::acknowledgementsStayImmediateWhileWaiting_data()
{
    QTest::addColumn<bool>("throughJumpHost");
    QTest::newRow("direct") << false;
    // The session's own socket is then a socket pair; the TCP socket is the jump host's.
    QTest::newRow("through a jump host") << true;
}

// A server that sends each reply in a segment of its own with Nagle's algorithm on (Paramiko
// does) holds the later replies of a batch until the first is acknowledged. The kernel falls
// back into delaying acknowledgements by itself, so a wait for replies must take it out again.
// Here the kernel is put back into that mode on purpose, and the server never answers: while
// the client waits, its TCP socket acknowledges at once again.
void tst_LibsshClientScripted::acknowledgementsStayImmediateWhileWaiting()
{
    QFETCH(bool, throughJumpHost);
    startServer("raw-mute");
    ConnectParameters parameters = scriptedServer();
    quint16 tcpPort = m_port;
    if (throughJumpHost) {
        REQUIRE_TEST_SERVER(server);
        ConnectParameters hop;
        hop.host = server.host;
        hop.port = server.port;
        hop.username = server.user;
        hop.password = server.password;
        hop.knownHostsFile = parameters.knownHostsFile;
        parameters.jumps.push_back(hop);
        tcpPort = server.port;
    }
    LibsshClient client(LibsshClient::connectTimeout, TcpConnection::systemResolve,
                        std::chrono::seconds(20));
    const Outcome<void> connected = client.connect(parameters);
    QVERIFY2(connected.ok(), errorText(connected));
    QVERIFY2(client.openSftp().ok(), "no SFTP channel");
    const int fd = loopbackSocketTo(tcpPort);
    QVERIFY(fd >= 0);

    int off = 0;
    QCOMPARE(setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off), 0);
    QVERIFY(!acknowledgesAtOnce(fd));
    std::thread waiting([&] { (void)client.readFolder("/", [](DirEntry &&) {}); });
    const bool atOnce = QTest::qWaitFor([&] { return acknowledgesAtOnce(fd); }, 3000);
    client.interrupt();
    waiting.join();
    QVERIFY(atOnce);
}

// A server may answer limits@openssh.com with a limit of 1 byte: each read and write would then
// go out as one request per byte (4 million for the chunks a download asks ahead). What every
// server takes, 32 KiB, is the least asked for.
void tst_LibsshClientScripted::tinyLimitsAreRaisedToWhatEveryServerTakes()
{
    startServer("raw-limits");
    LibsshClient client;
    const Outcome<void> connected = client.connect(scriptedServer());
    QVERIFY2(connected.ok(), errorText(connected));
    QVERIFY2(client.openSftp().ok(), "no SFTP channel");
    const Outcome<SshClient::FileHandle> file =
        client.openFile("/data.bin", SshClient::openRead | SshClient::openWrite);
    QVERIFY2(file.ok(), errorText(file));

    constexpr quint32 length = 40000;
    const Outcome<SshClient::Pending> read = client.sendRead(file.value(), 0, length);
    QVERIFY2(read.ok(), errorText(read));
    const Outcome<QByteArray> bytes = client.receiveRead(read.value());
    QVERIFY2(bytes.ok(), errorText(bytes));
    QCOMPARE(bytes.value(), expectedContents().left(length));
    const Outcome<SshClient::Pending> write =
        client.sendWrite(file.value(), 0, QByteArray(length, 'x'));
    QVERIFY2(write.ok(), errorText(write));
    const Outcome<void> written = client.receiveWrite(write.value());
    QVERIFY2(written.ok(), errorText(written));

    QFile log(m_local->filePath("reads.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLatin1(log.readAll()).split('\n', Qt::SkipEmptyParts),
             (QStringList{"read 0 32768", "read 32768 7232", "write 0 32768", "write 32768 7232"}));
}

// Closing the socket while the server's last messages were on their way had Paramiko log a
// "Socket exception: Connection reset by peer" (or "EOF in transport thread") for every
// session; told goodbye, it logs the disconnect message instead.
void tst_LibsshClientScripted::theServerHearsTheGoodbye()
{
    startServer("files");
    QVERIFY(connect().ok());
    auto listed = m_service->list("/");
    QVERIFY(awaitFinished(listed));
    QVERIFY2(listed.result().ok(), errorText(listed.result()));
    auto closed = m_service->disconnect();
    QVERIFY(awaitFinished(closed));

    QFile file(m_local->filePath("logs/transport.log"));
    QByteArray log;
    const bool ended = QTest::qWaitFor(
        [&] {
            if (file.isOpen() || file.open(QIODevice::ReadOnly))
                log += file.readAll();
            return log.contains("Disconnect (code") || log.contains("EOF in transport") ||
                   log.contains("Socket exception");
        },
        5000);
    QVERIFY2(ended, log.right(2000).constData());
    QVERIFY2(log.contains("Disconnect (code 11)"), log.right(2000).constData());
    QVERIFY2(!log.contains("Socket exception"), log.right(2000).constData());
    QVERIFY2(!log.contains("EOF in transport"), log.right(2000).constData());
}

#include "tst_LibsshClientScripted.moc"
