#include "Models/PartialFile.h"
#include "Models/PartialFolder.h"
#include "Remote/SFTPService.h"
#include "Services/Libssh/LibsshClient.h"
#include "Support/Await.h"
#include "Support/TestServer.h"
#include "Transfers/TransferRecords.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <sys/stat.h>

// A transfer cut half-way goes on from where it stopped, both ways, against the real OpenSSH
// server: its sftp-server is killed at half of a 200 MiB file, the transfer runs again on a
// new connection and moves about the other half; a source changed meanwhile is sent whole.
class tst_Resume : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cutHalfWayGoesOn_data();
    void cutHalfWayGoesOn();
    void folderCutHalfWayGoesOn_data();
    void folderCutHalfWayGoesOn();

private:
    Outcome<void> connect(const TestServer &server);
    // Runs the transfer; at `killAt` bytes the server's sftp-server is killed. Gives the result
    // and the last progress report's count.
    std::pair<Outcome<void>, quint64> run(const TestServer &server, bool upload,
                                          const QString &local, const QString &remote,
                                          const std::shared_ptr<PartialFile> &partial,
                                          std::optional<quint64> killAt);
    // The same for a folder, planned on the connection it runs on.
    std::pair<Outcome<void>, quint64> runFolder(const TestServer &server, bool upload,
                                                const QString &local, const QString &remote,
                                                const std::shared_ptr<PartialFolder> &partials,
                                                std::optional<quint64> killAt);
    void makeRemoteFolder(const TestServer &server);

    // Declared before m_service, so it is destroyed after the service that init() builds from it.
    LibsshClientFactory m_factory;
    // Holds known_hosts and the local side of the transfers. Replacing it in init() deletes the
    // folder of the previous test row.
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<SFTPService> m_service;
    // Empty until makeRemoteFolder() runs; cleanup() relies on that to know whether there is
    // anything to remove.
    QString m_remoteFolder;
};

namespace {

constexpr qint64 fileSize = 200 * 1024 * 1024;

// Hashes the file through the device, so 200 MiB need not be held in memory. A file that cannot be
// opened gives an empty array, which differs from the 64 hex digits of one that was read.
QByteArray digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// The seed fixes the content: the same seed gives the same bytes, another seed other bytes of the
// same length.
void writeRandom(const QString &path, qint64 size, quint32 seed)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QRandomGenerator generator(seed);
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    // Counts in whole blocks, and the last write is cut to what is left: 24 MiB takes six rounds,
    // while 64 KiB takes one round that writes 65,536 bytes of a 4 MiB block.
    for (qint64 written = 0; written < size; written += block.size()) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()),
                            block.size() / qsizetype(sizeof(quint32)));
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
}

// Looks only directly in `folder`, not below it. Without QDir::Hidden the listing would leave out
// names that begin with a dot, which are the ones wanted here.
QStringList hiddenParts(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden);
}

// Every file under `folder` by its path inside it, with its digest; hidden ones too.
QMap<QString, QByteArray> digests(const QString &folder)
{
    QMap<QString, QByteArray> found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // Keys are relative to `folder`, so trees under different roots compare equal when their
        // contents do, and a leftover hidden file shows as an extra key.
        found.insert(QDir(folder).relativeFilePath(path), digest(path));
    }
    return found;
}

} // namespace

// Runs before each data row, so a row starts with an unconnected service and a known_hosts path in
// a new folder, with no host key left from an earlier row.
void tst_Resume::init()
{
    m_local = std::make_unique<QTemporaryDir>();
    m_service =
        std::make_unique<SFTPService>(m_factory, m_local->filePath(QStringLiteral("known_hosts")));
}

void tst_Resume::cleanup()
{
    // The service goes before the folder its transfers work in is removed.
    m_service.reset();
    // The check matters: a QDir made from an empty path means the working directory, and that is
    // what would be removed.
    if (!m_remoteFolder.isEmpty())
        QDir(m_remoteFolder).removeRecursively();
    m_remoteFolder.clear();
}

// Blocks for up to 40 seconds and turns a timeout into an error like any other. The tests call it
// a second time after the cut, because the process that served the first session has been killed.
Outcome<void> tst_Resume::connect(const TestServer &server)
{
    auto connected = m_service->connect(server.profile(), server.password);
    if (!awaitFinished(connected, 40000))
        return Error(Error::Domain::Ssh, -1, QStringLiteral("connect did not finish"));
    if (!connected.result())
        return connected.result().error();
    return {};
}

