#include "Models/RemoteName.h"
#include "Models/SyncExclusions.h"
#include "Remote/SFTPService.h"
#include "Services/Libssh/LibsshClient.h"
#include "Services/ProfileConnection.h"
#include "Services/ServiceConnection.h"
#include "Services/ServiceError.h"
#include "Services/SshConfig.h"
#include "Support/Await.h"
#include "Support/TestServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Both listings a synchronization starts from, read from real servers and compared with what
// their disks hold: OpenSSH's, Dropbear's (the same sftp-server behind another SSH server) and
// rclone's (an SFTP server of its own, in Go); and the digests of remote files, computed by the
// server's sha256sum where the account may run it and read through SFTP elsewhere.
class tst_SyncListing : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scanEqualsTheDisk_data();
    void scanEqualsTheDisk();
    void excludedEntriesAreLeftOutAndNotEntered();
    void digestsOfOddNames_data();
    void digestsOfOddNames();
    void unreadableFileFailsTheDigests();
    void commandsTellOutputErrorsAndStatus();
    void refusedCommandIsAnErrorNotAHang();

private:
    struct Place
    {
        ServerProfile profile;
        QString password;
        QString wire; // the test's folder over SFTP
        QString disk; // the same on this machine's disk
        bool rclone = false;
    };
    // Connected to the row's server, with a fresh folder of the test's there; empty when the
    // row's server does not run here.
    std::optional<Place> open(const TestServer &server, const QString &kind);
    void giveToUser(const QString &path);
    static void writeFile(const QString &path, const QByteArray &contents);
    // By its bytes: a name that is not UTF-8 does not survive a QString.
    static void writeRaw(const QByteArray &path, const QByteArray &contents);
    // The odd names the row's server keeps as they are: rclone's shows control characters
    // as symbols of their own ("\n" as "␊").
    static QList<QByteArray> names(const Place &place);
    // Each entry below `root` as a scan should report it, by path: links listed and not
    // entered, the unreadable folder's contents unknown.
    static QMap<QString, SyncEntry> onDisk(const QString &root, bool rclone);
    static QMap<QString, SyncEntry> byPath(const SyncTree &tree, bool rclone);
    std::shared_ptr<ServiceConnection> connection(const ServerProfile &profile,
                                                  const QString &password);

    LibsshClientFactory m_factory;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<SFTPService> m_service;
    QString m_user;
    QStringList m_folders;
};

namespace {

// Names a shell or a careless parser would take for something else.
const QList<QByteArray> oddNames{
    "con espacios.txt",   "comilla'simple",
    "comillas\"dobles",   "salto\nde línea",
    "$(touch pwned)",     "`touch pwned`",
    "-empieza-con-guion", "barra\\invertida",
    "ñandú.txt",          "*",
    "; touch pwned",      "tab\tulado",
};

SyncEntry::Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return SyncEntry::Kind::file;
    if (S_ISDIR(mode))
        return SyncEntry::Kind::folder;
    if (S_ISLNK(mode))
        return SyncEntry::Kind::link;
    return SyncEntry::Kind::other;
}

} // namespace

void tst_SyncListing::init()
{
    m_local = std::make_unique<QTemporaryDir>();
    m_service = std::make_unique<SFTPService>(m_factory, m_local->filePath("known_hosts"));
}

void tst_SyncListing::cleanup()
{
    m_service.reset();
    for (const QString &folder : std::as_const(m_folders)) {
        QProcess::execute("chmod", {"-R", "u+rwx", folder});
        QDir(folder).removeRecursively();
    }
    m_folders.clear();
}

std::optional<tst_SyncListing::Place> tst_SyncListing::open(const TestServer &server,
                                                            const QString &kind)
{
    m_user = server.user;
    Place place{server.profile(), server.password, server.home, server.home};
    if (kind == "dropbear") {
        place.profile.port = quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_DROPBEAR_PORT"));
        place.profile.authentication = ServerProfile::Authentication::key;
        place.profile.keyFile = TestServer::authorizedKey(m_local->filePath("clave"));
        place.password.clear();
        if (!place.profile.port)
            return std::nullopt;
    } else if (kind == "rclone") {
        place.profile.port = quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_RCLONE_PORT"));
        place.wire = "/";
        place.disk = qEnvironmentVariable("QUORVEL_TEST_RCLONE_ROOT");
        place.rclone = true;
        if (!place.profile.port || place.disk.isEmpty())
            return std::nullopt;
    }
    auto connected = m_service->connect(place.profile, place.password);
    if (!awaitFinished(connected, 40000) || !connected.result())
        return std::nullopt;
    // Made through the server: rclone's keeps what it listed, and would not see a folder
    // made behind its back.
    const QString name =
        QStringLiteral("s-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    auto made = m_service->createDirectory(name, place.wire);
    if (!awaitFinished(made, 30000) || !made.result())
        return std::nullopt;
    place.wire = SFTPService::join(place.wire, name);
    place.disk += u'/' + name;
    m_folders << place.disk;
    return place;
}

QList<QByteArray> tst_SyncListing::names(const Place &place)
{
    QList<QByteArray> kept;
    for (const QByteArray &name : oddNames)
        if (!place.rclone || (!name.contains('\n') && !name.contains('\t')))
            kept << name;
    return kept;
}

void tst_SyncListing::giveToUser(const QString &path)
{
    QCOMPARE(QProcess::execute("chown", {"-hR", m_user, path}), 0);
}

void tst_SyncListing::writeRaw(const QByteArray &path, const QByteArray &contents)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, contents.constData(), size_t(contents.size())), ssize_t(contents.size()));
    ::close(fd);
}

