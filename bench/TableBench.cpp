// How quickly the window shows a large folder: from the listing's arrival in the model to the
// painted table, and from each keystroke in the search field to the repainted table; and what
// the window holds in memory for the folder shown.
//
//   quorvel-table-bench [entries]     (default 100000; QT_QPA_PLATFORM=offscreen works)
#include "Platform/Clock.h"
#include "ResidentMemory.h"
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

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>

namespace {

// Notes when the table's viewport has been painted.
class PaintWatch final : public QObject
{
public:
    bool painted = false;
    // The filter sees a paint event before the viewport does, so the flag goes up just before the
    // drawing starts. The drawing itself still ends before processEvents returns, which is why the
    // times read in untilPainted include it.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Returns the milliseconds since `clock` was started, not since this call. There is no time limit,
// so the caller must clear the flag first and then do something that leads to a paint.
double untilPainted(PaintWatch &watch, const QElapsedTimer &clock)
{
    // Without WaitForMoreEvents the call returns as soon as nothing is pending, so the loop polls
    // and adds no sleep to the measured time.
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const int entries = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    // Declared first so that it is destroyed last: the settings file and the known hosts inside it
    // are in use until the objects below are gone.
    QTemporaryDir home;
    QSettings settings(home.filePath(QStringLiteral("Quorvel.conf")), QSettings::IniFormat);
    MemorySecretBackend secrets;
    ProfileStore profiles(settings);
    KeychainStore keychain(secrets);
    MemorySftpServer server;
    QList<DirEntry> listing;
    listing.reserve(entries);
    // Every entry differs in name, size and date: number 2 is archivo-2.dat, 74 bytes, 1700000002.
    // The cast comes before the product so that it is computed in 64 bits. 0100644 is a regular
    // file with the same permissions as the text beside it.
    for (int i = 0; i < entries; ++i)
        listing.append({QStringLiteral("archivo-%1.dat").arg(i), QStringLiteral("-rw-r--r--"),
                        quint64(i) * 37, 0100644, 1700000000 + i});
    server.setListing(QStringLiteral("/grande"), listing);
    MemorySshClientFactory clients(server);
    ScriptedPanels panels;
    RecordingWorkspace workspace;
    SystemClock clock;
    // The lambda holds `clients` and `home` by reference, so both are declared before the model
    // and outlive it.
    AppModel app({profiles, keychain,
                  [&] {
                      return std::make_unique<SFTPService>(
                          clients, home.filePath(QStringLiteral("known_hosts")));
                  },
                  panels, workspace, settings, clock});
    TabModel &model = *app.tabs().first();
    MainWindow window(app, keychain);
    window.resize(1040, 660);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);

    ServerProfile profile;
    profile.host = QStringLiteral("memoria");
    profile.username = QStringLiteral("ana");
    model.connect(profile, server.password);
    (void)QTest::qWaitFor([&] { return model.connectionState().isConnected(); }, 10000);
    // Lets the work that follows the login finish, so that it does not fall into the measures
    // below.
    QTest::qWait(300);

    auto *table = window.findChild<FileTable *>(QStringLiteral("fileTable"));
    PaintWatch watch;
    // A scrolling view draws its rows on its viewport, so the filter goes there and not on the
    // table.
    table->viewport()->installEventFilter(&watch);

    // The listing arrives in the model with the new folder: its path is assigned just before its
    // entries, whose notification the table reacts to.
    QElapsedTimer fromArrival;
    // The clock is invalid until started, so only the first change of path counts. Clearing the
    // flag at that moment discards the paints made while the folder was still being read.
    QObject::connect(&model, &TabModel::currentPathChanged, &model, [&] {
        if (!fromArrival.isValid()) {
            watch.painted = false;
            fromArrival.start();
        }
    });
    // Taken once the window is up and the server's listing is built, so the difference leaves both
    // out.
    const long before = residentKiB();
    QElapsedTimer whole;
    whole.start();
    model.load(QStringLiteral("/grande"), true);
    while (!fromArrival.isValid())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Both clocks are read together, so the difference is the time between their starts: 850 ms on
    // one and 50 ms on the other mean that the listing took 800 ms to arrive.
    const double listed =
        double(whole.nsecsElapsed()) / 1e6 - double(fromArrival.nsecsElapsed()) / 1e6;
    // The paint may already have happened inside the loop above; the flag is then set and this
    // returns at once.
    const double shown = untilPainted(watch, fromArrival);
    const long held = residentKiB() - before;

    auto *search = window.findChild<QLineEdit *>(QStringLiteral("searchField"));
    search->setFocus();
    QList<double> keystrokes;
    // All the names contain the first eight characters, while only 11 of the default 100,000
    // contain all twelve (9999 and 99990 to 99999).
    const QString typed = QStringLiteral("archivo-9999");
    // Each round types 12 characters and deletes them again, so it starts from an empty field;
    // three rounds give 72 samples.
    for (int round = 0; round < 3; ++round) {
        for (const QChar c : typed) {
            // Cleared before the key is sent, because the repaint may come while keyClick is still
            // running.
            watch.painted = false;
            QElapsedTimer key;
            key.start();
            QTest::keyClick(search, c.toLatin1());
            keystrokes << untilPainted(watch, key);
        }
        for (int i = 0; i < typed.size(); ++i) {
            watch.painted = false;
            QElapsedTimer key;
            key.start();
            QTest::keyClick(search, Qt::Key_Backspace);
            keystrokes << untilPainted(watch, key);
        }
    }
    // The median and the maximum are read by position: with 72 samples, indices 36 and 71.
    std::sort(keystrokes.begin(), keystrokes.end());

    std::printf("entries                                 %d\n", entries);
    std::printf("listing (in-memory server) to model     %.0f ms\n", listed);
    std::printf("listing in the model to painted table   %.1f ms\n", shown);
    std::printf("resident memory added by the folder     %ld KiB\n", held);
    std::printf("keystroke to repainted table, median    %.1f ms (max %.1f ms, %lld keys)\n",
                keystrokes.at(keystrokes.size() / 2), keystrokes.constLast(),
                static_cast<long long>(keystrokes.size()));
    return 0;
}