std::pair<Outcome<void>, quint64> tst_Resume::run(const TestServer &server, bool upload,
                                                  const QString &local, const QString &remote,
                                                  const std::shared_ptr<PartialFile> &partial,
                                                  std::optional<quint64> killAt)
{
    // A transfer in segments goes over several channels, of further connections too, and one
    // that dies hands its part to the others: the cut takes every connection, the server's
    // processes that serve the tab's and those the transfer opened.
    const bool segments = m_service->channelsPerJob() > 1;
    const qint64 pid = upload && !segments ? server.sftpServerPid()
                                           : TestServer::connectionOf(server.sftpServerPid());
    const qsizetype before = server.sftpStarts().size();
    auto last = std::make_shared<std::atomic<quint64>>(0);
    TransferProgress progress = [pid, segments, server, before, killAt,
                                 last](quint64 completed, std::optional<quint64>) {
        if (killAt && last->load() < *killAt && completed >= *killAt) {
            ::kill(pid_t(pid), SIGKILL);
            if (segments)
                for (const QString &started : server.sftpStarts().mid(before))
                    if (const qint64 further = TestServer::connectionOf(started.toLongLong()))
                        ::kill(pid_t(further), SIGKILL);
        }
        last->store(completed);
        return QtFuture::makeReadyFuture();
    };
    QFuture<Outcome<void>> done =
        upload ? m_service->upload(local, QFileInfo(remote).path(), progress, {}, false, partial)
               : m_service->download(remote, quint64(fileSize), local, progress, {}, {}, false,
                                     partial);
    if (!awaitFinished(done, 300000))
        return {Error(Error::Domain::Ssh, -1, QStringLiteral("did not finish")), 0};
    return {done.result(), last->load()};
}

// Plans anew on every call, so the second run starts from a fresh listing of the source and only
// `partials` links it to the first.
std::pair<Outcome<void>, quint64>
tst_Resume::runFolder(const TestServer &server, bool upload, const QString &local,
                      const QString &remote, const std::shared_ptr<PartialFolder> &partials,
                      std::optional<quint64> killAt)
{
    const auto failed = [](const QString &why) {
        return std::pair{Outcome<void>(Error(Error::Domain::Ssh, -1, why)), quint64(0)};
    };
    // Both plans take the parent of the destination, since the folder's own name is added below
    // it. As in run(), `local` and `remote` must therefore end in the same name.
    QFuture<Outcome<TreePlan>> planning =
        upload ? m_service->planUpload({local}, QFileInfo(remote).path())
               : m_service->planDownload({RemoteItem{QFileInfo(remote).fileName(), remote, true,
                                                     std::nullopt, std::nullopt}},
                                         QFileInfo(local).path());
    if (!awaitFinished(planning, 60000))
        return failed(QStringLiteral("the plan did not finish"));
    if (!planning.result())
        return {planning.result().error(), 0};
    const qint64 pid = server.sftpServerPid();
    auto last = std::make_shared<std::atomic<quint64>>(0);
    // The same crossing test as in run(), but on the bytes of the whole tree, so the kill may fall
    // in whichever files are under way.
    TreeProgress progress = [pid, killAt, last](const TreeStatus &status) {
        if (killAt && last->load() < *killAt && status.bytesDone >= *killAt)
            ::kill(pid_t(pid), SIGKILL);
        last->store(status.bytesDone);
        return QtFuture::makeReadyFuture();
    };
    QFuture<Outcome<void>> done =
        m_service->transfer(planning.result().value(), progress, {}, partials);
    if (!awaitFinished(done, 300000))
        return failed(QStringLiteral("did not finish"));
    return {done.result(), last->load()};
}

