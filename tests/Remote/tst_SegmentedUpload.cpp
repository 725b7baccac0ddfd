/*
 * Uploads generated files over several SFTP channels and then reads the result from the server's
 * disk, so the servers have to run on this machine. Each test gets a service and a local folder of
 * its own from init(), picks its server with placeOf(), connects, makes a remote folder through
 * SFTP and starts the upload. The progress callback is where a test steps in: it records the last
 * report, kills a server process or cancels. Afterwards the remote folder is listed with its
 * hidden files, so that a leftover shows as well as a wrong byte. cleanup() closes the service
 * before it stops the scripted server and removes the remote folders.
 */
#include "Remote/SFTPService.h"
#include "Services/Libssh/LibsshClient.h"
#include "Services/ProfileConnection.h"
#include "Services/ServiceConnection.h"
#include "Services/ServiceError.h"
#include "Services/TransferCancel.h"
#include "Support/Await.h"
#include "Support/TestServer.h"
#include "Transfers/SegmentedUpload.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

// A large upload over several SFTP channels into the one hidden file beside its target, against
// real servers: OpenSSH as configured by default, OpenSSH with MaxSessions 1, rclone's server,
// Dropbear, and a server that refuses writes past the file's end.
class tst_SegmentedUpload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void largeUploadIsByteExact_data();
    void largeUploadIsByteExact();
    void killedChannelHandsItsRangeBack();
    void lanesOfTwoConnections_data();
    void lanesOfTwoConnections();
    void cancelLeavesNothingBehind();

private:
    // Where a row's server keeps its files: its SFTP path for the folder the test uses, and
    // the same folder on the disk.
    struct Place
    {
        // A copy that placeOf() may change, so one row's port or login does not reach the next
        // row.
        ServerProfile profile;
        QString password;
        // The two roots are equal for OpenSSH and Dropbear. rclone's server and the scripted one
        // show their folder as "/", so there the paths differ: "/" over SFTP, diskRoot for the
        // checks on disk.
        QString sftpRoot;
        QString diskRoot;
    };
    std::optional<Place> placeOf(const TestServer &openssh, const QString &row);
    void startScriptedServer(const QString &mode);
    QString makeKey();
    static QByteArray randomBytes(qsizetype size, quint32 seed = 4711);
    static QByteArray readFile(const QString &path);
    // The sftp-servers started after the first `since`, when `count` of them serve one
    // connection: those, oldest first.
    static QList<qint64> sessionsOfOneConnection(const TestServer &server, qsizetype since,
                                                 int count);
    // Hands `path` to the server's user, as a file of their own.
    static bool giveTo(const TestServer &server, const QString &path);
    bool connect(const Place &place);
    // A connection of its own to the server, with `channels` SFTP channels, as a further
    // connection of a job would be.
    std::shared_ptr<ServiceConnection> openConnection(const TestServer &server, int channels);
    // A fresh folder on the server, made through it; its name inside the root.
    QString makeFolder(const Place &place);
    QString writeLocal(const QString &name, const QByteArray &contents);

    // Declared before m_service, so it is destroyed after it; the service is built on this
    // factory, and openConnection() takes its clients from it too.
    LibsshClientFactory m_factory;
    // Holds known_hosts, the keys, the files to upload and the scripted server's root. Giving it a
    // new folder in init() deletes the one before, with all that was in it.
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<SFTPService> m_service;
    // Null except in a row whose name matches none of the other servers in placeOf().
    std::unique_ptr<QProcess> m_scripted;
    // Paths on the disk, not SFTP paths: cleanup() removes these folders directly, when there is
    // no connection any more.
    QStringList m_remoteFolders;
};

// Qt Test calls this before each data row, not just once per function, so each row begins with an
// empty known_hosts and no connection.
void tst_SegmentedUpload::init()
{
    m_local = std::make_unique<QTemporaryDir>();
    m_service =
        std::make_unique<SFTPService>(m_factory, m_local->filePath(QStringLiteral("known_hosts")));
}

