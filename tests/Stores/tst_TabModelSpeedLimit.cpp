/*
 * Measures how many bytes transfers complete while a hand-driven clock advances, and compares that
 * with a limit set in KB/s. Each transfer test builds its own ModelFixture; start() puts 10 MB on
 * one side and begins the job, run() moves the clock in small steps and frees waiting chunks, and
 * completed() reads the progress before and after. The limit has to be set before the transfer
 * starts, or the first chunks would go unpaced. The last test transfers nothing: it checks that
 * the limits outlive the app model through QSettings.
 */
#include "Support/ModelFixture.h"
#include "Transfers/SpeedLimit.h"
#include "Transfers/TransferQueue.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// The speed limit of the preferences paces the model's transfers (single files and folder
// jobs, up and down) against the in-memory server, on the model's manual clock: nothing moves
// beyond the burst until the clock does, then about the rate, and the queue shows that speed.
class tst_TabModelSpeedLimit : public QObject
{
    Q_OBJECT

private slots:
    void transfersKeepToTheLimit_data();
    void transfersKeepToTheLimit();
    void oneBudgetForEveryTabAndServer();
    void aChangeAppliesToTheJobRunning();
    void theLimitIsKeptInTheSettings();

private:
    // Runs the manual clock for `span`, letting the paced reports go as the timer would.
    static void run(ModelFixture &f, Direction direction, std::chrono::milliseconds span);
    // Starts the transfer of 10 MB the row names; the model is connected.
    void start(ModelFixture &f, const QString &kind);
    static quint64 completed(const ModelFixture &f);

    // Local side of the transfer. It is a member so that the folder outlives start() and is still
    // on disk while the job reads from it or writes to it; another start() replaces it, which
    // removes the previous folder.
    std::unique_ptr<QTemporaryDir> m_local;
};

namespace {

// Twice what 5 s at limitKBps let through (5 MB), so a paced transfer is still running when its
// progress is read.
constexpr qsizetype fileSize = 10'000'000;
constexpr int limitKBps = 1000;
constexpr quint64 chunk = SFTPService::chunkSize;

} // namespace

void tst_TabModelSpeedLimit::run(ModelFixture &f, Direction direction,
                                 std::chrono::milliseconds span)
{
    SpeedLimit &budget = f.app->speedBudget(direction);
    // True once no tab has a transfer; without it the wait below would run its full 2 s at each
    // step after a job ends.
    const auto idle = [&] {
        const QList<TabModel *> tabs = f.app->tabs();
        return std::none_of(tabs.cbegin(), tabs.cend(),
                            [](const TabModel *tab) { return tab->activity().has_value(); });
    };
    // 5 s make 250 steps of 20 ms, each worth 20,000 bytes at 1000 KB/s. The clock moves before
    // release(), so the budget is judged at the new time.
    for (auto elapsed = 0ms; elapsed < span; elapsed += 20ms) {
        f.clock.advance(20ms);
        budget.release();
        // The next chunk's answer comes from the I/O thread: the clock waits for it, so a
        // loaded machine does not make the transfer look slower than the limit.
        (void)QTest::qWaitFor([&] { return budget.waiting() > 0 || idle(); }, 2000);
    }
}

void tst_TabModelSpeedLimit::start(ModelFixture &f, const QString &kind)
{
    m_local = std::make_unique<QTemporaryDir>();
    const QByteArray contents(fileSize, 'q');
    if (kind == "download") {
        // The file appears after the model connected, so the listing is refreshed before
        // listedItem() looks for it.
        f.server.addFile(QStringLiteral("/a.bin"), contents);
        f.model->refresh();
        QVERIFY(waitUntilSettled(*f.model));
        f.panels.downloadAnswers.enqueue(m_local->filePath(QStringLiteral("a.bin")));
        f.model->download(listedItem(*f.model, QStringLiteral("a.bin")));
    } else if (kind == "folder download") {
        f.server.addFolder(QStringLiteral("/d"));
        // Two halves of 5 MB keep the job at fileSize bytes in total, the figure completed() falls
        // back on.
        f.server.addFile(QStringLiteral("/d/a.bin"), contents.first(fileSize / 2));
        f.server.addFile(QStringLiteral("/d/b.bin"), contents.first(fileSize / 2));
        f.model->refresh();
        QVERIFY(waitUntilSettled(*f.model));
        f.panels.downloadFolderAnswers.enqueue(m_local->path());
        f.model->downloadEntries({listedItem(*f.model, QStringLiteral("d"))});
    } else if (kind == "upload") {
        f.model->upload({writeLocalFile(m_local->path(), QStringLiteral("a.bin"), contents)});
    } else {
        QDir(m_local->path()).mkdir(QStringLiteral("d"));
        writeLocalFile(m_local->filePath(QStringLiteral("d")), QStringLiteral("a.bin"),
                       contents.first(fileSize / 2));
        writeLocalFile(m_local->filePath(QStringLiteral("d")), QStringLiteral("b.bin"),
                       contents.first(fileSize / 2));
        f.model->upload({QUrl::fromLocalFile(m_local->filePath(QStringLiteral("d")))});
    }
}

