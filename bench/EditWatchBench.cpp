// How watching a large working copy weighs on the window: the longest stall of the GUI thread's
// event loop per tick while the file keeps changing, and the CPU time used while it does not.
//
//   quorvel-edit-bench [MiB] [idle seconds]     (defaults: 200 MiB, 60 s)
#include "Platform/Clock.h"
#include "Platform/FilePanels.h"
#include "Platform/Workspace.h"
#include "Stores/RemoteEditStore.h"
#include "Stores/WorkingCopy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>
#include <utime.h>

namespace {

// Answers at once without asking anybody: nothing chosen, refused, or a default answer. No dialog
// can hold up the event loop whose turns are being timed.
class NoPanels final : public FilePanels
{
public:
    std::optional<QList<QUrl>> chooseFilesToUpload() override { return std::nullopt; }
    std::optional<QString> chooseDownloadLocation(const QString &) override { return std::nullopt; }
    std::optional<QString> chooseFolderToUpload() override { return std::nullopt; }
    std::optional<QString> chooseDownloadFolder() override { return std::nullopt; }
    std::optional<QString> chooseSyncFolder(const QString &) override { return std::nullopt; }
    bool confirmReplace(qsizetype, Direction) override { return false; }
    bool confirmCancelInPlace(const QString &) override { return false; }
    bool confirmLeaveTransfers(const QStringList &, bool) override { return false; }
    void confirmDuplicateServer(const QString &, const QString &,
                                std::function<void(bool)> answered) override
    {
        // The answer comes before the call returns, so the caller sees its callback run inside its
        // own call.
        answered(false);
    }
    NamesakeAnswer askNamesake(const NamesakeQuestion &) override { return {}; }
    bool confirmMoveBetweenServers(qsizetype, const QString &, const QString &) override
    {
        return false;
    }
    std::optional<QString> chooseEditor() override { return std::nullopt; }
};

// Starts no program and drops the callbacks uncalled, so no other process adds to the load while
// the store is measured.
class NoDesktop final : public Workspace
{
public:
    void showInFileBrowser(const QString &) override {}
    void openWithEditor(const QString &, const QString &,
                        std::function<void(const QString &)>) override
    {}
    void openTerminal(const QStringList &, std::function<void(const QString &)>) override {}
};

double cpuSeconds()
{
    // RUSAGE_SELF adds up all threads of the process, so hashing on a worker thread counts too.
    // User and system time are summed: 1 s and 250000 µs give 1.25. Only the difference between
    // two calls is of use here.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `milliseconds` and gives the longest time the loop was away: a 1 ms
// timer that should fire every millisecond measures every gap.
qint64 longestStall(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    // Ticks at 1, 2 and 45 ms give gaps of 1, 1 and 43 ms, and 43 is returned. The probe's own 1
    // ms is part of each gap, and the final division drops fractions of a millisecond.
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer probe;
    // Asks for millisecond accuracy, so that a timer fired late to save wake-ups is not taken for
    // a stall.
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    probe.start();
    QEventLoop loop;
    // The quit needs a turn of the same loop, so a stall at the end makes the call last longer
    // than asked.
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    return longest / 1000000;
}

} // namespace

// The plain read is timed before the store exists, so nothing competes with it. The store is then
// measured first with the file changing, then at rest.
int main(int argc, char *argv[])
{
    // No window is made: the main thread's loop stands in for the window's.
    QCoreApplication application(argc, argv);
    const qint64 mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const int idleSeconds = argc > 2 ? QByteArray(argv[2]).toInt() : 60;

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("grande.bin"));
    {
        // The inner scope closes the file, which flushes its last bytes before anything reads it.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        // Every byte is set before use, so the block may start uninitialized. The cast keeps the
        // low eight bits: byte 9 is 279 + 1 = 280, stored as 24.
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 31 + i / 7);
        for (qint64 i = 0; i < mebibytes; ++i)
            file.write(block);
    }
    QElapsedTimer hashing;
    hashing.start();
    (void)WorkingCopy::read(path, {});
    const qint64 oneRead = hashing.elapsed();

    // Settings live in the temporary folder, so the user's own are left alone.
    QSettings settings(folder.filePath(QStringLiteral("Quorvel.conf")), QSettings::IniFormat);
    NoPanels panels;
    NoDesktop desktop;
    SystemClock clock;
    RemoteEditStore store({settings, panels, desktop, clock});
    store.setEditorURL(QUrl::fromLocalFile(QStringLiteral("/bin/true")));
    int uploads = 0;
    // Reports success at once with an empty stamp, so no network time enters the figures.
    store.setUploader(
        [&](const QString &, const QString &, const QUuid &, const std::optional<RemoteStamp> &) {
            ++uploads;
            return QtFuture::makeReadyFuture(Outcome<RemoteStamp>(RemoteStamp{}));
        });
    // Events are processed while waiting, so that work the store hands back to this thread can
    // run.
    auto opened = store.open(path, QStringLiteral("/srv/grande.bin"), QUuid::createUuid());
    while (!opened.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    // Changing: the file is touched before every tick, so every pass reads and hashes it whole.
    qint64 worstChanging = 0;
    for (int tick = 0; tick < 10; ++tick) {
        // A null time means now. The bytes stay the same, so the upload count printed at the end
        // shows whether a new date alone led to an upload.
        utime(QFile::encodeName(path).constData(), nullptr);
        worstChanging = std::max(worstChanging, longestStall(700));
    }

    // Idle: nothing changes; a pass only asks the file system whether it did.
    const qint64 worstIdle = longestStall(5000);
    // Without the probe: only the store's own ticks run.
    const double before = cpuSeconds();
    // A bare loop without the 1 ms timer, whose thousand wake-ups a second would be counted as the
    // store's CPU time.
    QEventLoop idle;
    QTimer::singleShot(idleSeconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    const double used = cpuSeconds() - before;

    std::printf("working copy                          %lld MiB\n",
                static_cast<long long>(mebibytes));
    std::printf("one read and SHA-256 of it            %lld ms (what a pass on the window's "
                "thread would stall)\n",
                static_cast<long long>(oneRead));
    std::printf("longest event-loop stall, changing    %lld ms (10 ticks)\n",
                static_cast<long long>(worstChanging));
    std::printf("longest event-loop stall, idle        %lld ms (5 s)\n",
                static_cast<long long>(worstIdle));
    // Scaled to a minute whatever the idle time: 0.045 s used in 30 s prints 90.0 ms per minute
    // and 45.0 ms in 30 s.
    std::printf("CPU time while idle                   %.1f ms per minute (%.1f ms in %d s)\n",
                used * 60000.0 / idleSeconds, used * 1000.0, idleSeconds);
    std::printf("uploads                               %d\n", uploads);
    return 0;
}