void tst_SyncListing::writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(contents);
}

QMap<QString, SyncEntry> tst_SyncListing::onDisk(const QString &root, bool rclone)
{
    QMap<QString, SyncEntry> found;
    QList<QByteArray> folders{QByteArray()};
    const QByteArray top = QFile::encodeName(root);
    while (!folders.isEmpty()) {
        const QByteArray folder = folders.takeFirst();
        DIR *dir = ::opendir((top + '/' + folder).constData());
        if (!dir)
            continue;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const QByteArray relative = folder.isEmpty() ? name : folder + '/' + name;
            struct stat status
            {};
            ::lstat((top + '/' + relative).constData(), &status);
            SyncEntry listed;
            listed.path = RemoteName::fromBytes(relative);
            listed.kind = kindOf(status.st_mode);
            // rclone's server leaves links out, and keeps neither modes nor folders' times.
            if (rclone && listed.kind == SyncEntry::Kind::link)
                continue;
            if (listed.kind == SyncEntry::Kind::file)
                listed.size = quint64(status.st_size);
            if (!rclone || listed.kind != SyncEntry::Kind::folder)
                listed.modificationTime = status.st_mtim.tv_sec;
            if (!rclone)
                listed.permissions = status.st_mode & 07777;
            found.insert(listed.path, listed);
            // The unreadable folder's contents are no scan's to see.
            if (listed.kind == SyncEntry::Kind::folder && (status.st_mode & 0500) == 0500)
                folders << relative;
        }
        ::closedir(dir);
    }
    return found;
}

QMap<QString, SyncEntry> tst_SyncListing::byPath(const SyncTree &tree, bool rclone)
{
    QMap<QString, SyncEntry> found;
    for (SyncEntry entry : tree.entries) {
        if (rclone) {
            entry.permissions.reset();
            if (entry.kind == SyncEntry::Kind::folder)
                entry.modificationTime.reset();
        }
        found.insert(entry.path, entry);
    }
    return found;
}

void tst_SyncListing::scanEqualsTheDisk_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("OpenSSH") << "openssh";
    QTest::newRow("Dropbear") << "dropbear";
    QTest::newRow("rclone") << "rclone";
}

void tst_SyncListing::scanEqualsTheDisk()
{
    REQUIRE_TEST_SERVER(server);
    QFETCH(QString, kind);
    const std::optional<Place> place = open(server, kind);
    if (!place)
        QSKIP("this row's server does not run here");
    const QString root = place->disk;
    QDir(root).mkpath("a/b/c");
    QDir(root).mkpath("vacía");
    QDir(root).mkpath("a/otra vacía");
    QDir(root).mkpath("cerrada/dentro");
    writeFile(root + "/raíz.txt", "raíz");
    writeFile(root + "/a/b/c/hondo.bin", QByteArray(70000, 'h'));
    writeFile(root + "/a/vacío.txt", {});
    writeFile(root + "/cerrada/dentro/secreto.txt", "no se ve");
    for (const QByteArray &name : names(*place))
        writeFile(root + "/a/" + QString::fromUtf8(name), name);
    // A folder of many entries takes several batches of the server's.
    QDir(root).mkpath("muchos");
    for (int i = 0; i < 700; ++i)
        writeFile(root + QStringLiteral("/muchos/%1.txt").arg(i), QByteArray::number(i));
    if (!place->rclone) {
        // A name that is not UTF-8 comes back as the same bytes.
        writeRaw(QFile::encodeName(root) + "/a/\xff\xfe-latin1.bin", "x");
        QVERIFY(QFile::link("a/b", root + "/enlace-a-carpeta"));
        QVERIFY(QFile::link(".", root + "/a/bucle"));
        QVERIFY(QFile::link("no-existe", root + "/a/roto"));
    }
    giveToUser(root);
    QVERIFY(::chmod(QFile::encodeName(root + "/cerrada").constData(), 0) == 0);

    auto scanned = m_service->scanTree(place->wire, SyncExclusions());
    QVERIFY(awaitFinished(scanned, 60000));
    QVERIFY2(scanned.result().ok(), errorText(scanned.result()));
    const Outcome<SyncTree> result = scanned.result();
    const SyncTree &tree = result.value();

    const QMap<QString, SyncEntry> expected = onDisk(root, place->rclone);
    const QMap<QString, SyncEntry> found = byPath(tree, place->rclone);
    QCOMPARE(found.keys(), expected.keys());
    for (const SyncEntry &entry : expected)
        QCOMPARE(found.value(entry.path), entry);
    QCOMPARE(tree.entries.size(), expected.size()); // nothing twice
    // rclone's server answers a folder it cannot read as an empty one: no client can tell.
    QCOMPARE(tree.unreadable, place->rclone ? QStringList() : QStringList{"cerrada"});
    QVERIFY(tree.unjoinable.isEmpty());
    // A folder comes before what it holds.
    QStringList seen;
    for (const SyncEntry &entry : tree.entries) {
        const QString parent = entry.path.section(u'/', 0, -2);
        QVERIFY2(parent.isEmpty() || seen.contains(parent), qPrintable(entry.path));
        seen << entry.path;
    }
}

