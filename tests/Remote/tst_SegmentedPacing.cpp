#include "Remote/SFTPService.h"
#include "Services/Libssh/LibsshClient.h"
#include "Support/Await.h"
#include "Support/TestServer.h"
#include "Transfers/SegmentedDownload.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QPromise>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <pwd.h>
#include <unistd.h>

// A file that goes in segments over several channels keeps to its progress reports as a
// transfer in order does: while a report is held (the speed limit holds it until its bytes fit
// the budget), the lanes send nothing new, so the limit holds for large files as well.
class tst_SegmentedPacing : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void heldReportHoldsEveryLane_data();
    void heldReportHoldsEveryLane();

private:
    LibsshClientFactory m_factory;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<SFTPService> m_service;
    QStringList m_remoteFiles;
};

void tst_SegmentedPacing::init()
{
    m_local = std::make_unique<QTemporaryDir>();
    m_service =
        std::make_unique<SFTPService>(m_factory, m_local->filePath(QStringLiteral("known_hosts")));
}

void tst_SegmentedPacing::cleanup()
{
    m_service.reset();
    for (const QString &file : std::as_const(m_remoteFiles))
        QFile::remove(file);
    m_remoteFiles.clear();
}

void tst_SegmentedPacing::heldReportHoldsEveryLane_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

void tst_SegmentedPacing::heldReportHoldsEveryLane()
{
    QFETCH(bool, upload);
    REQUIRE_TEST_SERVER(openssh);
    m_service->setChannelsPerJob(4);
    auto connected = m_service->connect(openssh.profile(), openssh.password);
    QVERIFY(awaitFinished(connected, 40000));
    QVERIFY(connected.result().ok());

    const auto size = qsizetype(3 * SegmentedDownload::segmentedFrom);
    QByteArray contents(size, Qt::Uninitialized);
    QRandomGenerator generator(99);
    generator.fillRange(reinterpret_cast<quint32 *>(contents.data()), size / 4);
    const QString name = QStringLiteral("pacing-%1.bin")
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    const QString onServer = openssh.home + u'/' + name;
    m_remoteFiles << onServer;
    const QString local = m_local->filePath(name);
    {
        QFile file(upload ? local : onServer);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), size);
    }
    if (!upload) {
        const struct passwd *user = ::getpwnam(openssh.user.toLocal8Bit().constData());
        QVERIFY(user);
        QCOMPARE(::chown(QFile::encodeName(onServer).constData(), user->pw_uid, user->pw_gid), 0);
    }

    // The first report that tells some bytes is held until the test lets it go; the others are
    // taken in at once. What the next report tells after the hold is what moved meanwhile.
    QPromise<void> hold;
    hold.start();
    bool holding = false;
    quint64 heldAt = 0;
    std::optional<quint64> afterHold;
    const TransferProgress progress = [&](quint64 completed, std::optional<quint64>) {
        if (!holding && completed > 0) {
            holding = true;
            heldAt = completed;
            return hold.future();
        }
        if (holding && !afterHold)
            afterHold = completed;
        return QtFuture::makeReadyFuture();
    };
    QFuture<Outcome<void>> done =
        upload ? m_service->upload(local, openssh.home, progress)
               : m_service->download(onServer, quint64(size),
                                     m_local->filePath(QStringLiteral("bajado.bin")), progress);
    QTRY_VERIFY_WITH_TIMEOUT(holding, 60000);
    // On this machine the whole file moves in well under this time when nothing holds it.
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 1500 && !done.isFinished())
        QTest::qWait(50);
    QVERIFY2(!done.isFinished(), "the transfer ended while its report was held");
    hold.finish();
    QVERIFY(awaitFinished(done, 120000));
    QVERIFY2(done.result().ok(), errorText(done.result()));
    QVERIFY(afterHold);
    // Each of four lanes had at most its window on its way when the hold began.
    QVERIFY2(*afterHold - heldAt <= quint64(4 * 4 * 1024 * 1024),
             QByteArray::number(*afterHold - heldAt));

    QFile arrived(upload ? onServer : m_local->filePath(QStringLiteral("bajado.bin")));
    QVERIFY(arrived.open(QIODevice::ReadOnly));
    QCOMPARE(QCryptographicHash::hash(arrived.readAll(), QCryptographicHash::Sha256),
             QCryptographicHash::hash(contents, QCryptographicHash::Sha256));
}

QTEST_GUILESS_MAIN(tst_SegmentedPacing)
#include "tst_SegmentedPacing.moc"
