#include "Models/PartialFile.h"
#include "Services/Libssh/LibsshClient.h"
#include "Services/SFTPService.h"
#include "Support/Await.h"
#include "Support/TestServer.h"

#include <QCryptographicHash>
#include <QDir>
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

private:
    Outcome<void> connect(const TestServer &server);
    // Runs the transfer; at `killAt` bytes the server's sftp-server is killed. Gives the result
    // and the last progress report's count.
    std::pair<Outcome<void>, quint64> run(const TestServer &server, bool upload,
                                          const QString &local, const QString &remote,
                                          const std::shared_ptr<PartialFile> &partial,
                                          std::optional<quint64> killAt);

    LibsshClientFactory m_factory;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<SFTPService> m_service;
    QString m_remoteFolder;
};

namespace {

constexpr qint64 fileSize = 200 * 1024 * 1024;

QByteArray digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

void writeRandom(const QString &path, qint64 size, quint32 seed)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QRandomGenerator generator(seed);
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()),
                            block.size() / qsizetype(sizeof(quint32)));
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
}

QStringList hiddenParts(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden);
}

} // namespace

void tst_Resume::init()
{
    m_local = std::make_unique<QTemporaryDir>();
    m_service =
        std::make_unique<SFTPService>(m_factory, m_local->filePath(QStringLiteral("known_hosts")));
}

void tst_Resume::cleanup()
{
    m_service.reset();
    if (!m_remoteFolder.isEmpty())
        QDir(m_remoteFolder).removeRecursively();
    m_remoteFolder.clear();
}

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
    const qint64 pid = server.sftpServerPid();
    auto last = std::make_shared<std::atomic<quint64>>(0);
    TransferProgress progress = [pid, killAt, last](quint64 completed, std::optional<quint64>) {
        if (killAt && last->load() < *killAt && completed >= *killAt)
            ::kill(pid_t(pid), SIGKILL);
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

void tst_Resume::cutHalfWayGoesOn_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("changed"); // the source changes between the runs
    QTest::newRow("download") << false << false;
    QTest::newRow("upload") << true << false;
    QTest::newRow("download of a file changed meanwhile") << false << true;
    QTest::newRow("upload of a file changed meanwhile") << true << true;
}

void tst_Resume::cutHalfWayGoesOn()
{
    QFETCH(bool, upload);
    QFETCH(bool, changed);
    REQUIRE_TEST_SERVER(server);
    QVERIFY(connect(server).ok());
    m_remoteFolder =
        server.home + QStringLiteral("/t-%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                  QLatin1Char('0'));
    QVERIFY(QDir().mkpath(m_remoteFolder));
    const QString remote = m_remoteFolder + QStringLiteral("/grande.bin");
    const QString local = m_local->filePath(QStringLiteral("grande.bin"));
    const QString source = upload ? local : remote;
    writeRandom(source, fileSize, 1);
    QCOMPARE(QProcess::execute(QStringLiteral("chown"),
                               {QStringLiteral("-R"), server.user, m_remoteFolder}),
             0);

    // Cut at half: the bytes that arrived stay in the hidden file, the target is not there.
    auto partial = std::make_shared<PartialFile>();
    const auto [cut, cutAt] = run(server, upload, local, remote, partial, fileSize / 2);
    QVERIFY(!cut.ok());
    QVERIFY2(!partial->path.isEmpty(), errorText(cut));
    QVERIFY(cutAt >= quint64(fileSize / 2));
    QCOMPARE(hiddenParts(upload ? m_remoteFolder : m_local->path()).size(), 1);
    QVERIFY(!QFile::exists(upload ? remote : local));

    if (changed) {
        writeRandom(source, fileSize, 2);
        // A second later, so that the time tells too.
        const QDateTime later = QFileInfo(source).lastModified().addSecs(5);
        QFile touched(source);
        QVERIFY(touched.open(QIODevice::ReadWrite));
        QVERIFY(touched.setFileTime(later, QFileDevice::FileModificationTime));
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

QTEST_GUILESS_MAIN(tst_Resume)
#include "tst_Resume.moc"
