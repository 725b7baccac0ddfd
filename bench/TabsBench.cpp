// What tabs cost. Two measures, each in its own process:
//
//   quorvel-tabs-bench memory [tabs]   the window with one tab connected to the test server
//                                      (QUORVEL_TEST_SSH_*) and listing its home, then with
//                                      `tabs` (10) connected; prints the resident memory of
//                                      both, in KiB, and what each tab added.
//   quorvel-tabs-bench switch [tabs] [entries]
//                                      `tabs` (3) tabs on the in-memory server, each showing a
//                                      folder of `entries` (100,000); prints how long the
//                                      window takes from a tab switch to the new table painted.
#include "Platform/Clock.h"
#include "ResidentMemory.h"
#include "Services/Libssh/LibsshClient.h"
#include "Remote/SFTPService.h"
#include "Stores/AppModel.h"
#include "Stores/KeychainStore.h"
#include "Stores/ProfileStore.h"
#include "Stores/TabModel.h"
#include "Support/MemorySecretBackend.h"
#include "Support/MemorySftpServer.h"
#include "Support/RecordingWorkspace.h"
#include "Support/ScriptedPanels.h"
#include "Views/FileTable.h"
#include "Views/MainWindow.h"
#include "Views/ServerTabs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <malloc.h>

namespace {

class PaintWatch : public QObject
{
public:
    // Never cleared here: a watch serves for one switch only, and the next round makes a new one.
    bool painted = false;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        // False lets the event go on to the viewport; true would swallow it and the table would
        // not be drawn.
        return false;
    }
};

// Lets the event loop run a while, then gives memory that is free back to the system, so
// that what is counted is what is held.
long settledKiB()
{
    QTest::qWait(1000);
    // The 0 asks for no spare room to be kept at the top of the heap.
    malloc_trim(0);
    return residentKiB();
}

// Being connected is not enough, since the listing comes later: there must also be entries, and
// the status must no longer say that it is reading. A folder with no entries therefore never
// counts as ready, and the wait ends in false after 60 seconds.
bool waitConnected(TabModel &tab)
{
    return QTest::qWaitFor(
        [&] {
            return tab.connectionState().isConnected() && !tab.items().isEmpty() &&
                   !tab.status().startsWith(QStringLiteral("Leyendo"));
        },
        60000);
}

// Needs at least two tabs, because the growth is shared among the tabs added after the first.
int memory(int tabs)
{
    // The order of these declarations matters: locals are destroyed in reverse, so the model and
    // the window go before the stores, the client factory and the folder that they use.
    QTemporaryDir home;
    QSettings settings(home.filePath(QStringLiteral("Quorvel.conf")), QSettings::IniFormat);
    MemorySecretBackend secrets;
    ProfileStore profiles(settings);
    KeychainStore keychain(secrets);
    LibsshClientFactory clients;
    ScriptedPanels panels;
    RecordingWorkspace workspace;
    SystemClock clock;
    AppModel app({profiles, keychain,
                  [&] {
                      return std::make_unique<SFTPService>(
                          clients, home.filePath(QStringLiteral("known_hosts")));
                  },
                  panels, workspace, settings, clock});
    MainWindow window(app, keychain);
    window.resize(1040, 660);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);

    ServerProfile profile;
    profile.name = QStringLiteral("Pruebas");
    profile.host = qEnvironmentVariable("QUORVEL_TEST_SSH_HOST");
    profile.port = qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_PORT");
    profile.username = qEnvironmentVariable("QUORVEL_TEST_SSH_USER");
    profile.initialPath = qEnvironmentVariable("QUORVEL_TEST_SSH_HOME");
    const QString password = qEnvironmentVariable("QUORVEL_TEST_SSH_PASSWORD");

    app.tabs().first()->connect(profile, password);
    if (!waitConnected(*app.tabs().first())) {
        std::fprintf(stderr, "tabs-bench: the first tab did not connect\n");
        return 1;
    }
    // What the window and the first connection cost once is already in this figure, so the
    // difference taken later is what further tabs add.
    const long one = settledKiB();
    // Starts at 1 because the model already came with a tab. Each tab must have its listing before
    // the next one connects, so the logins do not overlap; the message counts from one.
    for (int i = 1; i < tabs; ++i) {
        TabModel &tab = app.addTab();
        tab.connect(profile, password);
        if (!waitConnected(tab)) {
            std::fprintf(stderr, "tabs-bench: tab %d did not connect\n", i + 1);
            return 1;
        }
    }
    const long all = settledKiB();
    // With 10 tabs, 60,000 KiB for one and 78,000 for all give 18,000 / 9 = 2,000 KiB for each
    // added tab.
    std::printf("%ld %ld %.0f\n", one, all, double(all - one) / (tabs - 1));
    for (TabModel *tab : app.tabs())
        tab->disconnect();
    // Keeps the event loop running for a while after the disconnections are asked for, before the
    // models are destroyed.
    QTest::qWait(500);
    return 0;
}