void tst_SyncListing::excludedEntriesAreLeftOutAndNotEntered()
{
    REQUIRE_TEST_SERVER(server);
    const SyncExclusions exclusions({"*.tmp", "node_modules/", "docs/*.pdf"});
    const std::optional<Place> place = open(server, "openssh");
    QVERIFY(place);
    const QString root = place->disk;
    QDir(root).mkpath("node_modules/paquete");
    QDir(root).mkpath("docs");
    QDir(root).mkpath("src/node_modules");
    writeFile(root + "/node_modules/paquete/index.js", "x");
    writeFile(root + "/src/node_modules/b.js", "x");
    writeFile(root + "/src/a.tmp", "x");
    writeFile(root + "/src/a.txt", "x");
    writeFile(root + "/docs/manual.pdf", "x");
    writeFile(root + "/manual.pdf", "x");
    // A file named as an excluded folder is no folder.
    writeFile(root + "/docs/node_modules", "x");
    giveToUser(root);

    auto scanned = m_service->scanTree(place->wire, exclusions);
    QVERIFY(awaitFinished(scanned, 60000));
    QVERIFY2(scanned.result().ok(), errorText(scanned.result()));
    // Kept: a range over a member of the temporary result would outlive it.
    const Outcome<SyncTree> tree = scanned.result();
    QStringList paths;
    for (const SyncEntry &entry : tree.value().entries)
        paths << entry.path;
    paths.sort();
    QCOMPARE(paths, (QStringList{"docs", "docs/node_modules", "manual.pdf", "src", "src/a.txt"}));
}

void tst_SyncListing::digestsOfOddNames_data()
{
    QTest::addColumn<QString>("kind");
    // OpenSSH and Dropbear run sha256sum for the account; rclone's server runs no such
    // command, so the files are read.
    QTest::newRow("OpenSSH") << "openssh";
    QTest::newRow("Dropbear") << "dropbear";
    QTest::newRow("rclone") << "rclone";
}

void tst_SyncListing::digestsOfOddNames()
{
    REQUIRE_TEST_SERVER(server);
    QFETCH(QString, kind);
    const std::optional<Place> place = open(server, kind);
    if (!place)
        QSKIP("this row's server does not run here");
    QList<QByteArray> names = tst_SyncListing::names(*place);
    names << "vacío"
          << "grande.bin";
    if (!place->rclone)
        names << "\xff\xfe-latin1.bin";
    QHash<QString, QByteArray> expected;
    QStringList paths;
    for (const QByteArray &name : names) {
        // Each file's bytes differ: a digest given to the wrong name does not pass.
        QByteArray contents = name == "vacío" ? QByteArray() : "contenido de " + name;
        if (name == "grande.bin")
            contents = QByteArray(3 * 1024 * 1024 + 17, 'g');
        writeRaw(QFile::encodeName(place->disk) + '/' + name, contents);
        const QString wire = place->wire + u'/' + RemoteName::fromBytes(name);
        paths << wire;
        expected.insert(wire, QCryptographicHash::hash(contents, QCryptographicHash::Sha256));
    }
    giveToUser(place->disk);
    const qsizetype logBefore = server.logContents().size();

    auto digests = m_service->digests(paths);
    QVERIFY(awaitFinished(digests, 60000));
    QVERIFY2(digests.result().ok(), errorText(digests.result()));
    QCOMPARE(digests.result().value(), expected);
    // No name was run as a command, wherever the server's shell ran.
    QVERIFY(!QFile::exists(place->disk + "/pwned"));
    QVERIFY(!QFile::exists(server.home + "/pwned"));
    if (kind == "openssh")
        QVERIFY2(server.logContents().mid(logBefore).contains("Starting session: command"),
                 "the server computed nothing");
}