// Runs after each row, also after one that failed or was skipped, so it must cope with a test that
// stopped halfway.
void tst_SegmentedUpload::cleanup()
{
    // First of all, while the server still runs: the connection ends from this side, and nothing
    // writes to the folders removed below.
    m_service.reset();
    if (m_scripted) {
        // kill() only sends the signal. The wait lets the process end before its QProcess is
        // destroyed and before the next init() deletes the folder it serves.
        m_scripted->kill();
        m_scripted->waitForFinished();
        m_scripted.reset();
    }
    for (const QString &folder : std::as_const(m_remoteFolders))
        QDir(folder).removeRecursively();
    m_remoteFolders.clear();
}

// The checks in here return from this function alone and do not stop the caller. A failed key
// leaves m_scripted null and a failed start leaves it not running, which is why placeOf() looks at
// both afterwards.
void tst_SegmentedUpload::startScriptedServer(const QString &mode)
{
    const QString key = m_local->filePath(QStringLiteral("scripted_host_key"));
    // ssh-keygen asks before it overwrites a key, which would stall the test; m_local is new for
    // each row, so the name is free.
    QCOMPARE(
        QProcess::execute(QStringLiteral("ssh-keygen"),
                          {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                           QStringLiteral("-N"), QString(), QStringLiteral("-f"), key}),
        0);
    QVERIFY(QDir(m_local->path()).mkpath(QStringLiteral("root")));
    m_scripted = std::make_unique<QProcess>();
    // Starts from the test's own environment and adds to it, so that Python still finds what it
    // needs, such as PATH.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SCRIPTED_SFTP_HOST_KEY"), key);
    environment.insert(QStringLiteral("SCRIPTED_SFTP_ROOT"),
                       m_local->filePath(QStringLiteral("root")));
    m_scripted->setProcessEnvironment(environment);
    // What the server writes to its error output appears among the test's own, while standard
    // output stays readable here: the port number comes through it.
    m_scripted->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_scripted->start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(QUORVEL_SCRIPTED_SERVER), mode});
    // The first output is the line with the port. Waiting for it also means that placeOf() has
    // something to read.
    QVERIFY(m_scripted->waitForReadyRead(20000));
}

QString tst_SegmentedUpload::makeKey()
{
    return TestServer::authorizedKey(m_local->filePath(QStringLiteral("clave")));
}

// Chooses by how the row's name begins, and the order counts: "openssh-maxsessions-1" also begins
// with "openssh", so it must be asked first or it would run against the main server. A name that
// fits no prefix, such as "refusing writes past the end", gets the scripted server. Returns
// nothing when the server is not there, and the row is skipped.
std::optional<tst_SegmentedUpload::Place> tst_SegmentedUpload::placeOf(const TestServer &openssh,
                                                                       const QString &row)
{
    // Begins as the main OpenSSH server; each branch below changes only what differs. The
    // MaxSessions row changes just the port and keeps user, password and home.
    Place place{openssh.profile(), openssh.password, openssh.home, openssh.home};
    if (row.startsWith(QLatin1String("openssh-maxsessions-1"))) {
        // An unset variable, or one that is no number, reads as 0, and port 0 stands for a server
        // that does not run.
        place.profile.port =
            quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_ONESESSION_PORT"));
        return place.profile.port ? std::optional(place) : std::nullopt;
    }
    if (row.startsWith(QLatin1String("openssh")))
        return place;
    if (row.startsWith(QLatin1String("dropbear"))) {
        place.profile.port = quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_DROPBEAR_PORT"));
        place.profile.authentication = ServerProfile::Authentication::key;
        place.profile.keyFile = makeKey();
        // This row logs in with the key written above, so no password is handed to connect().
        place.password.clear();
        return place.profile.port ? std::optional(place) : std::nullopt;
    }
    if (row.startsWith(QLatin1String("rclone"))) {
        place.profile.port = quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_RCLONE_PORT"));
        place.sftpRoot = QStringLiteral("/");
        place.diskRoot = qEnvironmentVariable("QUORVEL_TEST_RCLONE_ROOT");
        // The folder on the disk is as necessary as the port: without it the test could not read
        // back what arrived.
        return place.profile.port && !place.diskRoot.isEmpty() ? std::optional(place)
                                                               : std::nullopt;
    }
    // A server that refuses a write past the file's end.
    startScriptedServer(QStringLiteral("files-in-order"));
    if (!m_scripted || m_scripted->state() != QProcess::Running)
        return std::nullopt;
    place.profile.host = QStringLiteral("127.0.0.1");
    // The line still has its line break, hence trimmed(). The port differs from run to run as far
    // as this code knows; it is never assumed.
    place.profile.port = quint16(m_scripted->readLine().trimmed().toUInt());
    place.profile.username = QStringLiteral("ana");
    place.password = QStringLiteral("secreto");
    place.sftpRoot = QStringLiteral("/");
    place.diskRoot = m_local->filePath(QStringLiteral("root"));
    return place;
}