// A job that has ended has no activity, so it counts as the whole 10 MB. With 0 instead, the
// unsigned differences the tests take would wrap around.
quint64 tst_TabModelSpeedLimit::completed(const ModelFixture &f)
{
    return f.model->activity() ? f.model->activity()->completedBytes : quint64(fileSize);
}

void tst_TabModelSpeedLimit::transfersKeepToTheLimit_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Direction>("direction");
    QTest::newRow("download") << "download" << Direction::download;
    QTest::newRow("upload") << "upload" << Direction::upload;
    QTest::newRow("folder download") << "folder download" << Direction::download;
    QTest::newRow("folder upload") << "folder upload" << Direction::upload;
}

void tst_TabModelSpeedLimit::transfersKeepToTheLimit()
{
    QFETCH(QString, kind);
    QFETCH(Direction, direction);
    ModelFixture f;
    f.start();
    QVERIFY(f.connect());
    f.app->setSpeedLimit(direction, limitKBps);
    // The other direction's limit does not hold this one back.
    f.app->setSpeedLimit(direction == Direction::upload ? Direction::download : Direction::upload,
                         1);
    start(f, kind);
    // A failed QVERIFY inside start() returns from start() alone, so the test has to stop itself.
    if (QTest::currentTestFailed())
        return;
    // Waits past the preparing phase until the first bytes are counted, so that `before` holds the
    // burst and the timed part does not.
    QTRY_VERIFY(f.model->activity() && !f.model->activity()->preparing &&
                f.model->activity()->completedBytes > 0);
    // Without the clock moving, only the first chunk of each file.
    QTest::qWait(200);
    const quint64 before = completed(f);
    QVERIFY2(before <= 2 * chunk, qPrintable(QString::number(before)));

    run(f, direction, 5s);
    // For 5 s at 1000 KB/s `expected` is 5,000,000 bytes; accepted are 4,500,000 up to 5,500,000
    // plus two chunks.
    const quint64 moved = completed(f) - before;
    const double expected = 5.0 * limitKBps * 1000;
    QVERIFY2(moved >= expected * 0.9 && moved <= expected * 1.1 + 2 * chunk,
             qPrintable(QString::number(moved)));
    // The queue's row shows the speed the limit allows.
    const QueuedTransfer &row = f.app->transfers().rows().first();
    QVERIFY2(row.bytesPerSecond >= limitKBps * 1000 * 0.8 &&
                 row.bytesPerSecond <= limitKBps * 1000 * 1.25,
             qPrintable(QString::number(row.bytesPerSecond)));
}