// Made directly on disk under the server's home, with a name such as t-0000a3f1. It belongs to the
// user running the test, so callers hand it over with chown before transferring.
void tst_Resume::makeRemoteFolder(const TestServer &server)
{
    m_remoteFolder =
        server.home + QStringLiteral("/t-%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                  QLatin1Char('0'));
    QVERIFY(QDir().mkpath(m_remoteFolder));
}

void tst_Resume::cutHalfWayGoesOn_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("changed"); // the source changes between the runs
    // What the cut run left goes through the resume records, as after a restart.
    QTest::addColumn<bool>("throughRecords");
    QTest::addColumn<int>("channels"); // per job: a download over several goes in segments
    QTest::newRow("download") << false << false << false << 1;
    QTest::newRow("download in segments") << false << false << false << 4;
    QTest::newRow("upload") << true << false << false << 1;
    QTest::newRow("upload in segments") << true << false << false << 4;
    QTest::newRow("download of a file changed meanwhile") << false << true << false << 1;
    QTest::newRow("download in segments of a file changed meanwhile")
        << false << true << false << 4;
    QTest::newRow("upload of a file changed meanwhile") << true << true << false << 1;
    QTest::newRow("upload in segments of a file changed meanwhile") << true << true << false << 4;
    QTest::newRow("download, read back from the records") << false << false << true << 1;
    QTest::newRow("download in segments, read back from the records")
        << false << false << true << 4;
    QTest::newRow("upload in segments, read back from the records") << true << false << true << 4;
}

void tst_Resume::cutHalfWayGoesOn()
{
    QFETCH(bool, upload);
    QFETCH(bool, changed);
    QFETCH(bool, throughRecords);
    QFETCH(int, channels);
    REQUIRE_TEST_SERVER(server);
    m_service->setChannelsPerJob(channels);
    QVERIFY(connect(server).ok());
    makeRemoteFolder(server);
    const QString remote = m_remoteFolder + QStringLiteral("/grande.bin");
    const QString local = m_local->filePath(QStringLiteral("grande.bin"));
    const QString source = upload ? local : remote;
    writeRandom(source, fileSize, 1);
    QCOMPARE(QProcess::execute(QStringLiteral("chown"),
                               {QStringLiteral("-R"), server.user, m_remoteFolder}),
             0);

    // Cut at half: the bytes that arrived stay in the hidden file, the target is not there.
    std::shared_ptr<PartialFile> partial = std::make_shared<PartialFile>();
    const auto [cut, cutAt] = run(server, upload, local, remote, partial, fileSize / 2);
    QVERIFY(!cut.ok());
    QVERIFY2(!partial->path.isEmpty(), errorText(cut));
    QVERIFY(cutAt >= quint64(fileSize / 2));
    QCOMPARE(hiddenParts(upload ? m_remoteFolder : m_local->path()).size(), 1);
    QVERIFY(!QFile::exists(upload ? remote : local));
    // Several channels each had a range: what arrived has gaps, and the record says where.
    if (channels > 1)
        QVERIFY(!partial->whole.empty());

    if (changed) {
        writeRandom(source, fileSize, 2);
        // A second later, so that the time tells too.
        const QDateTime later = QFileInfo(source).lastModified().addSecs(5);
        QFile touched(source);
        QVERIFY(touched.open(QIODevice::ReadWrite));
        QVERIFY(touched.setFileTime(later, QFileDevice::FileModificationTime));
    }

    if (throughRecords) {
        // A download in segments leaves gaps between its whole ranges: the records keep which
        // ranges those are, or the next run would take the gaps for data.
        QueuedTransfer job;
        job.id = QUuid::createUuid();
        job.request.direction = upload ? Direction::upload : Direction::download;
        job.request.toFile = true;
        job.request.local = local;
        job.request.entries = {
            RemoteItem{QStringLiteral("grande.bin"), remote, false, quint64(fileSize), {}}};
        if (upload) {
            job.request.locations = {QUrl::fromLocalFile(local)};
            job.request.remoteFolder = m_remoteFolder;
        }
        job.partial = partial;
        const TransferRecords records(m_local->filePath(QStringLiteral("transfers.json")));
        QVERIFY(records.save({job}));
        const QList<QueuedTransfer> read = records.load();
        QCOMPARE(read.size(), 1);
        QVERIFY(read.first().partial);
        partial = read.first().partial;
    }

    // Again, on a new connection.
    QVERIFY(connect(server).ok());
    const auto [again, end] = run(server, upload, local, remote, partial, std::nullopt);
    QVERIFY2(again.ok(), errorText(again));
    QCOMPARE(end, quint64(fileSize));
    QCOMPARE(digest(remote), digest(local));
    QVERIFY(partial->path.isEmpty());
    QVERIFY(hiddenParts(m_remoteFolder).isEmpty());
    QVERIFY(hiddenParts(m_local->path()).isEmpty());
    QCOMPARE(partial->restarted, changed);
    const quint64 moved = end - partial->resumedFrom;
    qInfo("cut at %llu bytes; the second run began at %llu and moved %llu bytes (%.0f %%)", cutAt,
          partial->resumedFrom, moved, 100.0 * double(moved) / double(fileSize));
    if (changed)
        QCOMPARE(partial->resumedFrom, 0u);
    else
        QVERIFY(moved <= quint64(fileSize) * 55 / 100);
}