// The same seed gives the same bytes in each run, so a failure can be repeated. The bytes are
// random so that a range written at the wrong offset does not match by chance, as it would in a
// file of zeros.
QByteArray tst_SegmentedUpload::randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    // Whole words only. With a size of 10, words go to 0 and 4, and the loop stops at 8 because 8
    // + 4 is more than 10.
    for (qsizetype i = 0; i + 4 <= size; i += 4) {
        const quint32 word = generator.generate();
        std::memcpy(bytes.data() + i, &word, 4);
    }
    // The one to three bytes that fill no word: for a size of 10 this starts at 10 - 2 = 8 and
    // fills 8 and 9. For a multiple of four it does nothing.
    for (qsizetype i = size - size % 4; i < size; ++i)
        bytes[i] = char(generator.generate());
    return bytes;
}

// A file that does not open yields a text of its own instead of an empty array, so that it cannot
// pass for an empty file in a comparison.
QByteArray tst_SegmentedUpload::readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Groups the processes by the connection they serve and returns the first group that has exactly
// `count` and talks to this process. With starts 10, 11, 12, 13, `since` 2 and `count` 2, it
// returns 12 and 13 if one connection of this test serves both. Returns an empty list when no
// group fits.
QList<qint64> tst_SegmentedUpload::sessionsOfOneConnection(const TestServer &server,
                                                           qsizetype since, int count)
{
    QMap<qint64, QList<qint64>> byConnection;
    for (const QString &pid : server.sftpStarts().mid(since))
        byConnection[TestServer::connectionOf(pid.toLongLong())] << pid.toLongLong();
    // Keys of 1 and below are passed over because a caller sends SIGKILL to the connection's
    // process: pid 0 would mean the test's own process group, and 1 is the system's first process.
    for (auto connection = byConnection.cbegin(); connection != byConnection.cend(); ++connection)
        if (connection.key() > 1 && connection->size() == count &&
            TestServer::talksToThisProcess(connection.key()))
            return *connection;
    return {};
}

// lchown changes a link itself, not the file it points to, so the link and its target can be
// handed over one by one. Needs the right to change owners; an unknown user gives false.
bool tst_SegmentedUpload::giveTo(const TestServer &server, const QString &path)
{
    const struct passwd *user = ::getpwnam(server.user.toLocal8Bit().constData());
    return user && ::lchown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) == 0;
}

bool tst_SegmentedUpload::connect(const Place &place)
{
    auto connected = m_service->connect(place.profile, place.password);
    if (!awaitFinished(connected, 40000))
        return false;
    // The caller's QVERIFY would only say that connect() was false, so the reason is printed here.
    if (!connected.result())
        qWarning("%s", errorText(connected.result()).constData());
    return connected.result().ok();
}

