/*
 * Runs a FolderWatcher on a real temporary folder, changes that folder with shell commands, and
 * compares the paths it names and the folders it ends up watching with what each row expects.
 * Reported gathers the paths of its batches; run() carries out the commands. A marker file written
 * last tells when the earlier events have been handled. Separate tests cover an overflowing kernel
 * queue, a folder that is missing at the start and one that is renamed away while watched.
 */
#include "Platform/FolderWatcher.h"
#include "Support/DiskTree.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

namespace {

// What a watcher reported, in every batch so far.
struct Reported
{
    // A set, since one path may be named in several batches and the tests only ask which paths
    // came.
    QSet<QString> paths;
    qsizetype batches = 0;

    explicit Reported(FolderWatcher &watcher)
    {
        QObject::connect(&watcher, &FolderWatcher::changed, [this](const QStringList &changed) {
            ++batches;
            for (const QString &path : changed)
                paths.insert(path);
        });
    }
};

// True only if the command ended with code 0. waitForFinished() does not turn the test's event
// loop, so a command that creates a folder and writes into it is over before the test goes back to
// waiting for the watcher.
bool run(const QString &folder, const QString &command)
{
    QProcess shell;
    shell.setWorkingDirectory(folder);
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    return shell.waitForFinished() && shell.exitCode() == 0;
}

QString owner()
{
    return QString::number(getuid());
}

} // namespace

// The watcher on real folders of a temporary disk tree, changed by the shell's own tools as a
// user's programs change them: cp -r, mv, rm -r, ln -s.
class tst_FolderWatcher : public QObject
{
    Q_OBJECT

private slots:
    void reportsWhatChanged_data();
    void reportsWhatChanged();
    void overflowWatchesAnew();
    void missingFolderIsRefused();
    void topFolderGone();
};

void tst_FolderWatcher::reportsWhatChanged_data()
{
    QTest::addColumn<QStringList>("tree");     // the watched folder before
    QTest::addColumn<QString>("skipped");      // a folder not to enter
    QTest::addColumn<QString>("command");      // run in the watched folder; "../fuera" is beside it
    QTest::addColumn<QStringList>("reported"); // every path the watcher named, together
    QTest::addColumn<QStringList>("watched");  // the folders watched after

    const QStringList plain{"a.txt=uno", "sub/", "sub/b.txt=dos"};
    QTest::newRow("new file") << plain << ""
                              << "echo hola > nuevo.txt" << QStringList{"nuevo.txt"}
                              << QStringList{"", "sub"};
    QTest::newRow("written") << plain << ""
                             << "echo más >> sub/b.txt" << QStringList{"sub/b.txt"}
                             << QStringList{"", "sub"};
    QTest::newRow("only its time set")
        << plain << ""
        << "touch -d 2020-01-01 a.txt" << QStringList{"a.txt"} << QStringList{"", "sub"};
    QTest::newRow("renamed") << plain << ""
                             << "mv a.txt c.txt" << QStringList{"a.txt", "c.txt"}
                             << QStringList{"", "sub"};
    QTest::newRow("removed") << plain << ""
                             << "rm a.txt" << QStringList{"a.txt"} << QStringList{"", "sub"};
    // By the time a watch can be set on n, its contents may already be written and make no further
    // event. The watcher therefore has to name what it finds in a new folder as well as what it
    // hears of.
    QTest::newRow("new folders, written at once")
        << plain << ""
        << "mkdir -p n/m && echo x > n/m/f && echo y > n/g"
        << QStringList{"n", "n/g", "n/m", "n/m/f"} << QStringList{"", "n", "n/m", "sub"};
    QTest::newRow("folder copied in with what it holds")
        << plain << ""
        << "cp -r ../fuera/fotos ."
        << QStringList{"fotos", "fotos/x.jpg", "fotos/viaje", "fotos/viaje/y.jpg"}
        << QStringList{"", "fotos", "fotos/viaje", "sub"};
    // A move makes no event for what the folder holds: only the walk of it names them.
    QTest::newRow("folder moved in from outside")
        << plain << ""
        << "mv ../fuera/fotos . && echo z > fotos/viaje/z.jpg"
        << QStringList{"fotos", "fotos/x.jpg", "fotos/viaje", "fotos/viaje/y.jpg",
                       "fotos/viaje/z.jpg"}
        << QStringList{"", "fotos", "fotos/viaje", "sub"};
    QTest::newRow("folder removed")
        << plain << ""
        << "rm -r sub" << QStringList{"sub", "sub/b.txt"} << QStringList{""};
    // Written after it left: nothing of it may come any more.
    QTest::newRow("folder moved out")
        << plain << ""
        << "mv sub ../fuera/ && echo x > ../fuera/sub/c" << QStringList{"sub"} << QStringList{""};
    // An inotify watch stays on the folder, not on its name, so c.txt must come under otra
    // although the watch was set when it was sub. b.txt was not touched, but its path is new and
    // it is named too.
    QTest::newRow("folder renamed, then written")
        << plain << ""
        << "mv sub otra && echo x > otra/c.txt"
        << QStringList{"sub", "otra", "otra/b.txt", "otra/c.txt"} << QStringList{"", "otra"};
    QTest::newRow("link to a folder outside, not followed")
        << plain << ""
        << "ln -s ../fuera enlace && echo x > ../fuera/nuevo && echo y > enlace/otro"
        << QStringList{"enlace"} << QStringList{"", "sub"};
    // The test body compares this row's name to decide whether to create the link enlace before
    // the start, so the two texts must change together.
    QTest::newRow("a link inside is not entered at start")
        << QStringList{"a.txt=uno"} << ""
        << "true" << QStringList{} << QStringList{""};
    QTest::newRow("skipped folder: named, never entered")
        << plain << "node_modules"
        << "mkdir -p node_modules/x && echo y > node_modules/x/i.js && echo z > node_modules/j.js"
        << QStringList{"node_modules"} << QStringList{"", "sub"};
}