void tst_TabModelSpeedLimit::oneBudgetForEveryTabAndServer()
{
    ModelFixture f;
    f.start();
    QVERIFY(f.connect());
    f.app->setSpeedLimit(Direction::download, limitKBps);
    m_local = std::make_unique<QTemporaryDir>();
    // Both files exist before the second tab connects, so its first listing has b.bin; the first
    // tab was already connected and needs the refresh below.
    f.server.addFile(QStringLiteral("/a.bin"), QByteArray(fileSize, 'a'));
    f.server.addFile(QStringLiteral("/b.bin"), QByteArray(fileSize, 'b'));
    // A second tab on another server (the same memory holds both).
    TabModel &other = f.app->addTab();
    ServerProfile elsewhere;
    elsewhere.host = QStringLiteral("otro.example");
    elsewhere.username = QStringLiteral("luis");
    other.connect(elsewhere, f.server.password);
    QVERIFY(QTest::qWaitFor([&] { return other.connectionState().isConnected(); }, 5000));
    QVERIFY(waitUntilSettled(other));
    f.model->refresh();
    QVERIFY(waitUntilSettled(*f.model));
    f.panels.downloadAnswers.enqueue(m_local->filePath(QStringLiteral("a.bin")));
    f.model->download(listedItem(*f.model, QStringLiteral("a.bin")));
    f.panels.downloadAnswers.enqueue(m_local->filePath(QStringLiteral("b.bin")));
    other.download(listedItem(other, QStringLiteral("b.bin")));
    const auto moved = [&] {
        return (f.model->activity() ? f.model->activity()->completedBytes : quint64(fileSize)) +
               (other.activity() ? other.activity()->completedBytes : quint64(fileSize));
    };
    QTRY_VERIFY(f.model->activity() && f.model->activity()->completedBytes > 0 &&
                other.activity() && other.activity()->completedBytes > 0);
    QTest::qWait(100);
    const quint64 before = moved();
    run(f, Direction::download, 5s);
    // The two together keep to the one limit, each getting its share.
    const double expected = 5.0 * limitKBps * 1000;
    // Separate budgets would let 5,000,000 bytes through per tab, 10,000,000 together, instead of
    // the 5,000,000 expected for the two.
    QVERIFY2(double(moved() - before) <= expected * 1.1 + 2 * chunk,
             qPrintable(QString::number(moved() - before)));
    QVERIFY2(double(moved() - before) >= expected * 0.9,
             qPrintable(QString::number(moved() - before)));
    // Each tab must reach 1,250,000 bytes, half of an even share of 2,500,000, so that neither
    // starves the other.
    QVERIFY(f.model->activity()->completedBytes >= quint64(expected / 4));
    QVERIFY(other.activity()->completedBytes >= quint64(expected / 4));
}

void tst_TabModelSpeedLimit::aChangeAppliesToTheJobRunning()
{
    ModelFixture f;
    f.start();
    QVERIFY(f.connect());
    // At 10 KB/s the 10 MB would need 1000 s of clock time, and this test does not advance the
    // clock: the job can end only through the change of limit.
    f.app->setSpeedLimit(Direction::download, 10);
    start(f, QStringLiteral("download"));
    QTRY_VERIFY(f.model->activity() && f.model->activity()->completedBytes > 0);
    QTest::qWait(100);
    // Still running before the limit is lifted; otherwise the wait below would prove nothing.
    QVERIFY(f.model->activity());
    // Off: the rest goes at once, the clock standing still.
    f.app->setSpeedLimit(Direction::download, 0);
    QTRY_VERIFY(!f.model->activity());
    QCOMPARE(QFile(m_local->filePath(QStringLiteral("a.bin"))).size(), fileSize);
}

void tst_TabModelSpeedLimit::theLimitIsKeptInTheSettings()
{
    {
        // The inner scope ends the first fixture before the settings are read back.
        ModelFixture f;
        f.start();
        QCOMPARE(f.app->speedLimit(Direction::upload), 0);
        QCOMPARE(f.app->speedLimit(Direction::download), 0);
        QCOMPARE(f.app->speedBudget(Direction::download).rate(), quint64(0));
        f.app->setSpeedLimit(Direction::upload, 5000);
        f.app->setSpeedLimit(Direction::download, 250);
    }
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorvel"),
                       QStringLiteral("Quorvel"));
    QCOMPARE(settings.value(QStringLiteral("transfers/uploadLimitKBps")).toInt(), 5000);
    // A new run starts with them.
    MemorySecretBackend secrets;
    // These are declared before `app`, which is built from them, and so are destroyed after it.
    ProfileStore profiles(settings);
    KeychainStore keychain(secrets);
    MemorySftpServer server;
    MemorySshClientFactory clients(server);
    ScriptedPanels panels;
    RecordingWorkspace workspace;
    ManualClock clock;
    AppModel app({profiles, keychain,
                  [&] { return std::make_unique<SFTPService>(clients, QString()); }, panels,
                  workspace, settings, clock});
    QCOMPARE(app.speedLimit(Direction::download), 250);
    // The setting is in KB/s and the rate in bytes per second: 5000 becomes 5,000,000 and 250
    // becomes 250,000.
    QCOMPARE(app.speedBudget(Direction::upload).rate(), quint64(5'000'000));
    QCOMPARE(app.speedBudget(Direction::download).rate(), quint64(250'000));
}

QTEST_GUILESS_MAIN(tst_TabModelSpeedLimit)
#include "tst_TabModelSpeedLimit.moc"