// Goes past SFTPService so that a test can hold the connection and name its channels. Returns null
// as soon as one step fails or takes over 40 seconds.
std::shared_ptr<ServiceConnection> tst_SegmentedUpload::openConnection(const TestServer &server,
                                                                       int channels)
{
    Outcome<ConnectParameters> built = ProfileConnection::parameters(
        server.profile(), server.password, SshConfig::read(SshConfig::defaultPath()));
    if (!built)
        return {};
    ConnectParameters parameters = std::move(built).value();
    // The same file that init() gave the service, so the host keys stay in the test's folder and
    // away from the user's own.
    parameters.knownHostsFile = m_local->filePath(QStringLiteral("known_hosts"));
    auto connection = std::make_shared<ServiceConnection>(m_factory.create());
    // Connecting and opening SFTP go in one task, in that order. The parameters are captured by
    // value: after a timeout this function returns while the task may still run.
    auto opened = connection->run<void>([parameters](SshClient *client) -> Outcome<void> {
        if (Outcome<void> connected = client->connect(parameters); !connected)
            return connected;
        return client->openSftp();
    });
    if (!awaitFinished(opened, 40000) || !opened.result())
        return {};
    // Fewer channels than asked counts as a failure, because the lanes are built with fixed
    // channel numbers.
    auto further = connection->openChannels(channels);
    if (!awaitFinished(further, 40000) || further.result() != channels)
        return {};
    return connection;
}

// Made over SFTP and not on the disk, so that it belongs to the user who will upload into it. The
// random part has eight hex digits, 0x1f giving "subida-0000001f", which keeps runs on one server
// apart. An empty name means failure.
QString tst_SegmentedUpload::makeFolder(const Place &place)
{
    const QString name = QStringLiteral("subida-%1")
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    auto made = m_service->createDirectory(name, place.sftpRoot);
    if (!awaitFinished(made, 30000) || !made.result())
        return {};
    // Noted only once the folder exists, and as a disk path, for cleanup().
    m_remoteFolders << place.diskRoot + u'/' + name;
    return name;
}

// Returns the full path, or an empty string if the file could not be opened or took fewer bytes.
// The file is closed on return, so the upload sees all of it.
QString tst_SegmentedUpload::writeLocal(const QString &name, const QByteArray &contents)
{
    const QString path = m_local->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    return path;
}

void tst_SegmentedUpload::largeUploadIsByteExact_data()
{
    QTest::addColumn<int>("channels");
    // sftp-server processes the upload starts on the main server, beside the first one (one
    // per further connection); -1 where it does not count.
    QTest::addColumn<int>("furtherStarts");
    // What is at the target first: nothing, a file of the user's (mode 0640), a link to one.
    QTest::addColumn<QString>("target");
    // Four asked for means four processes beside the first, since the browser's own channel is not
    // one of those that carry the ranges.
    QTest::newRow("openssh") << 4 << 4 << "nothing";
    QTest::newRow("openssh, over an old file") << 4 << 4 << "file";
    // A link is written through, in order, as an editor saving in place would.
    QTest::newRow("openssh, through a link") << 4 << -1 << "link";
    QTest::newRow("openssh, one channel asked for") << 1 << 0 << "nothing";
    // With MaxSessions 1 a connection carries a single session, so a second channel on it is
    // refused and the upload has to manage without. The starts are counted on the main server
    // alone, hence -1.
    QTest::newRow("openssh-maxsessions-1") << 4 << -1 << "file";
    // rclone's server keeps files as streams: it refuses a write past the end, as "Illegal
    // seek".
    QTest::newRow("rclone") << 4 << -1 << "nothing";
    QTest::newRow("dropbear") << 4 << -1 << "file";
    QTest::newRow("refusing writes past the end") << 4 << -1 << "file";
}