// Needs at least two tabs: with one, the next index would be the current one and there would be no
// switch to time.
int switching(int tabs, int entries)
{
    QTemporaryDir home;
    QSettings settings(home.filePath(QStringLiteral("Quorvel.conf")), QSettings::IniFormat);
    MemorySecretBackend secrets;
    ProfileStore profiles(settings);
    KeychainStore keychain(secrets);
    MemorySftpServer server;
    QList<DirEntry> listing;
    listing.reserve(entries);
    // One listing on the server serves all the tabs, which ask for the same folder.
    for (int i = 0; i < entries; ++i)
        listing.append({QStringLiteral("archivo-%1.dat").arg(i), QStringLiteral("-rw-r--r--"),
                        quint64(i) * 37, 0100644, 1700000000 + i});
    server.setListing(QStringLiteral("/grande"), listing);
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
    MainWindow window(app, keychain);
    window.resize(1040, 660);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);

    ServerProfile profile;
    profile.host = QStringLiteral("memoria");
    profile.username = QStringLiteral("ana");
    profile.initialPath = QStringLiteral("/grande");
    for (int i = 0; i < tabs; ++i) {
        TabModel &tab = i == 0 ? *app.tabs().first() : app.addTab();
        tab.connect(profile, server.password);
        // Waits for the exact number of entries, so each table is complete before any switch is
        // timed. A tab has up to two minutes, and the first that falls short ends the run.
        if (!QTest::qWaitFor([&] { return tab.items().size() == entries; }, 120000)) {
            std::fprintf(stderr, "tabs-bench: tab %d did not list its folder\n", i + 1);
            return 1;
        }
    }
    // Lets what the last listing left pending finish outside the first sample.
    QTest::qWait(500);

    QList<double> switches;
    for (int round = 0; round < 30; ++round) {
        // Goes round the tabs in order: with three, index 2 is followed by (2 + 1) % 3 = 0, and 30
        // rounds reach each tab ten times.
        const int next = (window.tabs()->currentIndex() + 1) % tabs;
        // Searched inside the page about to be shown, because the tables share one object name and
        // a search from the window could find another tab's. It is done before the clock starts,
        // so it is not timed.
        auto *table =
            window.tabs()->widget(next)->findChild<FileTable *>(QStringLiteral("fileTable"));
        PaintWatch watch;
        // In place before the switch, so that a paint made during setCurrentIndex is noticed too.
        table->viewport()->installEventFilter(&watch);
        QElapsedTimer timer;
        timer.start();
        window.tabs()->setCurrentIndex(next);
        while (!watch.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        switches << double(timer.nsecsElapsed()) / 1e6;
        // Taken off before the wait below, so that later paints of this table no longer pass
        // through a watch that is about to end.
        table->viewport()->removeEventFilter(&watch);
        // Lets the rest of the switch's work finish, so that it is not charged to the next sample.
        QTest::qWait(20);
    }
    // Sorted so that positions give the figures: of 30 samples, index 15 is the median, 27 the
    // 90th percentile and the last the slowest. The product by 9 comes before the division because
    // 9 / 10 alone is 0 in integers.
    std::sort(switches.begin(), switches.end());
    std::printf("%d %d %.1f %.1f %.1f\n", tabs, entries, switches.at(switches.size() / 2),
                switches.at(switches.size() * 9 / 10), switches.last());
    return 0;
}

} // namespace

// Any first argument other than "memory" runs the switch measure, as does none at all. The numbers
// go through toInt, which gives 0 for text that is not a number, and not the default.
int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("switch");
    if (mode == "memory")
        return memory(argc > 2 ? QByteArray(argv[2]).toInt() : 10);
    return switching(argc > 2 ? QByteArray(argv[2]).toInt() : 3,
                     argc > 3 ? QByteArray(argv[3]).toInt() : 100000);
}
