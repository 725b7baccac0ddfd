/*
 * Builds a small tree straight on a source server's disk, has SFTPService plan and copy it, then
 * compares what lstat and a digest say of both sides. Each row names a source server and perhaps a
 * second one; openRow turns these into two connected places with a fresh folder in each, and a
 * null target service when both are the same server. Planning and copying always start from
 * m_service. Since the fixtures and checks go through local paths, the servers must share this
 * machine's filesystem, and the process must be able to change file owners.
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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Copies of remote entries against real servers, compared on the servers' disks: on OpenSSH,
// whose copy-data keeps the bytes on the server; on rclone's server, which lacks it, so that
// the bytes stream through Quorvel; and between two servers (OpenSSH and Dropbear, rclone and
// OpenSSH), each side on a connection and an I/O thread of its own.
class tst_RemoteCopy : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void treeIsCopiedAsItWas_data();
    void treeIsCopiedAsItWas();
    // SLOTS

private:
    // A server of a row: how to log in, and one folder of the test's on it, over SFTP and on
    // this machine's disk.
    struct Place
    {
        // The same folder has two names: `wire` is what goes into SFTP requests, `disk` is what
        // this process opens. On OpenSSH they are equal; on rclone's server `/` on the wire is the
        // served root on disk, so mixing them up works in some rows and fails in others.
        ServerProfile profile;
        QString password;
        QString wire;
        QString disk;
    };
    // Gives nothing when the row's server has no port in the environment, or, for rclone, no root
    // folder.
    std::optional<Place> placeOf(const TestServer &openssh, const QString &server);
    bool connect(SFTPService &service, const Place &place);
    static bool isRclone(const Place &place)
    {
        // The slash keeps a sibling folder whose name merely begins like the root from matching.
        // It also means the root itself does not match, so ask this only after makeFolder has
        // moved the place one level down.
        return place.disk.startsWith(qEnvironmentVariable("QUORVEL_TEST_RCLONE_ROOT") + u'/');
    }
    // A fresh folder of the test's in the place, which then names it.
    bool makeFolder(SFTPService &service, Place &place);
    QString makeKey();

    // Each path below `root`: its mode, its modification time (a folder's with `folderTimes`),
    // and its bytes' digest or "folder". rclone's server keeps neither modes nor folders' times.
    static QMap<QString, QString> snapshot(const QString &root, bool rclone = false);
    static QByteArray bytes(qsizetype size, quint32 seed);
    static void writeFile(const QString &path, const QByteArray &contents, int mode = 0644,
                          qint64 time = 0);
    static QStringList hiddenParts(const QString &root);
    static quint64 ioCounter(qint64 pid, const QByteArray &counter);
    void giveToUser(const QString &path);

    Outcome<CopyPlan> plan(const QList<CopySource> &sources, const QString &into,
                           SFTPService *target);
    Outcome<void> copy(const CopyPlan &plan, SFTPService *target,
                       std::shared_ptr<const TransferCancel> cancel = {},
                       std::function<void(const TreeStatus &)> seen = {},
                       std::shared_ptr<PartialFolder> partials = {});
    static CopySource source(const QString &wireFolder, const QString &name, bool folder);

    // The row's servers, connected: the source on m_service, the target on m_other when it is
    // another server (a null target then means this one). Gives why not, else nothing.
    QString openRow(const TestServer &server, Place *from, Place *to, SFTPService **target);

    // Declared before the services that are built with it: members are destroyed in reverse order,
    // so it outlives them.
    LibsshClientFactory m_factory;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<SFTPService> m_service;
    std::unique_ptr<SFTPService> m_other;
    // The login that giveToUser hands files to; empty until openRow has run.
    QString m_user;
    // Disk paths of the folders makeFolder created, for cleanup to remove.
    QStringList m_folders;
};

// Qt Test runs this before each data row, so no connection, host key record or login key passes
// from one row to the next.
void tst_RemoteCopy::init()
{
    m_local = std::make_unique<QTemporaryDir>();
    const QString knownHosts = m_local->filePath(QStringLiteral("known_hosts"));
    m_service = std::make_unique<SFTPService>(m_factory, knownHosts);
    m_other = std::make_unique<SFTPService>(m_factory, knownHosts);
}

void tst_RemoteCopy::cleanup()
{
    // Runs after failed and skipped rows too, where the services may never have connected. They
    // are destroyed before the folders they worked in are taken away.
    m_service.reset();
    m_other.reset();
    for (const QString &folder : std::as_const(m_folders))
        QDir(folder).removeRecursively();
    m_folders.clear();
}

// The key lives in the row's temporary folder, so each row that needs one generates its own. The
// empty passphrase matters, since connect() passes nobody who could answer a question. The
// existence test keeps a second call in a row from making ssh-keygen ask whether to overwrite the
// file.
QString tst_RemoteCopy::makeKey()
{
    const QString path = m_local->filePath(QStringLiteral("clave"));
    if (!QFile::exists(path))
        QProcess::execute(QStringLiteral("ssh-keygen"),
                          {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                           QStringLiteral("-N"), QString(), QStringLiteral("-f"), path});
    // Added, never replacing what other tests put there.
    QFile authorized(qEnvironmentVariable("QUORVEL_TEST_SSH_AUTHORIZED_KEYS"));
    QFile pub(path + QStringLiteral(".pub"));
    if (authorized.open(QIODevice::Append) && pub.open(QIODevice::ReadOnly))
        authorized.write(pub.readAll());
    return path;
}

std::optional<tst_RemoteCopy::Place> tst_RemoteCopy::placeOf(const TestServer &openssh,
                                                             const QString &server)
{
    // OpenSSH is the starting point, and any name not matched below stays with it. The other
    // servers change only what differs.
    Place place{openssh.profile(), openssh.password, openssh.home, openssh.home};
    if (server == QLatin1String("dropbear")) {
        place.profile.port = quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_DROPBEAR_PORT"));
        place.profile.authentication = ServerProfile::Authentication::key;
        place.profile.keyFile = makeKey();
        // Without a password, the login has to succeed with the key.
        place.password.clear();
        // An unset variable reads as 0, which is how a server that does not run here is
        // recognised.
        if (!place.profile.port)
            return std::nullopt;
    } else if (server == QLatin1String("rclone")) {
        place.profile.port = quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_RCLONE_PORT"));
        place.wire = QStringLiteral("/");
        place.disk = qEnvironmentVariable("QUORVEL_TEST_RCLONE_ROOT");
        if (!place.profile.port || place.disk.isEmpty())
            return std::nullopt;
    }
    return place;
}

// Moves both paths of the place down together, so that afterwards they still name one folder. If
// the server refuses, the place stays as it was and nothing is recorded for cleanup.
bool tst_RemoteCopy::makeFolder(SFTPService &service, Place &place)
{
    // Made through the server: rclone's keeps what it listed for minutes, and would not see a
    // folder made behind its back.
    const QString name =
        QStringLiteral("c-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    // The random part is padded to eight hex digits, so 42 gives `c-0000002a`. It keeps runs
    // apart, as the parent is the account's home or the served root and outlives the test.
    auto made = service.createDirectory(name, place.wire);
    if (!awaitFinished(made, 30000) || !made.result())
        return false;
    place.disk += u'/' + name;
    place.wire = SFTPService::join(place.wire, name);
    m_folders << place.disk;
    return true;
}

// Returns just success or failure; the reason goes to the test's log, because openRow reports a
// fixed text.
bool tst_RemoteCopy::connect(SFTPService &service, const Place &place)
{
    auto connected = service.connect(place.profile, place.password);
    if (!awaitFinished(connected, 40000))
        return false;
    if (!connected.result())
        qWarning("%s", errorText(connected.result()).constData());
    return connected.result().ok();
}

// Reads the current row's columns, so it works only inside a test whose data function defined
// them. An empty result means success, and only then are the three outputs written. For a copy
// within one server, both places start out equal and the two makeFolder calls on m_service set
// them apart.
QString tst_RemoteCopy::openRow(const TestServer &server, Place *from, Place *to,
                                SFTPService **target)
{
    m_user = server.user;
    QFETCH(QString, sourceServer);
    QFETCH(QString, targetServer);
    std::optional<Place> source = placeOf(server, sourceServer);
    // On one server the copy goes into another folder of the test's there.
    std::optional<Place> other =
        placeOf(server, targetServer.isEmpty() ? sourceServer : targetServer);
    // OPEN_ROW looks for the opening words `this row` to skip instead of fail outside CI, so
    // changing this text means changing the macro too.
    if (!source || !other)
        return QStringLiteral("this row's servers do not run here");
    SFTPService &receiver = targetServer.isEmpty() ? *m_service : *m_other;
    if (!connect(*m_service, *source) || (!targetServer.isEmpty() && !connect(*m_other, *other)))
        return QStringLiteral("could not connect");
    if (!makeFolder(*m_service, *source) || !makeFolder(receiver, *other))
        return QStringLiteral("could not make the test's folders");
    *from = *source;
    *to = *other;
    *target = targetServer.isEmpty() ? nullptr : m_other.get();
    return {};
}

// Keys are paths relative to the root, with their leading slash, so two trees in different places
// compare directly. A file with mode 0640 gives `640 1600000000 <digest>`, and with `rclone` the
// mode is left out. Both sides of a comparison need the same flag, as the two forms never match.
QMap<QString, QString> tst_RemoteCopy::snapshot(const QString &root, bool rclone)
{
    QMap<QString, QString> found;
    // Hidden entries are listed so that leftovers in the target show up as differences.
    // Subdirectories alone does not descend through links to folders.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // lstat describes a link itself, where stat would report the file it points to and the
        // link would pass for a copy of it.
        struct stat status
        {};
        ::lstat(QFile::encodeName(path).constData(), &status);
        QString facts;
        if (!rclone)
            facts += QString::number(status.st_mode & 07777, 8);
        if (!rclone || !S_ISDIR(status.st_mode))
            facts += u' ' + QString::number(qint64(status.st_mtim.tv_sec));
        if (S_ISDIR(status.st_mode)) {
            facts += QStringLiteral(" folder");
        } else if (S_ISLNK(status.st_mode)) {
            // Assigned, not appended: a link's own mode and time are dropped, as the test does not
            // set them.
            facts = QStringLiteral("link");
        } else {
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

// The seed fixes the contents, so a failure can be repeated with the same bytes. Whole 32-bit
// words are filled first, then the remainder one by one: 17 bytes are four words and one single
// byte at index 16. Together they cover the uninitialized buffer, and size 0 touches nothing.
QByteArray tst_RemoteCopy::bytes(qsizetype size, quint32 seed)
{
    QByteArray made(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(made.data()), size / 4);
    for (qsizetype i = size - size % 4; i < size; ++i)
        made[i] = char(generator.generate());
    return made;
}

// A failed check here marks the test as failed but returns only from this helper; the caller
// carries on. A `time` of 0 leaves the modification time as writing set it.
void tst_RemoteCopy::writeFile(const QString &path, const QByteArray &contents, int mode,
                               qint64 time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
    file.close();
    // Set explicitly because the mode a new file gets is cut down by the umask. The time comes
    // last, after the file is closed, since a later write would move it.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    if (time) {
        const timespec both[2] = {{time_t(time), 0}, {time_t(time), 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), both, 0), 0);
    }
}

// Matches names such as `.x.part` at any depth; the leading dot is why Hidden has to be in the
// filter.
QStringList tst_RemoteCopy::hiddenParts(const QString &root)
{
    QStringList found;
    QDirIterator it(root, {QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

quint64 tst_RemoteCopy::ioCounter(qint64 pid, const QByteArray &counter)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith(counter + ':'))
            return line.mid(counter.size() + 1).trimmed().toULongLong();
    return 0;
}

// What this process writes belongs to its own user, and a file with mode 0600 would be unreadable
// to the account that logs in. `-h` changes a link itself and not the file it points to. Changing
// the owner leaves modification times alone.
void tst_RemoteCopy::giveToUser(const QString &path)
{
    QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-hR"), m_user, path}), 0);
}

// The caller says whether the entry is a folder; nothing is looked up on the server.
CopySource tst_RemoteCopy::source(const QString &wireFolder, const QString &name, bool folder)
{
    return {RemoteItem(name, SFTPService::join(wireFolder, name), folder), name};
}

Outcome<CopyPlan> tst_RemoteCopy::plan(const QList<CopySource> &sources, const QString &into,
                                       SFTPService *target)
{
    // A null target means the copy stays on m_service's server. A listing that does not finish in
    // a minute becomes an error, so callers have one kind of failure to check, and result() is not
    // reached while it could still block.
    auto planned = m_service->planCopy(sources, into, target);
    if (!awaitFinished(planned, 60000))
        return Error(Error::Domain::Ssh, -1, QStringLiteral("the listing did not finish"));
    return planned.result();
}

Outcome<void> tst_RemoteCopy::copy(const CopyPlan &plan, SFTPService *target,
                                   std::shared_ptr<const TransferCancel> cancel,
                                   std::function<void(const TreeStatus &)> seen,
                                   std::shared_ptr<PartialFolder> partials)
{
    auto done = m_service->copy(
        plan,
        [seen](const TreeStatus &status) {
            // The observer is optional, and the future returned is already finished, so the copy
            // is never made to wait for the test.
            if (seen)
                seen(status);
            return QtFuture::makeReadyFuture();
        },
        std::move(cancel), std::move(partials), target);
    if (!awaitFinished(done, 300000))
        return Error(Error::Domain::Ssh, -1, QStringLiteral("the copy did not finish"));
    return done.result();
}

// Rows: the server the entries are on, and the other server they go to (none: the same one).
#define COPY_ROWS()                                                                                \
    QTest::addColumn<QString>("sourceServer");                                                     \
    QTest::addColumn<QString>("targetServer");                                                     \
    QTest::newRow("openssh, copy-data") << "openssh"                                               \
                                        << "";                                                     \
    QTest::newRow("rclone, streamed") << "rclone"                                                  \
                                      << "";                                                       \
    QTest::newRow("openssh to dropbear") << "openssh"                                              \
                                         << "dropbear";                                            \
    QTest::newRow("rclone to openssh") << "rclone"                                                 \
                                       << "openssh"

// The row's source and target places, and the target service (null for the same server).
#define OPEN_ROW()                                                                                 \
    REQUIRE_TEST_SERVER(server);                                                                   \
    Place from;                                                                                    \
    Place to;                                                                                      \
    SFTPService *target = nullptr;                                                                 \
    if (const QString why = openRow(server, &from, &to, &target); !why.isEmpty()) {                \
        if (why.startsWith(QLatin1String("this row")) && !qEnvironmentVariableIsSet("CI"))         \
            QSKIP(qPrintable(why));                                                                \
        QFAIL(qPrintable(why));                                                                    \
    }

void tst_RemoteCopy::treeIsCopiedAsItWas_data()
{
    COPY_ROWS();
}

void tst_RemoteCopy::treeIsCopiedAsItWas()
{
    // Declares `server`, `from`, `to` and `target` for the lines below. It has to stand in the
    // test function itself, because skipping or failing returns from the function it is expanded
    // in.
    OPEN_ROW();
    // Nested folders, an empty one, modes that are not the usual ones, a file of several
    // chunks, and a link that is not followed.
    const QString top = from.disk + QStringLiteral("/informes");
    // One call creates all three folders: `informes`, `2026` and the empty one.
    QVERIFY(QDir().mkpath(top + QStringLiteral("/2026/vacía")));
    writeFile(top + QStringLiteral("/a.txt"), bytes(1000, 1), 0640, 1600000000);
    // Three full chunks and 17 bytes more, so the last piece is a short one.
    writeFile(top + QStringLiteral("/2026/b.bin"), bytes(3 * SFTPService::chunkSize + 17, 2), 0600,
              1600000100);
    // With no bytes to transfer, this file still has to arrive, with its mode and time.
    writeFile(top + QStringLiteral("/2026/vacío.txt"), {}, 0604, 1600000200);
    QVERIFY(QFile::link(QStringLiteral("a.txt"), top + QStringLiteral("/enlace")));
    QCOMPARE(::chmod(QFile::encodeName(top + QStringLiteral("/2026")).constData(), 0750), 0);
    giveToUser(top);
    // Done once nothing more is created in these folders, since each new entry would set its
    // folder's time to now.
    for (const QString &folder :
         {top + QStringLiteral("/2026/vacía"), top + QStringLiteral("/2026"), top}) {
        const timespec both[2] = {{1500000000, 0}, {1500000000, 0}};
        QCOMPARE(
            ::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), both, AT_SYMLINK_NOFOLLOW),
            0);
    }
    // Written beside `informes`, so the folder times just set stay put. The folder that holds both
    // is the snapshot's root, which the snapshot does not list.
    writeFile(from.disk + QStringLiteral("/suelto.dat"), bytes(5000, 3), 0644, 1600000300);
    giveToUser(from.disk);

    const Outcome<CopyPlan> planned = plan({source(from.wire, QStringLiteral("informes"), true),
                                            source(from.wire, QStringLiteral("suelto.dat"), false)},
                                           to.wire, target);
    QVERIFY2(planned.ok(), errorText(planned));
    // The files are a.txt, b.bin, vacío.txt and suelto.dat; the folders are informes, 2026 and
    // vacía. The empty folder has to be in the plan by itself, as no file would bring it along.
    QCOMPARE(planned.value().files.size(), 4);
    QCOMPARE(planned.value().folders.size(), 3);
    // rclone's server does not show links at all.
    if (!isRclone(from))
        QCOMPARE(planned.value().skipped, QStringList{QStringLiteral("informes/enlace")});
    // The target folder was created for this row, so no name can be taken yet.
    QCOMPARE(planned.value().replaced, 0);

    // Each report overwrites the one before, so the checks below see the final one.
    TreeStatus last;
    const Outcome<void> copied =
        copy(planned.value(), target, {}, [&](const TreeStatus &status) { last = status; });
    QVERIFY2(copied.ok(), errorText(copied));
    QCOMPARE(last.filesDone, 4);
    // The four files hold 1000, 3 * chunkSize + 17, 0 and 5000 bytes.
    QCOMPARE(last.bytesDone, planned.value().totalBytes);

    // One rclone side is enough to loosen both snapshots: in a copy from rclone to OpenSSH the
    // target has modes and folder times, but the source server could not supply them.
    const bool rclone = isRclone(from) || isRclone(to);
    // Read from the disk, where the link is present even if the server did not list it, so it has
    // to be taken out for every row. Comparing whole maps then catches extra entries in the target
    // as well as missing or changed ones.
    QMap<QString, QString> expected = snapshot(from.disk, rclone);
    expected.remove(QStringLiteral("/informes/enlace"));
    QCOMPARE(snapshot(to.disk, rclone), expected);
    QVERIFY(hiddenParts(to.disk).isEmpty());
}

QTEST_GUILESS_MAIN(tst_RemoteCopy)
#include "tst_RemoteCopy.moc"
