#include "Remote/SFTPService.h"
#include "Services/ServiceConnection.h"
#include "Support/Await.h"
#include "Support/MemorySftpServer.h"
#include "Transfers/ChannelPool.h"
#include "Transfers/SegmentedDownload.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>

// How the pool hands out lanes, on connections to in-memory servers: what it asks the opener
// for, what it gives, what it keeps and what it closes.
class tst_ChannelPool : public QObject
{
    Q_OBJECT

private slots:
    void oneLaneIsTheTabsFirstChannel();
    void furtherConnectionsComeFirstAndStay();
    void refusedConnectionsFallBackToTheTabs();
    void aSlowLoginHoldsTheJobBoundedTime();
    void aJobWithEnoughLanesWaitsForNoLogin();
    void deadConnectionIsReplaced();
    void closeClosesWhatItOpened();
    void browsingNeverWaitsBehindAJob();

private:
    // A connection to `server`, logged in with its SFTP channel open.
    static std::shared_ptr<ServiceConnection> connectTo(MemorySftpServer &server);
    static std::vector<Lane> lanesOf(ChannelPool &pool, int count);
    // Whether a job posted on the lane still finds its channel open.
    static bool serves(const Lane &lane);
};

std::shared_ptr<ServiceConnection> tst_ChannelPool::connectTo(MemorySftpServer &server)
{
    auto connection =
        std::make_shared<ServiceConnection>(std::make_unique<MemorySshClient>(server));
    ConnectParameters parameters;
    parameters.host = QStringLiteral("memoria");
    parameters.username = QStringLiteral("ana");
    parameters.password = server.password;
    const Outcome<void> opened =
        connection
            ->run<void>([parameters](SshClient *client) -> Outcome<void> {
                if (Outcome<void> done = client->connect(parameters); !done)
                    return done;
                return client->openSftp();
            })
            .result();
    return opened ? connection : nullptr;
}

std::vector<Lane> tst_ChannelPool::lanesOf(ChannelPool &pool, int count)
{
    QFuture<std::vector<Lane>> lanes = pool.lanes(count);
    if (!awaitFinished(lanes, 10000))
        return {};
    return lanes.result();
}

bool tst_ChannelPool::serves(const Lane &lane)
{
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> answer = promise->future();
    promise->start();
    lane.post([promise](SshClient *client) {
        promise->addResult(client && client->isSftpOpen());
        promise->finish();
    });
    return awaitFinished(answer, 5000) && answer.result();
}

void tst_ChannelPool::oneLaneIsTheTabsFirstChannel()
{
    MemorySftpServer server;
    const std::shared_ptr<ServiceConnection> tab = connectTo(server);
    QVERIFY(tab);
    int opened = 0;
    ChannelPool pool(tab, [&] {
        ++opened;
        return QtFuture::makeReadyFuture(std::shared_ptr<ServiceConnection>());
    });
    const std::vector<Lane> lanes = lanesOf(pool, 1);
    QCOMPARE(lanes.size(), std::size_t(1));
    QVERIFY(lanes.front().connection == tab);
    QCOMPARE(lanes.front().channel, 0);
    QCOMPARE(opened, 0);
}

void tst_ChannelPool::furtherConnectionsComeFirstAndStay()
{
    MemorySftpServer server;
    const std::shared_ptr<ServiceConnection> tab = connectTo(server);
    std::atomic<int> opened = 0;
    ChannelPool pool(tab, [&] {
        ++opened;
        return QtFuture::makeReadyFuture(connectTo(server));
    });
    const std::vector<Lane> first = lanesOf(pool, 4);
    QCOMPARE(first.size(), std::size_t(4));
    QCOMPARE(opened.load(), 4);
    for (const Lane &lane : first) {
        // The tab's connection is left to browsing.
        QVERIFY(lane.connection != tab);
        QVERIFY(serves(lane));
    }
    // A later job gets the same connections; one asking for fewer gets some of them.
    const std::vector<Lane> again = lanesOf(pool, 4);
    QCOMPARE(opened.load(), 4);
    for (std::size_t i = 0; i < again.size(); ++i)
        QVERIFY(again.at(i).connection == first.at(i).connection);
    QCOMPARE(lanesOf(pool, 2).size(), std::size_t(2));
    QCOMPARE(opened.load(), 4);
}

void tst_ChannelPool::refusedConnectionsFallBackToTheTabs()
{
    // A server that takes no second login (MaxStartups, a limit per user) and no second
    // channel: the job gets the tab's channel, and nobody tries again for every job.
    MemorySftpServer server;
    const std::shared_ptr<ServiceConnection> tab = connectTo(server);
    server.failConnect(Error(Error::Domain::Ssh, 0, QStringLiteral("demasiadas conexiones")));
    std::atomic<int> opened = 0;
    ChannelPool pool(tab, [&] {
        ++opened;
        return QtConcurrent::run([&server] { return connectTo(server); });
    });
    for (int job = 0; job < 2; ++job) {
        const std::vector<Lane> lanes = lanesOf(pool, 4);
        QCOMPARE(lanes.size(), std::size_t(1));
        QVERIFY(lanes.front().connection == tab);
        QVERIFY(serves(lanes.front()));
    }
    QCOMPARE(opened.load(), 4);
}