void tst_SegmentedUpload::largeUploadIsByteExact()
{
    QFETCH(int, channels);
    QFETCH(int, furtherStarts);
    QFETCH(QString, target);
    REQUIRE_TEST_SERVER(openssh);
    // The row's name is more than a label: placeOf() picks the server from it, so renaming a row
    // can move it to another server.
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    const std::optional<Place> place = placeOf(openssh, row);
    if (!place)
        QSKIP("that server does not run in this run");
    m_service->setChannelsPerJob(channels);
    QVERIFY(connect(*place));
    const QString folder = makeFolder(*place);
    QVERIFY(!folder.isEmpty());
    const QString diskFolder = place->diskRoot + u'/' + folder;
    const QString onDisk = diskFolder + QStringLiteral("/grande.bin");
    // Ranges that are no multiple of a chunk, and a file a little past the segmented size.
    const QByteArray contents = randomBytes(qsizetype(SegmentedUpload::segmentedFrom) + 777777);
    const QString local = writeLocal(QStringLiteral("grande.bin"), contents);
    QVERIFY(!local.isEmpty());
    QString written = onDisk; // where the bytes must end up
    if (target != QLatin1String("nothing")) {
        written =
            target == QLatin1String("link") ? diskFolder + QStringLiteral("/real.bin") : onDisk;
        QFile old(written);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("lo de antes");
        old.close();
        QVERIFY(QFile::setPermissions(written, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadGroup));
        // The scripted server's root lies inside m_local and the server runs as this process's
        // user, so the file already has the right owner. Elsewhere it must be handed over, or the
        // server's user could not write to it.
        QVERIFY(place->diskRoot.startsWith(m_local->path()) || giveTo(openssh, written));
        if (target == QLatin1String("link")) {
            // The link's target is relative, so it resolves inside the remote folder whatever path
            // the server shows for it.
            QVERIFY(QFile::link(QStringLiteral("real.bin"), onDisk));
            QVERIFY(giveTo(openssh, onDisk));
        }
    }
    // Read after the setup and compared after the upload. When nothing was at the target there is
    // no file to read, and the value goes unused.
    const QFileDevice::Permissions before = QFile::permissions(written);
    // The remote file takes the local file's time, set after every channel's writes.
    const QDateTime localTime = QDateTime(QDate(2020, 2, 29), QTime(12, 34, 56), Qt::UTC);
    {
        QFile touched(local);
        // ReadWrite and not WriteOnly, which would empty the file before it is uploaded.
        QVERIFY(touched.open(QIODevice::ReadWrite));
        QVERIFY(touched.setFileTime(localTime, QFileDevice::FileModificationTime));
    }
    // Not used to cancel here: the upload notes in it whether the server refused to set times, and
    // the test asks for that at the end.
    auto cancel = std::make_shared<TransferCancel>();

    // Taken after connect(), so the sftp-server of the first channel is not among the further
    // ones.
    const qsizetype startsBefore = openssh.sftpStarts().size();
    quint64 lastReport = 0;
    auto done = m_service->upload(
        local, place->sftpRoot + u'/' + folder,
        [&lastReport](quint64 completed, std::optional<quint64>) {
            lastReport = completed;
            return QtFuture::makeReadyFuture();
        },
        cancel, true);
    QVERIFY(awaitFinished(done, 180000));
    QVERIFY2(done.result().ok(), errorText(done.result()));
    QVERIFY(readFile(written) == contents);
    // The last report must be the whole size, neither short nor beyond it, whichever channel
    // finished last.
    QCOMPARE(lastReport, quint64(contents.size()));
    // Hidden brings in the upload's own file if it was left behind. The names come sorted, so
    // grande.bin stands before real.bin below.
    QStringList left = QDir(diskFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    QCOMPARE(left, target == QLatin1String("link")
                       ? QStringList({QStringLiteral("grande.bin"), QStringLiteral("real.bin")})
                       : QStringList{QStringLiteral("grande.bin")});
    // Had the upload put its finished file in the link's place, the bytes could still be right,
    // but the link would be gone.
    if (target == QLatin1String("link"))
        QVERIFY(QFileInfo(onDisk).isSymLink());
    if (target != QLatin1String("nothing"))
        QCOMPARE(QFile::permissions(written), before);
    // A server that refuses to set times says so, and the upload still succeeds. (The scripted
    // server acknowledges times on a handle without setting them.)
    if (!cancel->timesRefused() && !place->diskRoot.startsWith(m_local->path()))
        QCOMPARE(QFileInfo(written).lastModified().toUTC(), localTime);
    if (furtherStarts >= 0)
        QCOMPARE(openssh.ownSftpServers(startsBefore).size(), qsizetype(furtherStarts));

    // The connection still serves the browser afterwards, on the first channel.
    auto listed = m_service->list(place->sftpRoot);
    QVERIFY(awaitFinished(listed, 30000));
    QVERIFY2(listed.result().ok(), errorText(listed.result()));
}

void tst_SegmentedUpload::killedChannelHandsItsRangeBack()
{
    REQUIRE_TEST_SERVER(openssh);
    const std::optional<Place> place = placeOf(openssh, QStringLiteral("openssh"));
    m_service->setChannelsPerJob(4);
    // Taken before connect(), unlike in largeUploadIsByteExact(), so the service's first
    // sftp-server is in the list and a further one can be told from it.
    const qsizetype startsBefore = openssh.sftpStarts().size();
    QVERIFY(connect(*place));
    const QString folder = makeFolder(*place);
    QVERIFY(!folder.isEmpty());
    // Twice the segmented size, so that plenty is still to be sent when the process dies.
    const QByteArray contents = randomBytes(qsizetype(SegmentedUpload::segmentedFrom) * 2);
    const QString local = writeLocal(QStringLiteral("grande.bin"), contents);
    bool killed = false;
    // The newest sftp-server of this test serves one of the further connections' channels:
    // once the upload runs, it goes, and its channel with it.
    auto done = m_service->upload(
        local, place->sftpRoot + u'/' + folder, [&](quint64 completed, std::optional<quint64>) {
            if (!killed && completed > quint64(4 * SFTPService::chunkSize)) {
                // The tab's own and one per further connection.
                const QList<qint64> ours = openssh.ownSftpServers(startsBefore);
                // With a single process in the list, the last would be the service's own, so
                // nothing is killed yet. `killed` then stays false and the next report tries
                // again.
                killed = ours.size() > 1 && ::kill(pid_t(ours.last()), SIGKILL) == 0;
            }
            return QtFuture::makeReadyFuture();
        });
    QVERIFY(awaitFinished(done, 180000));
    // Without this, an upload that ended before the kill would pass and prove nothing.
    QVERIFY(killed);
    QVERIFY2(done.result().ok(), errorText(done.result()));
    const QString diskFolder = place->diskRoot + u'/' + folder;
    QVERIFY(readFile(diskFolder + QStringLiteral("/grande.bin")) == contents);
    QCOMPARE(QDir(diskFolder).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("grande.bin")});
}