void tst_Resume::folderCutHalfWayGoesOn_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

// A folder job goes on file by file: those copied whole stay, those cut go on from their
// hidden files, the rest are copied; one source changed meanwhile is copied whole again.
void tst_Resume::folderCutHalfWayGoesOn()
{
    QFETCH(bool, upload);
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    makeRemoteFolder(server);
    const QString remote = m_remoteFolder + QStringLiteral("/arbol");
    const QString local = m_local->filePath(QStringLiteral("arbol"));
    const QString source = upload ? local : remote;
    const QString target = upload ? remote : local;
    QVERIFY(QDir().mkpath(source + QStringLiteral("/dentro")));
    constexpr qint64 large = 24 * 1024 * 1024;
    quint64 total = 0;
    for (int i = 0; i < 8; ++i) {
        writeRandom(source + QStringLiteral("/%1grande%2.bin")
                                 .arg(i % 2 ? QStringLiteral("dentro/") : QString())
                                 .arg(i),
                    large, quint32(10 + i));
        total += large;
    }
    for (int i = 0; i < 6; ++i) {
        writeRandom(source + QStringLiteral("/pequeno%1.txt").arg(i), 64 * 1024, quint32(30 + i));
        total += 64 * 1024;
    }
    QCOMPARE(QProcess::execute(QStringLiteral("chown"),
                               {QStringLiteral("-R"), server.user, m_remoteFolder}),
             0);

    auto partials = std::make_shared<PartialFolder>();
    const auto [cut, cutAt] = runFolder(server, upload, local, remote, partials, total / 2);
    QVERIFY(!cut.ok());
    QVERIFY2(!partials->copiedFiles().isEmpty(), errorText(cut));
    QVERIFY2(!partials->cutFiles().isEmpty(), errorText(cut));

    // One of the files not yet copied changes meanwhile: it cannot go on from anything kept.
    const QHash<QString, PartialFile> cutFiles = partials->cutFiles();
    const qsizetype copiedWhole = partials->copiedFiles().size();
    const QString changed = cutFiles.cbegin().key();
    // Rewritten at its own size, so that the job's total stays: the file cut may be a small
    // one as well as a large one.
    const QString changedSource = QString(changed).replace(target, source);
    writeRandom(changedSource, QFileInfo(changedSource).size(), 99);
    const QDateTime later = QDateTime::currentDateTime().addSecs(30);
    QFile touched(changedSource);
    QVERIFY(touched.open(QIODevice::ReadWrite));
    QVERIFY(touched.setFileTime(later, QFileDevice::FileModificationTime));
    touched.close();

    QVERIFY(connect(server).ok());
    const auto [again, end] = runFolder(server, upload, local, remote, partials, std::nullopt);
    QVERIFY2(again.ok(), errorText(again));
    QCOMPARE(end, total);
    QCOMPARE(digests(target), digests(source)); // no hidden file left either
    QVERIFY(partials->cutFiles().isEmpty());
    const quint64 moved = total - partials->bytesKept();
    qInfo("cut at %llu bytes with %lld files copied whole and %lld cut; the second run kept "
          "%lld files and %llu bytes, and moved %llu bytes (%.0f %%)",
          cutAt, qlonglong(copiedWhole), qlonglong(cutFiles.size()),
          qlonglong(partials->filesKept()), partials->bytesKept(), moved,
          100.0 * double(moved) / double(total));
    QCOMPARE(partials->filesKept(), copiedWhole);
    // About half, and again what the changed file had when it was cut.
    QVERIFY(moved <= total * 55 / 100 + cutFiles.value(changed).confirmed);
}

// Runs without a display but with an application object for the event loop. The moc output is
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_Resume)
#include "tst_Resume.moc"