void tst_SyncListing::unreadableFileFailsTheDigests()
{
    REQUIRE_TEST_SERVER(server);
    const std::optional<Place> place = open(server, "openssh");
    QVERIFY(place);
    writeFile(place->disk + "/legible.txt", "sí");
    writeFile(place->disk + "/ilegible.txt", "no");
    giveToUser(place->disk);
    QVERIFY(::chmod(QFile::encodeName(place->disk + "/ilegible.txt").constData(), 0) == 0);

    auto digests =
        m_service->digests({place->wire + "/legible.txt", place->wire + "/ilegible.txt"});
    QVERIFY(awaitFinished(digests, 60000));
    QVERIFY(!digests.result().ok());
    QVERIFY2(digests.result().error().description().contains("ilegible.txt"),
             errorText(digests.result()));
}

std::shared_ptr<ServiceConnection> tst_SyncListing::connection(const ServerProfile &profile,
                                                               const QString &password)
{
    Outcome<ConnectParameters> built =
        ProfileConnection::parameters(profile, password, SshConfig::read(SshConfig::defaultPath()));
    if (!built)
        return {};
    ConnectParameters parameters = std::move(built).value();
    parameters.knownHostsFile = m_local->filePath("known_hosts");
    auto connection = std::make_shared<ServiceConnection>(m_factory.create());
    auto opened = connection->run<void>([parameters](SshClient *client) -> Outcome<void> {
        if (Outcome<void> connected = client->connect(parameters); !connected)
            return connected;
        return client->openSftp();
    });
    if (!awaitFinished(opened, 40000) || !opened.result())
        return {};
    return connection;
}

void tst_SyncListing::commandsTellOutputErrorsAndStatus()
{
    REQUIRE_TEST_SERVER(server);
    const std::shared_ptr<ServiceConnection> ssh = connection(server.profile(), server.password);
    QVERIFY(ssh);
    auto ran = ssh->run<SshClient::CommandOutput>([](SshClient *client) {
        return client->runCommand("printf 'dos\\nlíneas'; echo fallo >&2; exit 3", 1000);
    });
    QVERIFY(awaitFinished(ran, 30000));
    QVERIFY2(ran.result().ok(), errorText(ran.result()));
    QCOMPARE(ran.result().value().output, QByteArray("dos\nlíneas"));
    QCOMPARE(ran.result().value().errors, QByteArray("fallo\n"));
    QCOMPARE(ran.result().value().exitStatus, 3);

    // More than the limit: what fits is kept and the command is ended, the SFTP channel
    // goes on.
    auto flood = ssh->run<SshClient::CommandOutput>(
        [](SshClient *client) { return client->runCommand("head -c 50000000 /dev/zero", 4000); });
    QVERIFY(awaitFinished(flood, 30000));
    QVERIFY2(flood.result().ok(), errorText(flood.result()));
    QCOMPARE(flood.result().value().output, QByteArray(4000, '\0'));
    auto listed = ssh->run<QList<DirEntry>>(
        [home = server.home](SshClient *client) { return client->listFolder(home); });
    QVERIFY(awaitFinished(listed, 30000));
    QVERIFY2(listed.result().ok(), errorText(listed.result()));
}

void tst_SyncListing::refusedCommandIsAnErrorNotAHang()
{
    REQUIRE_TEST_SERVER(server);
    ServerProfile profile = server.profile();
    profile.port = quint16(qEnvironmentVariableIntValue("QUORVEL_TEST_RCLONE_PORT"));
    if (!profile.port)
        QSKIP("rclone's server does not run here");
    const std::shared_ptr<ServiceConnection> ssh = connection(profile, server.password);
    QVERIFY(ssh);
    auto ran = ssh->run<SshClient::CommandOutput>(
        [](SshClient *client) { return client->runCommand("sha256sum -z -", 1024); });
    QVERIFY(awaitFinished(ran, 30000));
    const bool refused = !ran.result().ok() || ran.result().value().output.isEmpty() ||
                         ran.result().value().exitStatus != 0;
    QVERIFY(refused);
    auto listed =
        ssh->run<QList<DirEntry>>([](SshClient *client) { return client->listFolder("/"); });
    QVERIFY(awaitFinished(listed, 30000));
    QVERIFY2(listed.result().ok(), errorText(listed.result()));
}

QTEST_GUILESS_MAIN(tst_SyncListing)
#include "tst_SyncListing.moc"