void tst_SegmentedUpload::lanesOfTwoConnections_data()
{
    QTest::addColumn<bool>("killSecond");
    QTest::newRow("both to the end") << false;
    QTest::newRow("the second connection killed") << true;
}

// The lanes of a job may belong to several connections, each with its own I/O thread: the
// ranges are shared between them, and a connection that dies hands its lanes' ranges to the
// lanes of the other.
void tst_SegmentedUpload::lanesOfTwoConnections()
{
    QFETCH(bool, killSecond);
    REQUIRE_TEST_SERVER(openssh);
    const std::optional<Place> place = placeOf(openssh, QStringLiteral("openssh"));
    QVERIFY(connect(*place));
    const QString folder = makeFolder(*place);
    QVERIFY(!folder.isEmpty());
    // Opened before the starts are counted, so that its two sftp-servers cannot be taken for those
    // of the second connection.
    const std::shared_ptr<ServiceConnection> first = openConnection(openssh, 2);
    QVERIFY(first);
    const qsizetype startsBefore = openssh.sftpStarts().size();
    const std::shared_ptr<ServiceConnection> second = openConnection(openssh, 2);
    QVERIFY(second);
    // Other tests may start sessions on the same server meanwhile: the second connection's
    // process is the one that serves both sftp-servers started since.
    qint64 secondProcess = 0;
    if (const QList<qint64> ours = sessionsOfOneConnection(openssh, startsBefore, 2);
        !ours.isEmpty())
        secondProcess = TestServer::connectionOf(ours.first());
    // Only the row that kills needs the process. A value of 0 here would make kill() signal the
    // test itself.
    QVERIFY(!killSecond || secondProcess > 1);
    const QByteArray contents = randomBytes(qsizetype(SegmentedUpload::segmentedFrom) * 2 + 4321);
    const QString local = writeLocal(QStringLiteral("grande.bin"), contents);
    const QString diskFolder = place->diskRoot + u'/' + folder;
    bool killed = false;
    // Calls SegmentedUpload directly, since the lanes are chosen by hand, and names the target
    // file in full where upload() takes its folder. The lanes alternate between the connections.
    auto done = SegmentedUpload::start(
        {Lane(first, 0), Lane(second, 0), Lane(first, 1), Lane(second, 1)}, local,
        place->sftpRoot + u'/' + folder + QStringLiteral("/grande.bin"),
        [&](quint64 completed, std::optional<quint64>) {
            if (killSecond && !killed && completed > quint64(8 * SFTPService::chunkSize)) {
                // Set before the signal, so it is sent once. It goes to the process that serves
                // the connection, which takes both of its channels at the same time.
                killed = true;
                ::kill(pid_t(secondProcess), SIGKILL);
            }
            return QtFuture::makeReadyFuture();
        },
        {}, false, {});
    QVERIFY(awaitFinished(done, 180000));
    // Checks both rows: the kill must have happened in one and must not have happened in the
    // other.
    QCOMPARE(killed, killSecond);
    QVERIFY2(done.result().ok(), errorText(done.result()));
    QVERIFY(readFile(diskFolder + QStringLiteral("/grande.bin")) == contents);
    QCOMPARE(QDir(diskFolder).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("grande.bin")});
    first->close();
    second->close();
}

