// Whether the window stays responsive with a long transfer queue: 10,000 ended rows in the
// transfer panel while a download runs beside them, its progress updating a row every chunk.
// Measures the longest time the event loop went without turning (a 1 ms timer's gaps).
//
//   quorvel-queue-bench [rows]     (default 10000; QT_QPA_PLATFORM=offscreen works)
#include "Platform/Clock.h"
#include "Remote/SFTPService.h"
#include "Stores/AppModel.h"
#include "Stores/KeychainStore.h"
#include "Stores/ProfileStore.h"
#include "Stores/TabModel.h"
#include "Support/MemorySecretBackend.h"
#include "Support/MemorySftpServer.h"
#include "Support/RecordingWorkspace.h"
#include "Support/ScriptedPanels.h"
#include "Transfers/TransferQueue.h"
#include "Views/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    QSettings settings(home.filePath(QStringLiteral("Quorvel.conf")), QSettings::IniFormat);
    MemorySecretBackend secrets;
    ProfileStore profiles(settings);
    KeychainStore keychain(secrets);
    MemorySftpServer server;
    const qint64 size = qint64(256) * 1024 * 1024;
    server.addFile(QStringLiteral("/grande.bin"), QByteArray(size, 'q'));
    MemorySshClientFactory clients(server);
    ScriptedPanels panels;
    RecordingWorkspace workspace;
    SystemClock clock;
    AppModel app({profiles, keychain,
                  [&] {
                      return std::make_unique<SFTPService>(
                          clients, home.filePath(QStringLiteral("known_hosts")));
                  },
                  panels, workspace, settings, clock});
    TabModel &model = *app.tabs().first();
    MainWindow window(app, keychain);
    window.resize(1000, 700);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);

    ServerProfile profile;
    profile.host = QStringLiteral("memoria");
    profile.username = QStringLiteral("ana");
    model.connect(profile, server.password);
    (void)QTest::qWaitFor([&] { return !model.items().isEmpty(); }, 10000);

    // The ended rows, as a long day of transfers leaves them.
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rows; ++i) {
        QueuedTransfer row;
        row.id = QUuid::createUuid();
        row.name = QStringLiteral("archivo-%1.dat").arg(i);
        row.server = QStringLiteral("ana@memoria:22");
        row.request.direction = i % 2 ? Direction::upload : Direction::download;
        row.request.remoteFolder = QStringLiteral("/");
        row.totalBytes = 4096;
        model.transfers().add(row);
        model.transfers().setState(row.id, QueuedTransfer::State::completed);
    }
    const double addMs = double(timer.nsecsElapsed()) / 1e6;
    window.setTransfersShown(true);

    // The event loop's turns, 1 ms apart when nothing holds it.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    int stalls = 0;
    std::vector<std::pair<qint64, qint64>> gaps; // (gap, when)
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.nsecsElapsed();
        longest = std::max(longest, gap);
        if (gap > 20'000'000)
            ++stalls;
        if (gap > 8'000'000)
            gaps.push_back({gap / 1000, timer.nsecsElapsed() / 1000});
        sinceTick.restart();
    });
    panels.downloadAnswers.enqueue(home.filePath(QStringLiteral("grande.bin")));
    timer.restart();
    sinceTick.start();
    tick.start();
    model.download(model.items().constFirst());
    // A plain event loop: QTest::qWaitFor sleeps 10 ms between its turns, which this would
    // count as stalls.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (model.transfers().rows().last().isFinished())
            loop.quit();
    });
    check.start(50);
    loop.exec();
    tick.stop();
    const double downloadMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("%d ended rows added in %.0f ms; a 256 MiB download beside them took %.0f ms "
                "(%s); longest stall of the event loop %.1f ms, %d stalls over 20 ms\n",
                rows, addMs, downloadMs, qPrintable(model.transfers().rows().last().stateText()),
                double(longest) / 1e6, stalls);
    if (qEnvironmentVariableIsSet("QUORVEL_BENCH_GAPS"))
        for (const auto &[gap, when] : gaps)
            std::printf("  gap %.1f ms at %.1f ms\n", double(gap) / 1e3, double(when) / 1e3);
    return 0;
}