void tst_FolderWatcher::reportsWhatChanged()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, skipped);
    QFETCH(QString, command);
    QFETCH(QStringList, reported);
    QFETCH(QStringList, watched);

    // Declared before the watcher, so the watcher is destroyed first and does not see the tree
    // being removed.
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString top = DiskTree::make(temporary.path(), owner(), tree);
    const QString outside = top + QStringLiteral("/../fuera");
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/fotos/viaje")));
    QVERIFY(run(outside, QStringLiteral("echo a > fotos/x.jpg && echo b > fotos/viaje/y.jpg")));
    // A link to a folder outside that is there from the start.
    if (QTest::currentDataTag() == QByteArray("a link inside is not entered at start"))
        QVERIFY(QFile::link(outside, top + QStringLiteral("/enlace")));

    FolderWatcher watcher(top);
    if (!skipped.isEmpty())
        watcher.setSkipped([skipped](const QString &folder) { return folder == skipped; });
    Reported seen(watcher);
    QVERIFY2(watcher.start(), qPrintable(watcher.errorString()));
    QVERIFY(run(top, command));
    // Events come in order: once the mark is named, all that came before it was.
    QVERIFY(run(top, QStringLiteral("echo . > marca")));
    QTRY_VERIFY(seen.paths.contains(QStringLiteral("marca")));
    seen.paths.remove(QStringLiteral("marca"));

    // A set has no order, so both lists are sorted before they are compared. watchedFolders() is
    // compared as it comes: for the new folders it must give n, n/m, sub in that order.
    QStringList paths(seen.paths.cbegin(), seen.paths.cend());
    paths.sort();
    reported.sort();
    QCOMPARE(paths, reported);
    QCOMPARE(watcher.watchedFolders(), watched);
}

// Makes the kernel drop events and checks that the watcher then finds by itself a folder whose
// creation it was never told of.
void tst_FolderWatcher::overflowWatchesAnew()
{
    QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    QVERIFY(limit.open(QIODevice::ReadOnly));
    // The length of the queue on this machine. The loop creates one file more than that, 16385 for
    // a limit of 16384, and a creation alone is one event, so the queue overflows whatever else is
    // listened for.
    const int queued = limit.readAll().trimmed().toInt();
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    FolderWatcher watcher(temporary.path());
    Reported seen(watcher);
    QSignalSpy overflowed(&watcher, &FolderWatcher::overflowed);
    QVERIFY(watcher.start());

    // The event loop does not turn meanwhile: the kernel's queue fills and drops the rest,
    // among them the new folder's creation.
    for (int i = 0; i <= queued; ++i) {
        // Closed at the end of each turn, so that thousands of files do not use up the process's
        // descriptors.
        QFile file(temporary.filePath(QStringLiteral("f%1").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(temporary.path()).mkdir(QStringLiteral("tarde")));
    QTRY_COMPARE(overflowed.count(), 1);
    QVERIFY(watcher.watchedFolders().contains(QStringLiteral("tarde")));
    // Being listed is not enough: a write inside the folder must also arrive, which shows that its
    // watch works.
    QVERIFY(run(temporary.path(), QStringLiteral("echo x > tarde/dentro")));
    QTRY_VERIFY(seen.paths.contains(QStringLiteral("tarde/dentro")));
}

void tst_FolderWatcher::missingFolderIsRefused()
{
    QTemporaryDir temporary;
    FolderWatcher watcher(temporary.filePath(QStringLiteral("no-existe")));
    QVERIFY(!watcher.start());
    QVERIFY2(watcher.errorString().contains(QStringLiteral("no existe")),
             qPrintable(watcher.errorString()));
}

// The renamed folder lives on under another path, so its disappearance is not a deletion. The
// watcher must still report, once, that the path it was given no longer holds it.
void tst_FolderWatcher::topFolderGone()
{
    QTemporaryDir temporary;
    const QString top = temporary.filePath(QStringLiteral("sitio"));
    QVERIFY(QDir().mkpath(top));
    FolderWatcher watcher(top);
    QSignalSpy failed(&watcher, &FolderWatcher::failed);
    QVERIFY(watcher.start());
    QVERIFY(QDir().rename(top, temporary.filePath(QStringLiteral("otro"))));
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY2(watcher.errorString().contains(QStringLiteral("ya no está")),
             qPrintable(watcher.errorString()));
}

// QCoreApplication is enough here: it brings the event loop and needs no display.
QTEST_GUILESS_MAIN(tst_FolderWatcher)
#include "tst_FolderWatcher.moc"