// Cancels an upload over an existing file once more than eight chunks have been reported. The old
// file must keep its contents, with nothing beside it.
void tst_SegmentedUpload::cancelLeavesNothingBehind()
{
    REQUIRE_TEST_SERVER(openssh);
    const std::optional<Place> place = placeOf(openssh, QStringLiteral("openssh"));
    m_service->setChannelsPerJob(4);
    QVERIFY(connect(*place));
    const QString folder = makeFolder(*place);
    QVERIFY(!folder.isEmpty());
    const QString diskFolder = place->diskRoot + u'/' + folder;
    QFile old(diskFolder + QStringLiteral("/grande.bin"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("lo de antes");
    old.close();
    // Handed to the server's user, so that the old file survives because of the cancel and not for
    // lack of rights to replace it.
    QVERIFY(giveTo(openssh, old.fileName()));
    const QString local = writeLocal(QStringLiteral("grande.bin"),
                                     randomBytes(qsizetype(SegmentedUpload::segmentedFrom) * 2));
    auto cancel = std::make_shared<TransferCancel>();
    auto partial = std::make_shared<PartialFile>();
    auto done = m_service->upload(
        local, place->sftpRoot + u'/' + folder,
        [cancel](quint64 completed, std::optional<quint64>) {
            // May run again for reports that still arrive after the first cancel; each of those
            // calls cancel() once more.
            if (completed > quint64(8 * SFTPService::chunkSize))
                cancel->cancel();
            return QtFuture::makeReadyFuture();
        },
        cancel, false, partial);
    QVERIFY(awaitFinished(done, 180000));
    QVERIFY(!done.result().ok());
    // Any other error would also make the upload fail, so the kind of error is checked too.
    QVERIFY2(ServiceError::isCancelled(done.result().error()), errorText(done.result()));
    QCOMPARE(QDir(diskFolder).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("grande.bin")});
    QCOMPARE(readFile(old.fileName()), QByteArray("lo de antes"));
    // An empty path agrees with the listing above: no unfinished file is left to be named.
    QVERIFY(partial->path.isEmpty());
}

// Runs under QCoreApplication, so the test has an event loop but needs no display.
QTEST_GUILESS_MAIN(tst_SegmentedUpload)
#include "tst_SegmentedUpload.moc"