void tst_ChannelPool::aSlowLoginHoldsTheJobBoundedTime()
{
    MemorySftpServer server;
    const std::shared_ptr<ServiceConnection> tab = connectTo(server);
    // The further logins wait for a server that does not answer yet.
    auto arriving = std::make_shared<QPromise<std::shared_ptr<ServiceConnection>>>();
    arriving->start();
    std::atomic<int> opened = 0;
    ChannelPool pool(tab, [&] {
        ++opened;
        return opened == 1 ? arriving->future()
                           : QtFuture::makeReadyFuture(std::shared_ptr<ServiceConnection>());
    });
    QElapsedTimer clock;
    clock.start();
    const std::vector<Lane> lanes = lanesOf(pool, 2);
    QVERIFY(clock.elapsed() < 2 * ChannelPool::openingWait.count());
    QCOMPARE(lanes.size(), std::size_t(1));
    QVERIFY(lanes.front().connection == tab);

    // Once it is there, the next job has it without another login.
    const std::shared_ptr<ServiceConnection> late = connectTo(server);
    arriving->addResult(late);
    arriving->finish();
    const std::vector<Lane> next = lanesOf(pool, 2);
    QCOMPARE(opened.load(), 2);
    QCOMPARE(next.size(), std::size_t(1));
    QVERIFY(next.front().connection == late);
}

void tst_ChannelPool::aJobWithEnoughLanesWaitsForNoLogin()
{
    MemorySftpServer server;
    const std::shared_ptr<ServiceConnection> tab = connectTo(server);
    auto arriving = std::make_shared<QPromise<std::shared_ptr<ServiceConnection>>>();
    arriving->start();
    std::atomic<int> opened = 0;
    ChannelPool pool(tab, [&] {
        return ++opened <= 2 ? QtFuture::makeReadyFuture(connectTo(server)) : arriving->future();
    });
    // A job of three gets two; the third login is still under way when the next job comes.
    QCOMPARE(lanesOf(pool, 3).size(), std::size_t(2));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(lanesOf(pool, 2).size(), std::size_t(2));
    // Held up, it would have waited the whole of openingWait.
    QVERIFY2(clock.elapsed() < ChannelPool::openingWait.count(),
             qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(opened.load(), 3);
    arriving->addResult(std::shared_ptr<ServiceConnection>());
    arriving->finish();
}

void tst_ChannelPool::deadConnectionIsReplaced()
{
    MemorySftpServer server;
    MemorySftpServer dying; // the server of one further connection only
    const std::shared_ptr<ServiceConnection> tab = connectTo(server);
    std::atomic<int> opened = 0;
    ChannelPool pool(
        tab, [&] { return QtFuture::makeReadyFuture(connectTo(++opened == 1 ? dying : server)); });
    const std::vector<Lane> first = lanesOf(pool, 2);
    QCOMPARE(first.size(), std::size_t(2));
    dying.dropChannel();
    const std::vector<Lane> next = lanesOf(pool, 2);
    QCOMPARE(opened.load(), 3);
    QCOMPARE(next.size(), std::size_t(2));
    for (const Lane &lane : next)
        QVERIFY(serves(lane));
}

void tst_ChannelPool::closeClosesWhatItOpened()
{
    MemorySftpServer server;
    const std::shared_ptr<ServiceConnection> tab = connectTo(server);
    auto arriving = std::make_shared<QPromise<std::shared_ptr<ServiceConnection>>>();
    arriving->start();
    std::atomic<int> opened = 0;
    ChannelPool pool(tab, [&] {
        return ++opened == 1 ? QtFuture::makeReadyFuture(connectTo(server)) : arriving->future();
    });
    // The second login has not answered when the job starts: it goes on the first alone.
    const std::vector<Lane> lanes = lanesOf(pool, 2);
    QCOMPARE(lanes.size(), std::size_t(1));
    QVERIFY(lanes.front().connection != tab);
    QVERIFY(serves(lanes.front()));
    pool.close();
    QVERIFY(!serves(lanes.front()));
    // One that arrives after the close is closed at once, and the tab's stays open.
    const std::shared_ptr<ServiceConnection> late = connectTo(server);
    arriving->addResult(late);
    arriving->finish();
    QVERIFY(!serves(Lane(late)));
    QVERIFY(serves(Lane(tab)));
    // A job that asks now gets the tab's first channel (which fails it once that closes too).
    const std::vector<Lane> after = lanesOf(pool, 4);
    QCOMPARE(after.size(), std::size_t(1));
    QVERIFY(after.front().connection == tab);
}

// With more than one lane a job leaves the tab's connection to the browser: a listing goes
// through while the job's read is held by the server.
void tst_ChannelPool::browsingNeverWaitsBehindAJob()
{
    MemorySftpServer server;
    const QByteArray contents(qsizetype(SegmentedDownload::segmentedFrom) + 5, 'x');
    server.addFile(QStringLiteral("/grande.bin"), contents);
    MemorySshClientFactory clients(server);
    QTemporaryDir local;
    SFTPService service(clients, local.filePath(QStringLiteral("known_hosts")));
    ServerProfile profile;
    profile.host = QStringLiteral("memoria");
    profile.username = QStringLiteral("ana");
    auto connected = service.connect(profile, server.password);
    QVERIFY(awaitFinished(connected));
    QVERIFY(connected.result().ok());
    service.setChannelsPerJob(2);

    server.holdNextRead();
    const QString target = local.filePath(QStringLiteral("copia.bin"));
    auto done =
        service.download(QStringLiteral("/grande.bin"), quint64(contents.size()), target, {});
    QVERIFY(server.waitUntilHeld(10000));
    auto listed = service.list(QStringLiteral("/"));
    const bool listedMeanwhile = awaitFinished(listed, 5000);
    server.release();
    QVERIFY(listedMeanwhile);
    QVERIFY(listed.result().ok());
    QVERIFY(awaitFinished(done, 30000));
    QVERIFY2(done.result().ok(), errorText(done.result()));
    QFile copy(target);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QVERIFY(copy.readAll() == contents);
}

QTEST_GUILESS_MAIN(tst_ChannelPool)
#include "tst_ChannelPool.moc"
